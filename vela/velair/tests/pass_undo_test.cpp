// The substitution pass's record of in-place changes: two swaps leave every
// recorded node as the pass left it, one swap as it stood before, down to
// what a copy of it reads; and the comparison the debug checks use tells
// apart nodes that differ only in what Node::Equal leaves out.
#include "vela/velair/pass_undo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "vela/velaast/keywords.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

CompileResult CompileText(const std::string& text) {
  auto parsed = velaparser::ParseContext(base::Context(), "undo", text);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, CompileOptions{});
  EXPECT_NE(out.root, nullptr) << out.err.Message();
  return out;
}

Field* Named(Map* m, std::string_view name) {
  for (Field* f : m->fields) {
    if (f->name != nullptr && velaast::ScalarStringView(*f->name) == name) return f;
  }
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

constexpr const char* kText = "a: hello {b: 1; c: 2; b -> c: x}\nd: [1; 2]\n";

// kText compiled, its fields `a` and `d`, and copies of them as compiled.
struct KTextFields {
  CompileResult out = CompileText(kText);
  Field* a = out.root != nullptr ? Named(out.root, "a") : nullptr;
  Field* d = out.root != nullptr ? Named(out.root, "d") : nullptr;
  Field* a_before = Compiled(a);
  Field* d_before = Compiled(d);
  bool Ok() const { return a != nullptr && d != nullptr; }
  Field* Compiled(const Field* f) {
    return f != nullptr ? static_cast<Field*>(f->Copy(*out.arena, nullptr)) : nullptr;
  }
};

struct Change {
  const char* what;
  // Changes the copy of `a` in ways Node::Equal does not see.
  std::function<void(Arena&, Field*)> apply;
};

const Change kChanges[] = {
    {"suspended field", [](Arena&, Field* a) { a->suspended = true; }},
    {"one more reference",
     [](Arena& arena, Field* a) { a->references.push_back(arena, a->references[0]); }},
    {"later declaration", [](Arena&, Field* a) { ++a->declaration.sequence; }},
    {"later content order", [](Arena&, Field* a) { ++a->composite_order.sequence; }},
    {"same text, other syntax",
     [](Arena& arena, Field* a) {
       a->primary->SetValue(arena.Keep(velaast::RawString("hello", false)));
     }},
    {"later scalar order", [](Arena&, Field* a) { ++a->primary->order.sequence; }},
    {"inner field's reference",
     [](Arena& arena, Field* a) {
       Field* b = a->map()->fields[0];
       b->references.push_back(arena, b->references[0]);
     }},
    {"suspended edge", [](Arena&, Field* a) { a->map()->edges[0]->suspended = true; }},
    {"edge's reference",
     [](Arena& arena, Field* a) {
       Edge* e = a->map()->edges[0];
       e->references.push_back(arena, e->references[0]);
     }},
};

TEST(VelaIrPassUndo, CopyStateSeesWhatEqualLeavesOut) {
  CompileResult out = CompileText(kText);
  ASSERT_NE(out.root, nullptr);
  Field* a = Named(out.root, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->primary, nullptr);
  ASSERT_NE(a->map(), nullptr);
  ASSERT_FALSE(a->references.empty());
  ASSERT_FALSE(a->map()->edges.empty());
  Arena& arena = *out.arena;
  auto* same = static_cast<Field*>(a->Copy(arena, nullptr));
  EXPECT_TRUE(internal::SameCopyState(*a, *same));
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.what);
    auto* changed = static_cast<Field*>(a->Copy(arena, nullptr));
    c.apply(arena, changed);
    EXPECT_TRUE(a->Equal(*changed));
    EXPECT_FALSE(internal::SameCopyState(*a, *changed));
    EXPECT_FALSE(internal::SameCopyState(*changed, *a));
  }
  // Order of the fields in a map, and other kinds, are told apart too.
  Field* d = Named(out.root, "d");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(internal::SameCopyState(*a, *d));
  auto* swapped = static_cast<Field*>(a->Copy(arena, nullptr));
  std::swap(swapped->map()->fields[0], swapped->map()->fields[1]);
  EXPECT_FALSE(internal::SameCopyState(*a, *swapped));
}

TEST(VelaIrPassUndo, SwapsGoBackAndForthBetweenTheRecordedStates) {
  KTextFields compiled;
  ASSERT_TRUE(compiled.Ok());
  Arena& arena = *compiled.out.arena;
  Field* a = compiled.a;
  Field* d = compiled.d;
  Field* before = compiled.a_before;
  Field* d_before = compiled.d_before;
  internal::PassUndo undo;
  // Every change, each node recorded before its first change (and once
  // more after it, which must not replace the first record).
  for (const Change& c : kChanges) {
    undo.Record(a);
    undo.Record(a->primary);
    undo.Record(a->map());
    for (Field* f : a->map()->fields) undo.Record(f);
    for (Edge* e : a->map()->edges) undo.Record(e);
    c.apply(arena, a);
  }
  undo.Record(a->map());
  std::swap(a->map()->fields[0], a->map()->fields[1]);
  undo.Record(d);
  undo.Record(d->composite);
  auto* values = static_cast<Array*>(d->composite);
  values->values.pop_back();
  auto* after = static_cast<Field*>(a->Copy(arena, nullptr));
  auto* d_after = static_cast<Field*>(d->Copy(arena, nullptr));
  ASSERT_FALSE(internal::SameCopyState(*before, *after));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    undo.Swap();
    EXPECT_TRUE(internal::SameCopyState(*a, *before));
    EXPECT_TRUE(internal::SameCopyState(*d, *d_before));
    undo.Swap();
    EXPECT_TRUE(internal::SameCopyState(*a, *after));
    EXPECT_TRUE(internal::SameCopyState(*d, *d_after));
  }
}

TEST(VelaIrPassUndo, RecordsEachNodeOnceBesideItsOwnersMarks) {
  KTextFields compiled;
  ASSERT_TRUE(compiled.Ok());
  Field* a = compiled.a;
  Field* d = compiled.d;
  Field* before = compiled.a_before;
  // `a` carries a mark of the compiler the record is for, which stays;
  // `d` one of another compiler, which says nothing to it.
  constexpr uint32_t kOwner = 77;
  constexpr uint8_t kOwnersMark = 2;
  a->compile_mark_owner = kOwner;
  a->compile_mark = kOwnersMark;
  d->compile_mark_owner = kOwner + 1;
  d->compile_mark = kOwnersMark;
  internal::PassUndo undo;
  undo.Start(kOwner);
  undo.Record(a);
  undo.Record(d);
  EXPECT_EQ(a->compile_mark_owner, kOwner);
  EXPECT_EQ(a->compile_mark & ~internal::kRecordedMark, kOwnersMark);
  EXPECT_NE(a->compile_mark & internal::kRecordedMark, 0);
  EXPECT_EQ(d->compile_mark_owner, kOwner);
  EXPECT_EQ(d->compile_mark, internal::kRecordedMark);
  // A second record after a change keeps the first state.
  a->suspended = true;
  undo.Record(a);
  EXPECT_EQ(undo.held(), 2u);
  undo.Swap();
  EXPECT_TRUE(internal::SameCopyState(*a, *before));
  undo.Swap();
  EXPECT_TRUE(a->suspended);
}

// Records made one after another on a thread reuse the room of the last
// one, and one made while another lives has its own: neither holds or
// swaps a state of the other.
TEST(VelaIrPassUndo, RecordsOnOneThreadKeepToTheirOwnStates) {
  KTextFields t;
  ASSERT_TRUE(t.Ok());
  Field* a = t.a;
  Field* d = t.d;
  {
    // Left with its records in place and never swapped.
    internal::PassUndo first;
    first.Start(1);
    first.Record(a);
    first.Record(a->map());
    first.Record(d);
    a->suspended = true;
    std::swap(a->map()->fields[0], a->map()->fields[1]);
    d->suspended = true;
  }
  Field* a_after = t.Compiled(a);
  internal::PassUndo outer;
  EXPECT_TRUE(outer.empty());
  EXPECT_EQ(outer.held(), 0u);
  outer.Start(2);
  outer.Record(d);
  d->suspended = false;
  {
    internal::PassUndo inner;
    EXPECT_TRUE(inner.empty());
    inner.Start(3);
    inner.Record(a);
    a->suspended = false;
    inner.Swap();
    EXPECT_TRUE(internal::SameCopyState(*a, *a_after));
    inner.Swap();
    EXPECT_FALSE(a->suspended);
  }
  EXPECT_EQ(outer.held(), 1u);
  outer.Swap();
  EXPECT_TRUE(d->suspended);
  EXPECT_FALSE(a->suspended);
  outer.Swap();
  EXPECT_TRUE(internal::SameCopyState(*d, *t.d_before));
  // The next record on the thread starts empty again.
  a->suspended = true;
  internal::PassUndo next;
  EXPECT_TRUE(next.empty());
  next.Start(4);
  next.Swap();
  EXPECT_TRUE(internal::SameCopyState(*a, *a_after));
  EXPECT_FALSE(internal::SameCopyState(*a, *t.a_before));
}

}  // namespace
}  // namespace vela::velair
