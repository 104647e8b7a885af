#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

std::vector<uint64_t> SequencesOf(const RefList<EdgeReference>& list) {
  std::vector<uint64_t> out;
  for (const EdgeReference& r : list) out.push_back(r.order.sequence);
  return out;
}

EdgeReference RefAt(uint32_t sequence) { return EdgeReference{FieldOrder{sequence, nullptr}}; }

TEST(VelaIrArena, RefListCopySharesUntilEitherIsWritten) {
  Arena arena;
  RefList<EdgeReference> a;
  for (uint64_t i = 1; i <= 3; ++i) a.push_back(arena, RefAt(i));
  RefList<EdgeReference> b = a;
  EXPECT_EQ(b.data(), a.data()) << "a copy shares the list";

  b.push_back(arena, RefAt(4));
  EXPECT_EQ(SequencesOf(a), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(SequencesOf(b), (std::vector<uint64_t>{1, 2, 3, 4}));

  // The source, shared once, never writes in place either.
  RefList<EdgeReference> c = a;
  a.Mutable(arena)[0].order.sequence = 9;
  EXPECT_EQ(SequencesOf(a), (std::vector<uint64_t>{9, 2, 3}));
  EXPECT_EQ(SequencesOf(c), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_NE(a.data(), c.data());

  // A list nobody shares is written in place.
  const EdgeReference* before = a.data();
  a.Mutable(arena)[1].order.sequence = 8;
  EXPECT_EQ(a.data(), before);

  // Removing from a shared list leaves the other holder's as it was.
  RefList<EdgeReference> d = a;
  d.Erase(arena, 0);
  EXPECT_EQ(SequencesOf(d), (std::vector<uint64_t>{8, 3}));
  EXPECT_EQ(SequencesOf(a), (std::vector<uint64_t>{9, 8, 3}));
  const EdgeReference* own = d.data();
  d.Erase(arena, 1);
  EXPECT_EQ(d.data(), own) << "its own list loses the item in place";
  EXPECT_EQ(SequencesOf(d), (std::vector<uint64_t>{8}));
  d.Clear();
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(SequencesOf(a), (std::vector<uint64_t>{9, 8, 3}));
}

TEST(VelaIrArena, RefListGrowsKeepingItsItemsInOrder) {
  Arena arena;
  RefList<EdgeReference> list;
  std::vector<uint64_t> want;
  std::vector<RefList<EdgeReference>> snapshots;
  for (uint64_t i = 0; i < 200; ++i) {
    list.push_back(arena, RefAt(i));
    want.push_back(i);
    if (i % 50 == 0) snapshots.push_back(list);
  }
  std::vector<EdgeReference> more{RefAt(500), RefAt(501)};
  list.Append(arena, more.begin(), more.end());
  want.push_back(500);
  want.push_back(501);
  EXPECT_EQ(SequencesOf(list), want);
  for (size_t i = 0; i < snapshots.size(); ++i) {
    EXPECT_EQ(snapshots[i].size(), i * 50 + 1) << "a snapshot keeps its length";
    EXPECT_EQ(snapshots[i].back().order.sequence, i * 50);
  }
}

// Lists begun by each kind of write, then written again past their first
// room, with a copy taken in between (and, in some, the shared items
// rewritten in place first, which takes a list of the holder's own with
// room for just those): each keeps exactly its own items.
TEST(VelaIrArena, RefListFirstWritesOfEveryKindGrowLater) {
  struct Case {
    const char* name;
    size_t first;  // items of the first write; 0 is an empty Mutable
    bool append;   // the first write is one Append rather than pushes
    bool rewrite;  // the shared items are rewritten before the pushes
  };
  for (const Case& c :
       std::initializer_list<Case>{{"mutable on empty", 0, false, false},
                                   {"one push", 1, false, false},
                                   {"three pushes", 3, false, false},
                                   {"append of one", 1, true, false},
                                   {"append of five", 5, true, false},
                                   {"one push, rewritten while shared", 1, false, true},
                                   {"append of five, rewritten while shared", 5, true, true}}) {
    SCOPED_TRACE(c.name);
    Arena arena;
    RefList<EdgeReference> list;
    std::vector<uint64_t> want;
    if (c.first == 0) {
      EXPECT_TRUE(list.Mutable(arena).empty());
    } else if (c.append) {
      std::vector<EdgeReference> refs;
      for (uint64_t i = 0; i < c.first; ++i) refs.push_back(RefAt(i));
      list.Append(arena, refs.begin(), refs.end());
    } else {
      for (uint64_t i = 0; i < c.first; ++i) list.push_back(arena, RefAt(i));
    }
    for (uint64_t i = 0; i < c.first; ++i) want.push_back(i);
    EXPECT_EQ(SequencesOf(list), want);
    RefList<FieldReference> other;  // a neighbour in the arena, left alone
    other.push_back(arena, FieldReference{FieldOrder{77, nullptr}});
    RefList<EdgeReference> copy = list;
    if (c.rewrite) {
      for (EdgeReference& r : list.Mutable(arena)) r.order.sequence += 1000;
      for (uint64_t& w : want) w += 1000;
      EXPECT_NE(list.data(), copy.data());
    }
    for (uint64_t i = 100; i < 110; ++i) {
      list.push_back(arena, RefAt(i));
      want.push_back(i);
    }
    EXPECT_EQ(SequencesOf(list), want);
    EXPECT_EQ(copy.size(), c.first);
    for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i].order.sequence, i);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].order.sequence, 77u);
  }
}

// A list outgrown by its only holder gives its block to the next list of
// that size the arena makes; a list another holder shares, or one lying in
// another arena than the writer's, keeps its block.
TEST(VelaIrArena, RefListOutgrownAloneGivesItsBlockToTheNext) {
  struct Case {
    const char* name;
    bool shared;       // a copy holds the list when it grows
    bool elsewhere;    // the list was made in another arena than the writer's
    bool self_append;  // it grows by appending its own items
    bool recycled;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"grown alone", false, false, false, true},
           {"grown alone by appending itself", false, false, true, true},
           {"grown while a copy holds it", true, false, false, false},
           {"grown by a writer of another arena", false, true, false, false},
           {"another arena's, appending itself", false, true, true, false}}) {
    SCOPED_TRACE(c.name);
    Arena arena;
    Arena other;
    RefList<EdgeReference> list;
    list.push_back(c.elsewhere ? other : arena, RefAt(1));
    const EdgeReference* first = list.data();
    RefList<EdgeReference> copy;
    if (c.shared) copy = list;
    if (c.self_append) {
      list.Append(arena, list.begin(), list.end());
      EXPECT_EQ(SequencesOf(list), (std::vector<uint64_t>{1, 1}));
    } else {
      list.push_back(arena, RefAt(2));
      EXPECT_EQ(SequencesOf(list), (std::vector<uint64_t>{1, 2}));
    }
    EXPECT_NE(list.data(), first);
    if (c.shared) {
      EXPECT_EQ(SequencesOf(copy), (std::vector<uint64_t>{1}));
    }
    RefList<EdgeReference> next;
    next.push_back(arena, RefAt(3));
    EXPECT_EQ(next.data() == first, c.recycled);
    EXPECT_EQ(SequencesOf(next), (std::vector<uint64_t>{3}));
    EXPECT_EQ(list.size(), 2u);
  }

  // Lists growing side by side take each other's outgrown blocks and keep
  // their own items.
  Arena arena;
  std::vector<RefList<EdgeReference>> lists(3);
  std::vector<std::vector<uint64_t>> want(lists.size());
  for (uint32_t i = 0; i < 300; ++i) {
    size_t at = i % lists.size();
    lists[at].push_back(arena, RefAt(i));
    want[at].push_back(i);
  }
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(SequencesOf(lists[i]), want[i]);
}

// Random edits of a few short lists (mostly under six items: made to
// measure, outgrown, shared and written again), with copies taken, moved
// and written: every holder answers size, items and emptiness as a vector
// edited alike does, and the copies as they were when taken.
TEST(VelaIrArena, RefListEditsMatchStdVector) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Arena arena;
    std::vector<RefList<EdgeReference>> got(3);
    std::vector<std::vector<uint64_t>> want(got.size());
    std::vector<std::pair<RefList<EdgeReference>, std::vector<uint64_t>>> copies;
    for (int step = 0; step < 600; ++step) {
      size_t at = rng() % got.size();
      RefList<EdgeReference>& list = got[at];
      std::vector<uint64_t>& model = want[at];
      auto value = static_cast<uint32_t>(rng() % 1000);
      switch (model.size() > 6 ? 2 : rng() % 8) {
        case 0:
          list.push_back(arena, RefAt(value));
          model.push_back(value);
          break;
        case 1:
          list.emplace_back(arena).order.sequence = value;
          model.push_back(value);
          break;
        case 2:
          if (!model.empty()) {
            size_t i = rng() % model.size();
            list.Erase(arena, i);
            model.erase(model.begin() + static_cast<ptrdiff_t>(i));
          }
          break;
        case 3:
          if (!model.empty() && model.size() <= 3) {
            list.Append(arena, list.begin(), list.end());
            model.insert(model.end(), model.begin(), model.end());
          }
          break;
        case 4:
          for (EdgeReference& r : list.Mutable(arena)) r.order.sequence += 1;
          for (uint64_t& w : model) w += 1;
          break;
        case 5:
          if (copies.size() < 8) copies.emplace_back(list, model);
          break;
        case 6: {
          // A holder moved away leaves an empty one; the list goes on in
          // the new holder.
          RefList<EdgeReference> moved = std::move(list);
          EXPECT_TRUE(list.empty());
          list = std::move(moved);
          break;
        }
        case 7:
          if (rng() % 4 == 0) {
            list.Clear();
            model.clear();
          } else if (!copies.empty()) {
            // A holder takes over a copy's list and writes it.
            list = copies.back().first;
            model = copies.back().second;
            list.push_back(arena, RefAt(value));
            model.push_back(value);
          }
          break;
      }
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "seed " << seed << " step " << step;
        ASSERT_EQ(got[i].empty(), want[i].empty());
        ASSERT_EQ(SequencesOf(got[i]), want[i]) << "seed " << seed << " step " << step;
      }
      for (const auto& [copy, kept] : copies) {
        ASSERT_EQ(copy.size(), kept.size()) << "seed " << seed << " step " << step;
        ASSERT_EQ(SequencesOf(copy), kept);
      }
    }
  }
}

// Lists about the longest whose size a holder keeps in its own word (past
// it the size is read from the list): grown across that length by pushes,
// by emplacing and by one append, shrunk back across it by erasing, and
// rewritten while shared, every holder and every copy taken on the way
// answers the size and items of a vector edited alike.
TEST(VelaIrArena, RefListLengthsAboutTheLongestKeptInTheHolder) {
  constexpr uint32_t kLongestKept = 0xffff;
  struct Holder {
    RefList<uint32_t> list;
    std::vector<uint32_t> want;
  };
  auto check = [](const Holder& h, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(h.list.size(), h.want.size());
    ASSERT_EQ(h.list.empty(), h.want.empty());
    ASSERT_EQ(static_cast<size_t>(h.list.end() - h.list.begin()), h.want.size());
    ASSERT_TRUE(std::equal(h.list.begin(), h.list.end(), h.want.begin()));
    if (!h.want.empty()) ASSERT_EQ(h.list.back(), h.want.back());
  };
  struct Case {
    const char* name;
    uint32_t first;  // items of the first write, one Append
    int how;         // 0 pushes, 1 emplaces, 2 one Append of `grow` items
    uint32_t grow;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"pushed across", kLongestKept - 3, 0, 6},
                                   {"emplaced across", kLongestKept - 1, 1, 3},
                                   {"appended across", kLongestKept - 2, 2, 5},
                                   {"appended to just past", kLongestKept, 2, 1},
                                   {"appended from empty", 0, 2, kLongestKept + 2},
                                   {"pushed onto just past", kLongestKept + 1, 0, 2}}) {
    SCOPED_TRACE(c.name);
    Arena arena;
    Holder h;
    for (uint32_t i = 0; i < c.first; ++i) h.want.push_back(i);
    h.list.Append(arena, h.want.begin(), h.want.end());
    check(h, "first write");
    std::vector<Holder> copies{{h.list, h.want}};
    if (c.how == 2) {
      std::vector<uint32_t> more;
      for (uint32_t i = 0; i < c.grow; ++i) more.push_back(1000000 + i);
      h.list.Append(arena, more.begin(), more.end());
      h.want.insert(h.want.end(), more.begin(), more.end());
      check(h, "append");
    } else {
      for (uint32_t i = 0; i < c.grow; ++i) {
        if (c.how == 0) {
          h.list.push_back(arena, 1000000 + i);
        } else {
          h.list.emplace_back(arena) = 1000000 + i;
        }
        h.want.push_back(1000000 + i);
        check(h, "grown to " + std::to_string(h.want.size()));
        copies.push_back({h.list, h.want});
      }
    }
    // Shrunk from the end and from the front: the first erase copies the
    // shared list, the rest are in place.
    for (int i = 0; i < 4 && !h.want.empty(); ++i) {
      size_t at = i % 2 == 0 ? h.want.size() - 1 : 0;
      h.list.Erase(arena, at);
      h.want.erase(h.want.begin() + static_cast<ptrdiff_t>(at));
      check(h, "erased to " + std::to_string(h.want.size()));
    }
    // A copy rewritten in place gets a list of its own, its size its old
    // one; a moved copy keeps it; a cleared one is empty.
    Holder& rewritten = copies.back();
    for (uint32_t& v : rewritten.list.Mutable(arena)) v += 7;
    for (uint32_t& v : rewritten.want) v += 7;
    check(rewritten, "rewritten");
    Holder moved{std::move(rewritten.list), rewritten.want};
    EXPECT_TRUE(rewritten.list.empty());
    check(moved, "moved");
    rewritten.want.clear();
    for (size_t i = 0; i < copies.size(); ++i) check(copies[i], "copy " + std::to_string(i));
    h.list.Clear();
    h.want.clear();
    check(h, "cleared");
    h.list.push_back(arena, 5);
    h.want.push_back(5);
    check(h, "written again");
  }
}

#if !defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
// Debug builds check that nothing wrote a block given back before it is
// given out again.
TEST(VelaIrArenaDeathTest, WriteToAnOutgrownListIsCaught) {
  EXPECT_DEATH(
      {
        Arena arena;
        RefList<EdgeReference> list;
        list.push_back(arena, RefAt(1));
        auto* stale = const_cast<EdgeReference*>(list.data());
        list.push_back(arena, RefAt(2));
        stale->order.sequence = 5;
        RefList<EdgeReference> next;
        next.push_back(arena, RefAt(3));
      },
      "written after it was given back");
}
#endif

// The arena vector against std::vector under seeded random edits.
TEST(VelaIrArena, ArenaVectorEditsMatchStdVector) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Arena arena;
    ArenaVector<int> got(&arena);
    std::vector<int> want;
    for (int step = 0; step < 400; ++step) {
      int value = static_cast<int>(rng() % 1000);
      switch (rng() % 7) {
        case 0:
        case 1:
          got.push_back(value);
          want.push_back(value);
          break;
        case 2: {
          size_t at = want.empty() ? 0 : rng() % (want.size() + 1);
          got.insert(got.begin() + at, value);
          want.insert(want.begin() + static_cast<ptrdiff_t>(at), value);
          break;
        }
        case 3:
          if (!want.empty()) {
            size_t at = rng() % want.size();
            got.erase(got.begin() + at);
            want.erase(want.begin() + static_cast<ptrdiff_t>(at));
          }
          break;
        case 4: {
          int mod = 2 + static_cast<int>(rng() % 5);
          size_t n = got.EraseIf([&](int v) { return v % mod == 0; });
          size_t m = std::erase_if(want, [&](int v) { return v % mod == 0; });
          EXPECT_EQ(n, m) << "seed " << seed;
          break;
        }
        case 5:
          if (rng() % 10 == 0) {
            std::vector<int> fresh(rng() % 40, value);
            got.assign(fresh.data(), fresh.data() + fresh.size());
            want = fresh;
          }
          break;
        case 6:
          got.reserve(want.size() + rng() % 64);
          break;
      }
      ASSERT_EQ(std::vector<int>(got.begin(), got.end()), want)
          << "seed " << seed << " step " << step;
    }
  }
}

// A map's rarely set members share one block made when the first is set;
// setting one leaves the others as they were, and a root map's copy keeps
// its budget.
TEST(VelaIrArena, MapMembersSetApartStayIndependent) {
  Arena arena;
  auto* m = arena.New<Map>();
  m->SetVariableExpansion(nullptr);
  EXPECT_EQ(m->variable_expansion(), nullptr);
  EXPECT_TRUE(m->tween_frames().empty());
  EXPECT_FALSE(m->tween_duration_ms().has_value());
  EXPECT_TRUE(m->PendingSpreads().empty());

  auto* placeholder = arena.New<Field>();
  placeholder->parent = m;
  m->AddPendingSpread(placeholder);
  auto* frame = arena.New<Map>();
  m->AddTweenFrame(frame);
  m->SetTweenDuration(40);
  VariableExpansionBudget& budget = m->OwnVariableExpansion();
  budget.used = 7;
  EXPECT_EQ(&m->OwnVariableExpansion(), &budget) << "made once";
  EXPECT_EQ(m->variable_expansion(), &budget);
  EXPECT_EQ(m->PendingSpreads().size(), 1u);
  EXPECT_EQ(arena.PendingSpreadCount(), 1u);
  ASSERT_EQ(m->tween_frames().size(), 1u);
  EXPECT_EQ(m->tween_frames()[0], frame);
  EXPECT_EQ(m->tween_duration_ms(), 40);

  auto* second = arena.New<Field>();
  second->parent = m;
  m->AddPendingSpread(second);
  m->ErasePendingSpread(placeholder);
  ASSERT_EQ(m->PendingSpreads().size(), 1u);
  EXPECT_EQ(m->PendingSpreads()[0], second);
  m->ErasePendingSpread(placeholder);
  EXPECT_EQ(arena.PendingSpreadCount(), 1u) << "a field not listed is not counted off";
  m->ClearPendingSpreads();
  EXPECT_TRUE(m->PendingSpreads().empty());
  EXPECT_EQ(arena.PendingSpreadCount(), 0u);
  EXPECT_EQ(m->tween_frames().size(), 1u);

  auto* copy = static_cast<Map*>(m->Copy(arena, nullptr));
  EXPECT_EQ(copy->variable_expansion(), &budget);
  EXPECT_TRUE(copy->tween_frames().empty()) << "frames are the step's own";
  auto* plain = arena.New<Map>();
  auto* plain_copy = static_cast<Map*>(plain->Copy(arena, nullptr));
  EXPECT_EQ(plain_copy->variable_expansion(), nullptr);
}

TEST(VelaIrArena, RecordsWithDestructorsAreDestroyedWithTheArena) {
  auto counter = std::make_shared<int>(0);
  {
    Arena arena;
    for (int i = 0; i < 3; ++i) arena.Make<std::shared_ptr<int>>(counter);
    EXPECT_EQ(counter.use_count(), 4);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(VelaIrArena, KeptSyntaxNodesLiveAsLongAsTheArena) {
  Arena arena;
  auto* s = arena.New<Scalar>();
  std::vector<velaast::NodePtr> parts;
  {
    velaast::NodePtr text = velaast::RawString("kept text", false);
    s->SetValue(arena.Keep(text));
    parts.push_back(velaast::RawString("a", true));
    parts.push_back(velaast::RawString("b", true));
  }
  SyntaxPath path = arena.KeepPath(parts);
  parts.clear();
  // The arena holds the only counted handles now.
  EXPECT_EQ(s->String(), "kept text");
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(velaast::ScalarString(*path[0]), "a");
  path.DropFront();
  EXPECT_EQ(velaast::ScalarString(*path.front()), "b");
  // A counted handle taken from the arena's outlives it.
  velaast::NodePtr counted = s->value;
  EXPECT_EQ(counted, s->value);
}

TEST(VelaIrArena, CopyIntoAnotherArenaOutlivesTheSource) {
  const char* src =
      "vars: {t: {a -> b: hi}}\nx: {...${t}; label: X}\ny.z: 3\nsteps: {s: {y.z: 4}}\n";
  auto destination = std::make_shared<Arena>();
  Map* copy = nullptr;
  std::string want_text;
  std::string want_json;
  {
    auto parsed = velaparser::ParseContext(base::Context(), "", src);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    want_text = out.root->String();
    want_json = ToJson(*out.root);
    copy = static_cast<Map*>(out.root->Copy(*destination, nullptr));
    NestDeclarationOrder(*destination, copy, destination->Make<FieldOrder>(FieldOrder{1, nullptr}));
  }
  // The result, its arena and the parsed tree are gone; the copy still reads
  // the statements and orders it shares with them.
  EXPECT_EQ(copy->String(), want_text);
  EXPECT_EQ(ToJson(*copy), want_json);
  Field* x = copy->GetFieldByName("x");
  ASSERT_NE(x, nullptr);
  ASSERT_FALSE(x->references.empty());
  EXPECT_NE(x->references[0].order.outer, nullptr);
}

// Every node of a compiled result is found in the result's arena. A copy
// of a node of each kind into another arena, made with no parent, is found
// in that one when it holds a map or an array, and keeps the source's
// arena alive.
TEST(VelaIrArena, NodesAreFoundInTheArenaThatHoldsThem) {
  const char* src =
      "vars: {t: {a -> b: hi}}\nx: {...${t}; label: X}\nl: [1; {k: v}]\n"
      "p -> q: {style.stroke: red}\nsteps: {s: {x.label: Y}}\n";
  auto destination = std::make_shared<Arena>();
  struct Copied {
    const char* name;
    Node* copy;
    std::string text;
    bool found;  // ArenaOf finds the copy's arena
  };
  std::vector<Copied> copies;
  {
    auto parsed = velaparser::ParseContext(base::Context(), "", src);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    std::vector<const Node*> all;
    std::function<void(const Node*)> collect = [&](const Node* n) {
      if (n == nullptr) return;
      all.push_back(n);
      if (n->kind == NodeKind::kMap) {
        for (const Field* f : static_cast<const Map*>(n)->fields) collect(f);
        for (const Edge* e : static_cast<const Map*>(n)->edges) collect(e);
      } else if (n->kind == NodeKind::kField) {
        collect(static_cast<const Field*>(n)->primary);
        collect(static_cast<const Field*>(n)->composite);
      } else if (n->kind == NodeKind::kEdge) {
        collect(static_cast<const Edge*>(n)->primary);
        collect(static_cast<const Edge*>(n)->map);
      } else if (n->kind == NodeKind::kArray) {
        for (const Node* v : static_cast<const Array*>(n)->values) collect(v);
      }
    };
    collect(out.root);
    EXPECT_GT(all.size(), 20u);
    for (const Node* n : all) EXPECT_EQ(ArenaOf(n), out.arena.get()) << n->String();

    Field* x = out.root->GetFieldByName("x");
    Field* l = out.root->GetFieldByName("l");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(x->map(), nullptr);
    Field* label = x->map()->GetFieldByName("label");
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(out.root->edges.size(), 1u);
    for (const auto& [name, node, found] :
         std::initializer_list<std::tuple<const char*, Node*, bool>>{
             {"the root map", out.root, true},
             {"a field with a map", x, true},
             {"a field with an array", l, true},
             {"an array", l->composite, true},
             {"an edge with a map", out.root->edges[0], true},
             {"a field's value", label->primary, false}}) {
      Node* copy = node->Copy(*destination, nullptr);
      copies.push_back({name, copy, node->String(), found});
    }
  }
  // The result, its arena and the parsed tree are gone.
  for (const Copied& c : copies) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.copy->String(), c.text);
    EXPECT_EQ(ArenaOf(c.copy), c.found ? destination.get() : nullptr);
  }
}

// The IR points at the parsed nodes without counting them: editing or
// dropping the tree after compiling leaves the IR whole, and syntax taken
// from the IR outlives it.
TEST(VelaIrArena, IrOutlivesItsTreeEditedOrDropped) {
  const char* src =
      "vars: {t: {a -> b: hi}; n: 5}\nx: {...${t}; label: X ${n}}\ny.z: 3\n"
      "c -> d: e\n(c -> d)[0].style.stroke: red\nmd: |md # ${n} |\nsteps: {s: {y.z: 4}}\n";
  std::string want_text;
  std::string want_json;
  {
    auto parsed = velaparser::ParseContext(base::Context(), "", src);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    want_text = out.root->String();
    want_json = ToJson(*out.root);
  }
  enum class Edit { kDropTree, kEmptyRoot, kEmptyStatements };
  for (Edit edit : {Edit::kDropTree, Edit::kEmptyRoot, Edit::kEmptyStatements}) {
    SCOPED_TRACE(static_cast<int>(edit));
    auto parsed = velaparser::ParseContext(base::Context(), "", src);
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    switch (edit) {
      case Edit::kDropTree:
        break;
      case Edit::kEmptyRoot:
        parsed.map->nodes.clear();
        break;
      case Edit::kEmptyStatements:
        for (const auto& box : parsed.map->nodes) {
          if (auto key = box.As<velaast::Key>()) {
            key->value = velaast::ValueBox();
            key->key = nullptr;
            key->edges.clear();
          }
        }
        break;
    }
    parsed.map = nullptr;
    EXPECT_EQ(out.root->String(), want_text);
    // Statements edited in place show their edits in the references' JSON;
    // the values and key paths taken out of them are still read.
    if (edit != Edit::kEmptyStatements) {
      EXPECT_EQ(ToJson(*out.root), want_json);
    }
    // Rebuilt syntax shares the IR's syntax nodes and outlives the IR.
    velaast::NodePtr rebuilt = out.root->AST();
    out = CompileResult();
    CompileResult again = Compile(velaast::PtrCast<velaast::Map>(rebuilt), {});
    ASSERT_NE(again.root, nullptr) << again.err.Message();
    rebuilt = nullptr;
    EXPECT_EQ(again.root->String(), want_text);
  }
}

}  // namespace
}  // namespace vela::velair
