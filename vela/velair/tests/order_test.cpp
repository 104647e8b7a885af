/*
 * Checks how positions in declaration order behave: FieldOrder records, each with a sequence
 * number and an `outer` link to the construct that encloses it. The first tests build such chains
 * and small trees by hand in an Arena and read the chains back as lists of numbers, outermost
 * first. The later ones parse and compile short sources, then judge the order by the printed
 * fields or by the orders kept on declarations and references. Chains point into their arena, so a
 * test keeps the arena, or the CompileResult, for as long as it reads them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vela/velair/internal.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// An order whose chain is `path`, outermost first, its links in `arena`.
FieldOrder Chain(Arena& arena, const std::vector<uint32_t>& path) {
  // The loop stops one short of the end: the last number becomes the record returned by value, and
  // the ones before it become links in the arena. For {5, 3} the arena gets 5, and the result is 3
  // with `outer` pointing at it. `path` must not be empty, and the result must not outlive
  // `arena`.
  const FieldOrder* outer = nullptr;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    outer = arena.Make<FieldOrder>(FieldOrder{path[i], outer});
  }
  return FieldOrder{path.back(), outer};
}

// The inverse of Chain. The walk goes from the innermost record outwards, so each number is put in
// at the front: 3 with outer 5 reads {5, 3}. It starts at `o` itself, so the list has at least one
// number.
std::vector<uint32_t> PathOf(const FieldOrder& o) {
  std::vector<uint32_t> out;
  for (const FieldOrder* p = &o; p != nullptr; p = p->outer) out.insert(out.begin(), p->sequence);
  return out;
}

// Both chains of a case are built separately, so equal levels are still different records and must
// be compared by number, not by address. A chain that is a prefix of another comes first: {5} is
// before {5, 3}, which is before {6} because 5 < 6 decides at the top. Cases given in both
// directions, and equal paths, hold Before to a strict order.
TEST(VelaIrOrder, BeforeComparesByOutermostDifferingLevel) {
  struct {
    const char* name;
    std::vector<uint32_t> a;
    std::vector<uint32_t> b;
    bool want;
  } cases[] = {
      {"earlier statement first", {1}, {2}, true},
      {"later statement not first", {2}, {1}, false},
      {"never before itself", {4}, {4}, false},
      {"nested after its construct", {5}, {5, 3}, true},
      {"construct not after its nested", {5, 3}, {5}, false},
      {"nested before the next statement", {5, 3}, {6}, true},
      {"nested early construct before later", {2, 7}, {3}, true},
      {"later statement after nested", {3}, {2, 7}, false},
      {"same construct keeps inner order", {5, 2}, {5, 9}, true},
      {"equal paths from different records", {5, 2}, {5, 2}, false},
      {"deep chains differ at the top", {1, 9, 9, 9, 9, 9}, {2, 1}, true},
      {"long equal prefix, shorter first", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, true},
  };
  Arena arena;
  for (const auto& c : cases) {
    EXPECT_EQ(Chain(arena, c.a).Before(Chain(arena, c.b)), c.want) << c.name;
  }
}

TEST(VelaIrOrder, WithinCopiesTheChainAndLeavesTheOriginal) {
  Arena arena;
  FieldOrder inner = Chain(arena, {4, 7});
  const auto* first = arena.Make<FieldOrder>(FieldOrder{10, nullptr});
  const auto* second = arena.Make<FieldOrder>(Chain(arena, {2, 3}));
  // The same order is nested twice under different records. `inner` reaches its 4 through a link
  // in the arena, so hooking the new outer onto that link, instead of onto a copy, would change
  // `inner` and make the second call disturb `a`.
  FieldOrder a = inner.Within(arena, first);
  FieldOrder b = inner.Within(arena, second);
  EXPECT_EQ(PathOf(inner), (std::vector<uint32_t>{4, 7}));
  EXPECT_EQ(PathOf(a), (std::vector<uint32_t>{10, 4, 7}));
  EXPECT_EQ(PathOf(b), (std::vector<uint32_t>{2, 3, 4, 7}));
  // A one-level order is attached to the given record itself.
  FieldOrder top{8, nullptr};
  // Compares addresses: with a single level there is no link to copy, and the result points
  // straight at `first`.
  EXPECT_EQ(top.Within(arena, first).outer, first);
  // {2, 3, 4, 7} against {10, 4, 7}: 2 < 10 settles it at the outermost level, whatever the
  // lengths and the equal tails.
  EXPECT_TRUE(b.Before(a));
  EXPECT_TRUE(first->Before(a));
}

TEST(VelaIrOrder, NestingReachesOwnedMapsButNotForeignOnes) {
  Arena arena;
  auto* root = arena.New<Map>();
  auto* owner = arena.New<Field>();
  owner->parent = root;
  // The declaration and the composite have different numbers, 3 and 4, so the checks below can
  // tell which of the two orders was nested.
  owner->declaration = FieldOrder{3, nullptr};
  owner->composite_order = FieldOrder{4, nullptr};
  // So do a field's small members, in the tails of its two orders.
  owner->suspended = true;
  owner->name_hashed = true;
  // The eight hex digits all differ, so a hash partly overwritten when an order is written would
  // no longer compare equal.
  owner->name_hash = 0x89abcdef;
  // The flags lie in the order's tail: writing the order keeps them.
  owner->references.push_back(
      arena, FieldReference{.order = FieldOrder{3, nullptr}, .due_to_lazy_glob = true});
  auto* child_map = arena.New<Map>();
  // This parent link makes `owner` the map's owner. Further down, `shower` points at the same map
  // through `composite`, but the link still names `owner`.
  child_map->parent = owner;
  owner->composite = child_map;
  auto* child = arena.New<Field>();
  child->parent = child_map;
  child->declaration = FieldOrder{5, nullptr};
  child->primary = arena.New<Scalar>();
  child->primary->parent = child;
  child->primary->order = FieldOrder{6, nullptr};
  child_map->fields.push_back(child);
  auto* edge = arena.New<Edge>();
  edge->parent = child_map;
  // This reference sets `due_to_glob`, the owner's sets `due_to_lazy_glob`; with one flag each, a
  // flag that is lost or lands in the other's place shows in the checks at the end.
  edge->references.push_back(arena,
                             EdgeReference{.order = FieldOrder{7, nullptr}, .due_to_glob = true});
  child_map->edges.push_back(edge);

  // A field that shows the owner's map without owning it.
  auto* shower = arena.New<Field>();
  shower->parent = root;
  shower->declaration = FieldOrder{8, nullptr};
  shower->composite = child_map;

  const auto* outer = arena.Make<FieldOrder>(FieldOrder{20, nullptr});
  // The field that does not own the map goes first, while the child's order is still {5}. If the
  // call went into the map, the child would read {20, 5} here already, and nesting the owner
  // afterwards would make it {20, 20, 5}.
  NestDeclarationOrder(arena, shower, outer);
  EXPECT_EQ(PathOf(shower->declaration), (std::vector<uint32_t>{20, 8}));
  EXPECT_EQ(PathOf(child->declaration), (std::vector<uint32_t>{5})) << "foreign map untouched";

  // One call on the owner reaches down through its map to the child field, the child's scalar and
  // the edge's reference, and adds 20 exactly once to each order.
  NestDeclarationOrder(arena, owner, outer);
  EXPECT_EQ(PathOf(owner->declaration), (std::vector<uint32_t>{20, 3}));
  EXPECT_EQ(PathOf(owner->composite_order), (std::vector<uint32_t>{20, 4}));
  EXPECT_EQ(PathOf(owner->references[0].order), (std::vector<uint32_t>{20, 3}));
  EXPECT_EQ(PathOf(child->declaration), (std::vector<uint32_t>{20, 5}));
  EXPECT_EQ(PathOf(child->primary->order), (std::vector<uint32_t>{20, 6}));
  EXPECT_EQ(PathOf(edge->references[0].order), (std::vector<uint32_t>{20, 7}));
  EXPECT_FALSE(owner->references[0].due_to_glob);
  EXPECT_TRUE(owner->references[0].due_to_lazy_glob);
  EXPECT_TRUE(edge->references[0].due_to_glob);
  EXPECT_FALSE(edge->references[0].due_to_lazy_glob);
  EXPECT_TRUE(owner->suspended);
  EXPECT_TRUE(owner->name_hashed);
  EXPECT_FALSE(owner->name_ascii);
  EXPECT_EQ(owner->name_hash, 0x89abcdefu);
}

TEST(VelaIrOrder, ReferenceCopiesShareContextsAndKeepTheOriginals) {
  Arena arena;
  auto* ctx = arena.Make<RefContext>();
  // The context has an order of its own, equal to that of the references, so the last check can
  // tell that nesting the references leaves it at {2}.
  ctx->order = FieldOrder{2, nullptr};
  std::vector<FieldReference> refs{FieldReference{.order = FieldOrder{2, nullptr}, .context = ctx}};
  std::vector<EdgeReference> erefs{EdgeReference{.order = FieldOrder{2, nullptr}, .context = ctx}};
  const auto* outer = arena.Make<FieldOrder>(FieldOrder{9, nullptr});
  auto nested = FieldRefsWithin(arena, refs, outer);
  auto enested = EdgeRefsWithin(arena, erefs, outer);
  EXPECT_EQ(PathOf(nested[0].order), (std::vector<uint32_t>{9, 2}));
  EXPECT_EQ(PathOf(enested[0].order), (std::vector<uint32_t>{9, 2}));
  // The copies point at the very same context as the originals. It therefore has to stay as it is:
  // a change made for the copies would show through the original references too.
  EXPECT_EQ(nested[0].context, ctx);
  EXPECT_EQ(PathOf(refs[0].order), (std::vector<uint32_t>{2}));
  EXPECT_EQ(PathOf(ctx->order), (std::vector<uint32_t>{2}));
}

// A compilation hands out a bounded number of positions in declaration
// order: with just enough it compiles as without a limit, with one fewer it
// halts with the limit's error and no map.
TEST(VelaIrOrder, CompilationHaltsPastItsLimitOfOrders) {
  const char* texts[] = {
      "a\nb: {c: 1; d -> e}\n",
      "vars: {s: {k: 1; m: {n}}}\nx: {...${s}; q: ${s.k}}\n",
      "a: 1\nsteps: {one: {a: 2; b}; two: {c -> a}}\n",
  };
  for (const char* text : texts) {
    auto parsed = velaparser::ParseContext(base::Context(), "", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    CompileResult whole = Compile(parsed.map, {});
    ASSERT_NE(whole.root, nullptr) << text << whole.err.Message();
    // Tries each limit from 1 upwards and stops at the first that compiles, so `enough` is the
    // smallest that does and `at_limit` holds its result.
    uint32_t enough = 1;
    CompileResult at_limit;
    for (; enough < 200; ++enough) {
      at_limit = internal::CompileWithOrderLimit(parsed.map, {}, enough);
      if (at_limit.root != nullptr) break;
    }
    // If no limit worked, the loop ends at 200 with a null root; stopping here keeps the String
    // call below from reading it.
    ASSERT_LT(enough, 200u) << text;
    EXPECT_GE(enough, 4u) << text;
    EXPECT_EQ(at_limit.root->String(), whole.root->String()) << text;
    // One below the smallest working limit. The message names the limit that was given: were
    // `enough` 12, it would say "more than 11 declarations".
    CompileResult short_one = internal::CompileWithOrderLimit(parsed.map, {}, enough - 1);
    EXPECT_EQ(short_one.root, nullptr) << text;
    EXPECT_EQ(short_one.err.Message(), "more than " + std::to_string(enough - 1) +
                                           " declarations to order in one compilation")
        << text;
  }
}

// Compiles `src` and prints its field `x`. A compile error comes back as text starting with "ERR
// ", and a missing `x` as "", so a table comparison fails with something to read. The parse check
// is an EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// string cannot do.
std::string CompileOrderTest(const std::string& src) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, {});
  if (out.root == nullptr) return "ERR " + out.err.Message();
  Field* x = out.root->GetFieldByName("x");
  return x == nullptr ? "" : x->String();
}

// What a spread brings counts as declared where the spread is written, so
// where the `vars` block stands in the file does not matter.
TEST(VelaIrOrder, SpreadContentSortsAtTheSpread) {
  struct {
    const char* name;
    const char* body;
    const char* vars;
    const char* want;
  } cases[] = {
      {"later template null deletes earlier spread", "x: {...${s1}; ...${s2}}",
       "vars: {s1: {a: {b}}; s2: {a: null}}", "x: {}"},
      {"earlier template null leaves later spread", "x: {...${s2}; ...${s1}}",
       "vars: {s1: {a: {b}}; s2: {a: null}}", "x: {\n  a: {\n    b\n  }\n}"},
      {"statement after spread adds to its map", "x: {...${s1}; a.c}", "vars: {s1: {a: {b}}}",
       "x: {\n  a: {\n    b\n    c\n  }\n}"},
      {"array after spread replaces map", "x: {...${s1}; ...${s3}}",
       "vars: {s1: {a: {b}}; s3: {a: [1]}}", "x: {\n  a: [1]\n}"},
  };
  for (const auto& c : cases) {
    // The same two parts are joined in both orders. In the first case s1 brings `a: {b}` and the
    // null from s2 deletes it, leaving `x: {}`; with the spreads swapped the null comes first and
    // `a` stays. Neither outcome may depend on where `vars` stands.
    std::string before = CompileOrderTest(std::string(c.vars) + "\n" + c.body + "\n");
    std::string after = CompileOrderTest(std::string(c.body) + "\n" + c.vars + "\n");
    EXPECT_EQ(before, c.want) << c.name;
    EXPECT_EQ(after, before) << c.name << " (vars after)";
  }
}

// The text of the field at `path` (names from the root) after compiling.
std::string CompileFieldText(const std::string& src, const std::vector<const char*>& path) {
  // Goes down one name at a time through each field's map, so a board is entered by name as well:
  // "steps", "one", "x". A name that is not found, or a field without a map midway, gives "".
  // `path` must hold at least one name, as the last field found is the one printed.
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, {});
  if (out.root == nullptr) return "ERR " + out.err.Message();
  const Map* m = out.root;
  Field* f = nullptr;
  for (const char* name : path) {
    f = m == nullptr ? nullptr : m->GetFieldByName(name);
    if (f == nullptr) return "";
    m = f->map();
  }
  return f->String();
}

// The members a spread or a map substitution brings take its place among
// the fields it merges into, at every level: before what the target
// declares after it, after what it declares before it; later declarations
// keep their values.
TEST(VelaIrOrder, MergedMembersTakeThePlaceOfTheirSpread) {
  struct {
    const char* name;
    const char* src;
    std::vector<const char*> path;
    // The exact printed text, which checks places and values together. In "substitution before
    // later statements", `x.p: 1` overrides the 2 from `m`, yet `p` still prints before `r`, in
    // the place the substitution gave it.
    const char* want;
  } cases[] = {
      {"member merged into a map made later",
       "vars: {s: {a: {b}}}\nx: {...${s}; a.c}\n",
       {"x"},
       "x: {\n  a: {\n    b\n    c\n  }\n}"},
      {"member merged into a map made earlier",
       "vars: {s: {a: {b}}}\nx: {a.c; ...${s}}\n",
       {"x"},
       "x: {\n  a: {\n    c\n    b\n  }\n}"},
      {"later field the spread touches moves to it",
       "vars: {s: {a: {b}}}\nx: {...${s}; q; a}\n",
       {"x"},
       "x: {\n  a: {\n    b\n  }\n  q\n}"},
      {"a field a spread brings counts as declared there",
       "vars: {t1: {y: {a: {b}}}; t2: {y: {q}}}\nx: {...${t1}; ...${t2}; y.a}\n",
       {"x"},
       "x: {\n  y: {\n    a: {\n      b\n    }\n    q\n  }\n}"},
      {"nested spread in the template",
       "vars: {in: {b}; out: {a: {...${in}}}}\nx: {...${out}; a.c}\n",
       {"x"},
       "x: {\n  a: {\n    b\n    c\n  }\n}"},
      {"template null before the spread's place",
       "vars: {t: {a: null; b}}\nx: {a; ...${t}; c}\n",
       {"x"},
       "x: {\n  b\n  c\n}"},
      {"spread edge map before later statement",
       "vars: {s: {a -> b: {p}}}\nx: {...${s}; a -> b: {q}}\n",
       {"x"},
       "x: {\n  a\n  b\n  a -> b: {\n    p\n    q\n  }\n}"},
      {"spread edge map after earlier statement",
       "vars: {s: {a -> b: {p}}}\nx: {a -> b: {q}; ...${s}}\n",
       {"x"},
       "x: {\n  a\n  b\n  a -> b: {\n    q\n    p\n  }\n}"},
      {"substitution before later statements",
       "vars: {m: {p: 2; r}}\nx: ${m}\nx.p: 1\nx.n\n",
       {"x"},
       "x: {\n  p: 1\n  r\n  n\n}"},
      {"substitution after earlier statements",
       "vars: {m: {p: 2; r}}\nx: {n; p: 1}\nx: ${m}\n",
       {"x"},
       "x: {\n  n\n  p: 2\n  r\n}"},
      {"edge substitution before its own map",
       "vars: {m: {p: 2; r}}\nx: {a -> b: ${m} {k}}\n",
       {"x"},
       "x: {\n  a\n  b\n  a -> b: {\n    p: 2\n    r\n    k\n  }\n}"},
      {"edge label given after the spread stays",
       "vars: {s: {a -> b: early}}\nx: {...${s}; a -> b: later}\n",
       {"x"},
       "x: {\n  a\n  b\n  a -> b: later\n}"},
      {"edge label given before the spread is replaced",
       "vars: {s: {a -> b: early}}\nx: {a -> b: before; ...${s}}\n",
       {"x"},
       "x: {\n  a\n  b\n  a -> b: early\n}"},
      {"composite given after a map substitution stays",
       "vars: {m: {b}}\nx: {a: ${m}; a: [1]}\n",
       {"x"},
       "x: {\n  a: [1]\n}"},
      {"array given after an array substitution stays",
       "vars: {l: [1; 2]}\nx: {a: ${l}; a: [3]}\n",
       {"x"},
       "x: {\n  a: [3]\n}"},
      {"array substitution after an array replaces it",
       "vars: {l: [1; 2]}\nx: {a: [3]; a: ${l}}\n",
       {"x"},
       "x: {\n  a: [1; 2]\n}"},
      {"spread in a step onto the base's map",
       "vars: {s: {a: {b}}}\nx: {a.c}\nsteps: {one: {x: {...${s}; a.d}}}\n",
       {"steps", "one", "x"},
       "x: {\n  a: {\n    c\n    b\n    d\n  }\n}"},
      {"spread in a layer",
       "vars: {s: {a: {b}}}\nlayers: {l: {y: {...${s}; a.d}}}\n",
       {"layers", "l", "y"},
       "y: {\n  a: {\n    b\n    d\n  }\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileFieldText(c.src, c.path), c.want) << c.name;
  }
}

// A value declared after a spread or a map substitution stays, and so does
// its reference as the node's last one: what the site brings goes before it.
TEST(VelaIrOrder, AValueKeptAfterASiteKeepsTheLastReference) {
  struct {
    const char* name;
    const char* src;
  } cases[] = {
      {"substitution", "vars: {m: {p: 2}}\nx: ${m}\nx.p: 1\n"},
      {"spread", "vars: {m: {p: 2}}\nx: {...${m}; p: 1}\n"},
  };
  for (const auto& c : cases) {
    auto parsed = velaparser::ParseContext(base::Context(), "", c.src);
    ASSERT_FALSE(parsed.err) << c.name;
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr) << c.name;
    Field* x = out.root->GetFieldByName("x");
    ASSERT_NE(x, nullptr) << c.name;
    Field* p = x->map()->GetFieldByName("p");
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->String(), "p: 1") << c.name;
    // One reference comes from the template's `p: 2` and one from the statement `p: 1`; the
    // overridden one is kept.
    ASSERT_EQ(p->references.size(), 2u) << c.name;
    // The statement that set 1 was written in x's map (or reaches p
    // through x); the template's in the map of `m`.
    EXPECT_NE(p->references.back().context->scope_map, p->references.front().context->scope_map)
        << c.name;
    // The list follows declaration order, so the template's reference is at the front and the
    // later statement's at the back.
    EXPECT_TRUE(p->references.front().order.Before(p->references.back().order)) << c.name;
    const Map* last_scope = p->references.back().context->scope_map;
    // `x.p: 1` is written at the top level, `p: 1` inside x's braces, so the scope is the root in
    // one case and x's map in the other.
    EXPECT_TRUE(last_scope == out.root || last_scope == x->map()) << c.name;
  }
  {
    auto parsed = velaparser::ParseContext(
        base::Context(), "", "vars: {s: {a -> b: early}}\nx: {...${s}; a -> b: later}\n");
    ASSERT_FALSE(parsed.err);
    CompileResult out = Compile(parsed.map, {});
    ASSERT_NE(out.root, nullptr);
    Map* x = out.root->GetFieldByName("x")->map();
    ASSERT_EQ(x->edges.size(), 1u);
    ASSERT_EQ(x->edges[0]->references.size(), 2u);
    // The same rule for an edge: the last reference is that of `a -> b: later`, written in x's own
    // map, not the one the spread brought from `s`.
    EXPECT_EQ(x->edges[0]->references.back().context->scope_map, x);
  }
}

TEST(VelaIrOrder, SpreadReferencesAreNestedWithinThePlaceholder) {
  auto parsed = velaparser::ParseContext(base::Context(), "", "vars: {m: {a}}\nx: {...${m}}\ny\n");
  ASSERT_FALSE(parsed.err);
  CompileResult out = Compile(parsed.map, {});
  ASSERT_NE(out.root, nullptr);
  auto a = out.root->Query("x.a");
  ASSERT_TRUE(a.ok()) << a.error().Message();
  auto* f = static_cast<Field*>(*a);
  Field* y = out.root->GetFieldByName("y");
  ASSERT_NE(y, nullptr);
  ASSERT_FALSE(f->references.empty());
  const FieldOrder& o = f->references.back().order;
  // A reference brought by the spread has an enclosing level. If that level were 5, the reference
  // would read {5, n}: after {5} itself, but before the {6} of a next statement such as `y`.
  ASSERT_NE(o.outer, nullptr);
  EXPECT_TRUE(o.outer->Before(o));
  EXPECT_TRUE(o.Before(y->declaration));
}

// A file imported again is a copy of its first compilation; the copy's
// declarations are placed at the second import, not at the first.
TEST(VelaIrOrder, ACopiedImportSortsAtItsOwnSite) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("l.vela", "p: {q}\n");
  fs->Add("main.vela", "x: @l\nk\ny: @l\nz\n");
  auto parsed = velaparser::ParseContext(base::Context(), "main.vela", *fs->ReadFile("main.vela"));
  ASSERT_FALSE(parsed.err);
  CompileOptions options;
  // `@l` is read as l.vela through this file system, for both imports.
  options.fs = fs;
  CompileResult out = Compile(parsed.map, options);
  ASSERT_NE(out.root, nullptr);
  auto first = out.root->Query("x.p.q");
  auto second = out.root->Query("y.p.q");
  ASSERT_TRUE(first.ok() && second.ok());
  const FieldOrder& a = static_cast<Field*>(*first)->declaration;
  const FieldOrder& b = static_cast<Field*>(*second)->declaration;
  const FieldOrder& k = out.root->GetFieldByName("k")->declaration;
  const FieldOrder& z = out.root->GetFieldByName("z")->declaration;
  EXPECT_TRUE(a.Before(k));
  // The check that tells the two imports apart: had the copy kept the orders of the first import,
  // its `q` would come before `k`, as `a` does.
  EXPECT_TRUE(k.Before(b));
  EXPECT_TRUE(b.Before(z));
  // Two separate nodes, so placing the second import leaves the orders of the first alone.
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vela::velair
