/*
 * Checks the parser from text to tree: messages and recovery, statement and value forms, ranges,
 * node lifetime, limits, encodings, cancellation and failing streams. Many tests hand a text to
 * Parse or ParseValue, then compare the tree through Describe and the errors through Messages,
 * both as plain strings. The source classes feed ParseContext piece by piece, and some do work of
 * their own inside Read, while the outer parse is still under way. Messages count lines and
 * columns from 1; ranges print as path,line:column:offset-line:column:offset, counted from 0, with
 * the end just past the last character.
 */
#include "vela/velaparser/parser.h"

#include <gtest/gtest.h>

#include <thread>

#include "vela/velaast/json.h"
#include "vela/velaast/rational.h"
#include "vela/velaparser/internal/parser_internal.h"
#include "vela/velaparser/tests/describe.h"

namespace vela::velaparser {
namespace {

using testing::Describe;

// Lists the collected messages in the order they were added. Without a collector the list is
// empty, so comparing with an empty vector is how tests ask for a parse without errors.
std::vector<std::string> Messages(const ParseOutput& out) {
  std::vector<std::string> messages;
  if (auto collector = CollectorOf(out.err)) {
    for (const auto& e : collector->errors) messages.push_back(e.message);
  }
  return messages;
}

// Parses without a cancellation check and with an empty path, which is why expected messages start
// right at the line number and expected ranges start with a comma.
ParseOutput Parse(std::string_view text) { return ParseContext(nullptr, "", text); }

// Taken from the parser's own constant, so the expected message follows when that text changes.
const std::string kDocs(internal::kBlockStringDocs);

TEST(Parser, ErrorsCarryTheirLocationAndRecoveryGoesOn) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // Errors about something left open point at where it opened, not at the end of the input: in `a:
  // {` the brace has offset 3, hence 1:4. An unclosed inner construct is reported before the outer
  // one, as the array at 4:4 comes before the map at 3:4.
  const std::vector<Case> cases = {
      {"a: {\n  b: 1\n", {"1:4: maps must be terminated with }"}},
      {"}", {"1:1: unexpected map termination character } in file map"}},
      {"a: \"b\" c", {"1:7: unexpected text after double quoted string"}},
      {"a: {x} y", {"1:7: unexpected text after map"}},
      {"a: |md x | y", {"1:11: unexpected text after md block string. See " + kDocs + "."}},
      {"a\"q\" b", {}},
      {"\"a\" b", {"1:4: unexpected text after map key"}},
      {"&", {"1:1: filter requires a key or connection"}},
      {"&: x", {"1:1: map value without key"}},
      {"\"a\" - b", {"1:5: use -- for an undirected connection"}},
      {"(a -> b)[9223372036854775808]", {"1:9: edge index is too large"}},
      {"(a -> b)[x]", {"1:9: edge index must be a nonnegative decimal integer or *"}},
      {"(a -> b)[1\n", {"1:9: unterminated edge index"}},
      {"(a -> b)\n: x", {"2:1: map value without key"}},
      {"\"a\"(b -> c)", {"1:4: expected . before scoped connection"}},
      {"a.\n", {"1:2: expected a key segment after ."}},
      {std::string(519, 'k'), {"1:1: key length 519 exceeds maximum allowed length of 518"}},
      {std::string(518, 'k'), {}},
      {"@x: 1", {"1:1: @x is not a valid import, did you mean ...@x?"}},
      // The failed arrow drops the statement; the rest of the line is stray.
      {"a --\\ b",
       {"1:1: only newline escapes are allowed in connections",
        "1:6: invalid text beginning unquoted key"}},
      {"a: ...@x", {"1:4: unquoted strings cannot begin with ...@ as that's import spread syntax"}},
      {"a: x\\", {"1:5: unfinished escape sequence"}},
      {"a: \"abc\nb: 1", {"1:4: double quoted strings must be terminated with \""}},
      {"a: 'abc\n", {"1:4: single quoted strings must be terminated with '"}},
      {"a: |md abc", {"1:4: block string must be terminated with |"}},
      {"a: |`md abc", {"1:4: block string must be terminated with `|"}},
      {"a: [1; 2", {"1:4: arrays must be terminated with ]"}},
      {"a: [\"q\" r]", {"1:8: unexpected text after double quoted string"}},
      {"a: [}]", {"1:5: invalid text beginning unquoted string"}},
      {"a: ${}", {"1:4: substitution requires a variable name"}},
      {"a: ${x\nb: 1", {"1:4: substitutions must be terminated by }"}},
      {"a: @", {"1:4: import requires a path"}},
      {"\"\"\"abc", {"1:1: block comments must be terminated with \"\"\""}},
      {"a ->", {"1:1: connection missing destination"}},
      {"-> b", {"1:1: connection missing source"}},
      {"\"a\" --", {"1:1: unterminated connection"}},
      {"(a -> b", {"1:1: edge groups must be terminated with )"}},
      {"(a)", {"1:1: edge groups must contain a connection"}},
      {"...$x", {"1:1: invalid text beginning unquoted key"}},
      {"a:", {"1:2: missing value after colon"}},
      {"a: # c", {"1:2: missing value after colon"}},
      // Several errors in one pass, in source order.
      {"a: \"x\nb: 'y\nc: {\nd: [1",
       {"1:4: double quoted strings must be terminated with \"",
        "2:4: single quoted strings must be terminated with '",
        "4:4: arrays must be terminated with ]", "3:4: maps must be terminated with }"}},
      // An unclosed array takes in the following lines as elements.
      {"c: [1\nd: {",
       {"2:4: unexpected text after unquoted string", "1:4: arrays must be terminated with ]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ParseOutput out = Parse(c.in);
    // Even a failed parse must return a tree, since callers may go on to use what was recovered.
    EXPECT_NE(out.map, nullptr);
    // Compares the whole list, so an extra follow-on error fails the test just as a missing one
    // does.
    EXPECT_EQ(Messages(out), c.want);
  }
}

TEST(Parser, MessagesStartWithThePath) {
  ParseOutput out = ParseContext(nullptr, "dir/x.vela", "a: {");
  ASSERT_TRUE(base::Is(out.err, ErrParse));
  EXPECT_EQ(out.err.Message(), "dir/x.vela:1:4: maps must be terminated with }");
  std::shared_ptr<ParseError> collector = CollectorOf(out.err);
  ASSERT_NE(collector, nullptr);
  // The range covers the brace alone, 0:3:3 to 0:4:4, while the message gives the same start as
  // 1:4.
  EXPECT_EQ(collector->errors[0].range.MarshalText(), "dir/x.vela,0:3:3-0:4:4");
  EXPECT_EQ(ToJson(*collector), R"({"errs":[{"range":"dir/x.vela,0:3:3-0:4:4",)"
                                R"("errmsg":"dir/x.vela:1:4: maps must be terminated with }"}]})");
}

TEST(Parser, StatementForms) {
  struct Case {
    std::string_view in, want;
  };
  // Whether a sign is text or an arrow depends on its place: `a - b` and `a > b` stay one key, but
  // `<` after key text begins an arrow, so `a < b` and `a <b` both read as `a <- b`, and a leading
  // `<a` is text again. In a pattern an empty piece stands between neighbouring stars: `**` gives
  // [*,,*].
  for (const Case& c : std::initializer_list<Case>{
           {"a", "{u(a)}"},
           {"a.b.c: x", "{u(a).u(b).u(c) = u(x)}"},
           {"a {b}", "{u(a) = {u(b)}}"},
           {"a: b {c}", "{u(a) p=u(b) = {u(c)}}"},
           {"a -> b: x", "{(u(a) -> u(b)) = u(x)}"},
           {"a -> b -> c", "{(u(a) -> u(b), u(b) -> u(c))}"},
           {"(a -> b)[0].style.color: red", "{(u(a) -> u(b))[0].u(style).u(color) = u(red)}"},
           {"x.(a -> b)[*]", "{u(x).(u(a) -> u(b))[*]}"},
           {"x.(a -> b)[ * ]", "{u(x).(u(a) -> u(b))[*]}"},
           {"&a: b", "{&u(a) = u(b)}"},
           {"!&a: b", "{!&u(a) = u(b)}"},
           {"!a: b", "{u(!a) = u(b)}"},
           {"a - b", "{u(a - b)}"},
           {"a < b", "{(u(a) <- u(b))}"},
           {"a > b", "{u(a > b)}"},
           {"a <b", "{(u(a) <- u(b))}"},
           {"<a", "{u(<a)}"},
           {"a(b -> c)", "{(u(a(b) -> u(c)))}"},
           {"(b(c) -> d)", "{(u(b(c)) -> u(d))}"},
           {"a --\\\n  > b", "{(u(a) -> u(b))}"},
           {"a <-> b; (\"c\" *-* d)", "{(u(a) <-> u(b)); (dq(c) *-* u(d))}"},
           // Outside a group a star after key text is a glob, not an arrowhead.
           {"c *-* d", "{(u(c *)[c ,*] -* u(d))}"},
           {"a: b c \"d\"", "{u(a) = u(b c \"d\")}"},
           {"a: b # note", "{u(a) = u(b); #(note)}"},
           {"a*b: 1", "{u(a*b)[a,*,b] = num(1)}"},
           {"**: 1", "{u(**)[*,,*] = num(1)}"},
           {"***.x: 1", "{u(***)[*,,*,,*].u(x) = num(1)}"},
           {"a\\*b: 1", "{u(a*b) = num(1)}"},
           {"a$ {x}", "{u(a$) = {u(x)}}"},
       }) {
    SCOPED_TRACE(c.in);
    ParseOutput out = Parse(c.in);
    EXPECT_EQ(Describe(out.map), c.want);
    // A form counts as accepted just when it also raises no error; the tree alone could come from
    // recovery.
    EXPECT_EQ(Messages(out), std::vector<std::string>{});
  }
}

TEST(Parser, ValueForms) {
  struct Case {
    std::string_view in, want;
  };
  // A keyword matches in any letter case, but it must be the whole unquoted value: `true story` is
  // text, and so is the quoted "true". The same goes for numbers, where `1px` and `1.2.3` fall
  // back to text. In arrays a semicolon or a line end parts the elements and a comma does not, so
  // `[a, b]` has one element. Imports drop an unquoted .vela ending, as in `@x.vela.y`, but after
  // a quoted name it stays a path segment.
  for (const Case& c : std::initializer_list<Case>{
           {"null", "null"},
           {"NULL", "null"},
           {"Null", "null"},
           {"TRUE", "true"},
           {"false", "false"},
           {"suspend", "suspend"},
           {"Unsuspend", "unsuspend"},
           {"true story", "u(true story)"},
           {"1e3", "num(1e3)"},
           {"-2.5", "num(-2.5)"},
           {"0x10", "num(0x10)"},
           {"1/3", "num(1/3)"},
           {"1px", "u(1px)"},
           {"1.2.3", "u(1.2.3)"},
           {"1 2", "u(1 2)"},
           {"${x}", "u(${u(x)})"},
           {"a ${x} b", "u(a |${u(x)}| b)"},
           {"\"true\"", "dq(true)"},
           {"[1; 2; x]", "[num(1); num(2); u(x)]"},
           {"[a, b]", "[u(a, b)]"},
           {"[a\nb]", "[u(a); u(b)]"},
           {"[#c\nx]", "[#(c); u(x)]"},
           {"[a#b\n]", "[u(a); #(b)]"},
           {"#fff", "u(#fff)"},
           {"$ {x}", "u(${u(x)})"},
           {"@x", "@()u(x)"},
           {"@x.vela", "@()u(x)"},
           {"@../lib/x.vela", "@(../)u(lib/x)"},
           {"@x.vela.y", "@()u(x).u(y)"},
           {"@\"x\".vela", "@()dq(x).u(vela)"},
           {"[...@x; ...${y}]", "[...@()u(x); ...${u(y)}]"},
           {"a\\nb", "u(a\nb)"},
           {"\"a\\tb\\\"c\"", "dq(a\tb\"c)"},
           {"'it''s'", "sq(it's)"},
           {"'a\\'", "sq(a\\)"},
           {"|md # hi |", "block(,md,# hi)"},
           {"||go a|b ||", "block(|,go,a|b)"},
           {"|`md x | y`|", "block(`,md,x | y)"},
           {"|||go x || y|||", "block(||,go,x || y)"},
           {"|\n  a\n    b\n|", "block(,md,a\n  b)"},
           {"|\n\ta\n  b\n|", "block(,md,a\nb)"},
           {"|\nx\n  y\n|", "block(,md,x\n  y)"},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<velaast::NodePtr> value = ParseValue(c.in);
    // Must stop the test here on failure, because the next line reads the value out of the result.
    ASSERT_TRUE(value.ok()) << value.error().Message();
    EXPECT_EQ(Describe(*value), c.want);
  }
}

TEST(Parser, UnquotedStringsKeepTheirWrittenForm) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a\\nb", R"([{"string":"a\nb","raw_string":"a\\nb"}])"},
           {"a\\ ", R"([{"string":"a","raw_string":"a\\ "}])"},
           {"plain  ", R"([{"string":"plain","raw_string":"plain"}])"},
           {"a ${x} b",
            R"([{"string":"a ","raw_string":"a "},{"substitution":)"
            R"({"spread":false,"path":[{"unquoted_string":{"value":)"
            R"([{"string":"x","raw_string":"x"}]}}]}},{"string":" b","raw_string":" b"}])"},
       }) {
    SCOPED_TRACE(c.in);
    base::Result<velaast::NodePtr> value = ParseValue(c.in);
    ASSERT_TRUE(value.ok());
    // Ranges are switched off so that the expected JSON holds just the two text forms.
    std::string json = velaast::ToJson(*value, {.ranges = false});
    EXPECT_EQ(json, R"({"value":)" + std::string(c.want) + "}");
  }
  // A key: the dollar sign is text and the brace opens a map value.
  EXPECT_EQ(Describe(Parse("a ${x} b").map), "{u(a $) = {u(x)}}");
}

TEST(Parser, CommentsJoinConsecutiveLines) {
  // A blank line ends a comment, so four lines make two nodes. One space after the hash is
  // dropped, but a tab is kept, as the last line shows.
  EXPECT_EQ(Describe(Parse("# one\n# two\n\n# three\n#\tfour").map),
            "{#(one\ntwo); #(three\n\tfour)}");
  // Block comments lose their common indent, here two blanks, and a statement may follow the
  // closing quotes on the same line.
  EXPECT_EQ(Describe(Parse("\"\"\"\n  a\n    b\n\"\"\" x").map), "{\"\"\"(a\n  b); u(x)}");
}

TEST(Parser, BlockStringOnOpeningLineTrimsLikeFollowingLines) {
  // Nested one level deep: the first line gets a four-blank prefix.
  ParseOutput out = Parse("a: {\n  b: |md first\n    second\n  |\n}");
  // Both lines then share an indent of four and lose it. Without the prefix the first line would
  // have indent zero, nothing would be trimmed, and `second` would keep its four blanks.
  EXPECT_EQ(Describe(out.map), "{u(a) = {u(b) = block(,md,first\nsecond)}}");
}

TEST(Parser, ChainSharesTheMiddleKeyPath) {
  ParseOutput out = Parse("a -> b -> c");
  auto key = out.map->nodes[0].As<velaast::Key>();
  ASSERT_EQ(key->edges.size(), 2u);
  // Compares the handles, not the described text: b is a single node, the target of the first edge
  // and the source of the second, so a change made through one edge shows in the other.
  EXPECT_EQ(key->edges[0]->dst, key->edges[1]->src);
}

TEST(Parser, NodesOutliveTheirTree) {
  // Declared outside the inner block, so that the parse output and its map are gone before the key
  // path is read.
  velaast::Ptr<velaast::KeyPath> kept;
  {
    ParseOutput out = Parse("a.b: {c: d}");
    kept = out.map->nodes[0].As<velaast::Key>()->key;
  }
  EXPECT_EQ(Describe(kept), "u(a).u(b)");
  // A range copied from a node keeps its path after the whole tree is gone.
  velaast::Range range;
  {
    // Forty characters are more than common std::string implementations store inside the object,
    // so the path text has heap memory of its own, and a range that merely pointed into the tree
    // would show up here.
    std::string path(40, 'p');
    // The parse output is a temporary that dies at the end of this statement, so the copied range
    // must stand by itself from then on.
    range = ParseContext(nullptr, path, "a").map->nodes[0].Unbox()->range;
  }
  EXPECT_EQ(range.MarshalText(), std::string(40, 'p') + ",0:0:0-0:1:1");
}

// A hold on a parse's arena keeps its nodes when their handles go, as the IR
// compiler needs of the nodes it points at without counting; a handle taken
// back meanwhile keeps its node past the holds.
TEST(Parser, HeldArenaKeepsNodesUntilItsLastHoldAndHandlesTakenBackOutliveIt) {
  using velaast::internal::ArenaOf;
  using velaast::internal::HoldArena;
  using velaast::internal::ReleaseArenaHold;
  // The three statements play different parts: the first is left without handles, the second is
  // taken back before the holds end, and the third is edited while held.
  ParseOutput out = Parse("a.b: {c: d}\ne: f\ng: [1; h]");
  velaast::internal::NodeArena* arena = ArenaOf(out.map.get());
  ASSERT_NE(arena, nullptr);
  // A node made outside a parse belongs to no arena, so there is nothing to hold for it.
  EXPECT_EQ(ArenaOf(velaast::MakeNode<velaast::Null>().get()), nullptr);
  // Held twice, so that the first release below can show that one remaining hold is enough.
  HoldArena(arena);
  HoldArena(arena);
  // Plain pointers add nothing to the handle count. They are valid only while the arena is held or
  // some other handle keeps the node.
  velaast::Key* first = out.map->nodes[0].As<velaast::Key>().get();
  velaast::Key* second = out.map->nodes[1].As<velaast::Key>().get();
  velaast::Key* third = out.map->nodes[2].As<velaast::Key>().get();
  third->value = velaast::ValueBox();  // an edit: the array waits on its own
  out.map = nullptr;                   // every last handle goes
  // ShareNode makes a counted handle from the plain pointer. Here it is a temporary, so the node
  // loses its last handle again at the end of the line and must still be readable after the next
  // release.
  EXPECT_EQ(Describe(velaast::ShareNode(first)), "u(a).u(b) = {u(c) = u(d)}");
  // This handle is kept, which is what carries the second node past the final release.
  auto taken = velaast::ShareNode(second);
  ReleaseArenaHold(arena);
  EXPECT_EQ(Describe(velaast::ShareNode(first)), "u(a).u(b) = {u(c) = u(d)}");
  ReleaseArenaHold(arena);  // the waiting nodes without handles go now
  // From here on `first` and `third` must not be used; `taken` is the one handle left, and it
  // still reaches its whole subtree.
  EXPECT_EQ(Describe(taken), "u(e) = u(f)");
  // A node that stopped waiting waits again under a new hold.
  HoldArena(arena);
  // The new hold is in place before the last handle goes. In the other order the node would be
  // destroyed and `raw` would dangle.
  velaast::Key* raw = taken.get();
  taken = nullptr;
  EXPECT_EQ(Describe(velaast::ShareNode(raw)), "u(e) = u(f)");
  // With no handles left, this ends the life of the node behind `raw`.
  ReleaseArenaHold(arena);
}

// Last handles dropped on several threads while the last hold ends on
// another: each node is destroyed once (run under the sanitizers).
TEST(Parser, HandlesDroppedOnThreadsWhileTheLastHoldEndsAreSettledOnce) {
  // Gives each of the four threads 500 statements per round. Each round also drops ten more per
  // list beforehand, from none in round 0 to 90 in round 9, so the size subtraction below cannot
  // wrap around.
  constexpr int kStatements = 2000;
  constexpr int kThreads = 4;
  std::string text;
  for (int i = 0; i < kStatements; ++i) text += base::Sprintf("k%d: {v: %d}\n", i, i);
  for (int round = 0; round < 10; ++round) {
    ParseOutput out = Parse(text);
    ASSERT_FALSE(out.err);
    velaast::internal::NodeArena* arena = velaast::internal::ArenaOf(out.map.get());
    velaast::internal::HoldArena(arena);
    std::vector<std::vector<velaast::NodePtr>> handles(kThreads);
    for (size_t i = 0; i < out.map->nodes.size(); ++i) {
      // Dealt out in turn, so neighbouring nodes of the tree lose their handles on different
      // threads.
      handles[i % kThreads].push_back(out.map->nodes[i].Unbox());
    }
    // Some nodes already wait when the threads begin.
    for (auto& list : handles) list.resize(list.size() - static_cast<size_t>(round) * 10);
    // Must come before the threads start: while the map lived, it would hold on to its statements
    // and the threads would not be dropping last handles.
    out.map = nullptr;
    std::vector<std::thread> threads;
    for (auto& list : handles) {
      // Each thread works on a list of its own, so what the threads share is the nodes' arena and
      // not the vectors.
      threads.emplace_back([&list] {
        while (!list.empty()) list.pop_back();
      });
    }
    // Released between starting and joining, so that it can overlap with the threads' work. After
    // the joins there would be no race left to test.
    velaast::internal::ReleaseArenaHold(arena);
    // The threads refer to lists that are local to this round, so they have to end before the
    // round does.
    for (auto& t : threads) t.join();
  }
}

// Hands out its text in small chunks and parses another text inside its
// third read, while the outer parse is under way.
class NestingSource : public ByteSource {
 public:
  explicit NestingSource(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    // Runs on the thread of the outer parse, between two of its reads, so anything a parse keeps
    // per thread must be put back afterwards. Both trees are checked later for mixed-up nodes and
    // paths.
    if (++reads_ == 3) inner = ParseContext(nullptr, "inner.vela", "inner: x").map;
    // Once at_ reaches the end, copy returns 0, and a read of 0 bytes tells the parser that the
    // input is over.
    size_t n = text_.copy(buffer.data(), std::min<size_t>(buffer.size(), 1000), at_);
    at_ += n;
    return n;
  }
  velaast::Ptr<velaast::Map> inner;

 private:
  std::string text_;
  size_t at_ = 0;
  int reads_ = 0;
};

TEST(Parser, NodesFromEveryPartOfALargeTreeAreReleasedSafelyElsewhere) {
  // Enough statements for many blocks of node memory and a map whose list
  // is larger than any block page.
  constexpr int kStatements = 20000;
  std::string text;
  for (int i = 0; i < kStatements; ++i) text += base::Sprintf("k%d: v%d\n", i, i);
  // The source takes a copy, so `text` can still be searched below for the expected offsets.
  NestingSource source(text);
  std::vector<velaast::MapNodeBox> kept;
  {
    ParseOutput out = ParseContext(nullptr, "outer.vela", source);
    ASSERT_FALSE(out.err);
    ASSERT_EQ(out.map->nodes.size(), size_t{kStatements});
    // A step of 97 takes 207 nodes, from k0 to k19982, spread over the whole tree. The rest lose
    // their handles when the block ends.
    for (size_t i = 0; i < out.map->nodes.size(); i += 97) kept.push_back(out.map->nodes[i]);
  }
  // Also proves that the outer parse made at least three reads; with fewer, the nested parse would
  // not have run.
  ASSERT_NE(source.inner, nullptr);
  EXPECT_EQ(Describe(source.inner), "{u(inner) = u(x)}");
  EXPECT_EQ(source.inner->nodes[0].Unbox()->range.MarshalText(), "inner.vela,0:0:0-0:8:8");
  EXPECT_EQ(Describe(kept[1].As<velaast::Key>()), "u(k97) = u(v97)");
  // The statement `k97: v97` is 8 characters long, which gives the end column and the end offset.
  EXPECT_EQ(kept[1].Unbox()->range.MarshalText(),
            "outer.vela,97:0:" + std::to_string(text.find("k97:")) +
                "-97:8:" + std::to_string(text.find("k97:") + 8));
  // The last references go on another thread.
  std::thread([kept = std::move(kept), inner = std::move(source.inner)]() mutable {
    // The handles were moved into this thread, so clearing them here drops the last ones away from
    // the thread that parsed. The lambda is mutable because its captures are changed.
    kept.clear();
    inner.reset();
  }).join();
}

// Builds a string node by hand inside each read, as a reader's own code
// might while a parse is under way.
class BuildingSource : public ByteSource {
 public:
  explicit BuildingSource(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    // Made while the outer parse is creating nodes, yet it must not depend on that parse's memory,
    // since `built` is read after the tree is gone.
    auto node = velaast::MakeNode<velaast::UnquotedString>();
    // The number is taken before the push, so element i holds the text "built" followed by i; the
    // end of the test relies on this.
    node->value.push_back({.string = "built" + std::to_string(built.size())});
    built.push_back(node);
    // At most 100 bytes a read, so a text of 300 statements needs many reads and builds many nodes
    // in between.
    size_t n = text_.copy(buffer.data(), std::min<size_t>(buffer.size(), 100), at_);
    at_ += n;
    return n;
  }
  std::vector<velaast::Ptr<velaast::UnquotedString>> built;

 private:
  std::string text_;
  size_t at_ = 0;
};

TEST(Parser, TextsAndListsLiveWithTheTreeAndCopiesStandAlone) {
  // The escapes matter: the text of such a piece differs from the source, so it cannot simply be a
  // view of the input. `\z` reads as z.
  std::string text = "a.\\b: x ${y} \\z\n";
  for (int i = 0; i < 300; ++i) text += base::Sprintf("k%d: \"v${w} %d\" {s: [1; t]}\n", i, i);
  BuildingSource source(text);
  velaast::NodePtr copy;
  velaast::Ptr<velaast::DoubleQuotedString> kept;
  std::string want_copy;
  {
    ParseOutput out = ParseContext(nullptr, "f", source);
    ASSERT_FALSE(out.err);
    auto first = out.map->nodes[0].As<velaast::Key>();
    // Copies the second key segment alone, which is why "u(a)." is put back in front when the copy
    // is compared below.
    copy = velaast::CopyString(*first->key->path[1].Unbox());
    want_copy = Describe(first->key);
    // Statement 0 is the line starting with `a.`, so k0 is node 1 and node 299 is k298; hence the
    // 298 expected below. The string is the primary because a map follows it.
    kept = out.map->nodes[299].As<velaast::Key>()->primary.As<velaast::DoubleQuotedString>();
    EXPECT_EQ(Describe(first->value.Unbox()), "u(x |${u(y)}| z)");
  }
  // The tree is gone; the copy owns its texts, the kept node holds the
  // tree's memory, and nodes the reader built stay readable after that
  // memory is freed.
  EXPECT_EQ("u(a)." + Describe(copy), want_copy);
  EXPECT_EQ(Describe(kept), "dq(v|${u(w)}| 298)");
  kept.reset();  // the tree's memory goes with its last node
  ASSERT_GT(source.built.size(), 3u);
  for (size_t i = 0; i < source.built.size(); ++i) {
    EXPECT_EQ(*source.built[i]->value[0].string, "built" + std::to_string(i));
  }
}

TEST(Parser, LargeTreesParsedOneAfterAnotherReadRight) {
  // Each tree takes several of the largest memory blocks, which the next
  // parse reuses once the tree before it is gone.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    for (int i = 0; i < 30000; ++i) {
      // The round number is in each key and label, so a leftover from the tree before would show
      // in the text.
      text +=
          base::Sprintf("r%dk%d: \"label %d of round %d\" {shape: circle}\n", round, i, i, round);
    }
    // Lives inside the loop body, so this tree is destroyed before the next round begins.
    ParseOutput out = Parse(text);
    ASSERT_FALSE(out.err);
    ASSERT_EQ(out.map->nodes.size(), 30000u);
    // Samples nodes 0, 7919, 15838 and 23757, far enough apart to fall in different stretches of
    // memory.
    for (size_t i = 0; i < 30000; i += 7919) {
      EXPECT_EQ(Describe(out.map->nodes[i].As<velaast::Key>()),
                base::Sprintf("u(r%dk%d) p=dq(label %d of round %d) = {u(shape) = u(circle)}",
                              round, static_cast<int>(i), static_cast<int>(i), round));
    }
  }
}

TEST(Parser, NumbersWrittenAlikeShareTheirValue) {
  // Past the first few hundred distinct texts, numbers get values of their
  // own; every value stays right.
  std::string text = "a: 2\nb: 2\nc: 2.0\nd: 3\n";
  for (int i = 0; i < 400; ++i) text += base::Sprintf("n%d: %d\nm%d: %d\n", i, i, i, i);
  ParseOutput out = Parse(text);
  ASSERT_FALSE(out.err);
  auto number = [&](size_t i) {
    return out.map->nodes[i].As<velaast::Key>()->value.As<velaast::Number>();
  };
  // Compares handles: the same text gives one shared value object. The later check on 2.0 compares
  // what the handles point at, which is equal although the objects differ.
  EXPECT_EQ(number(0)->value, number(1)->value);
  EXPECT_NE(number(0)->value, number(2)->value);
  EXPECT_EQ(*number(0)->value, *number(2)->value);
  EXPECT_EQ(number(2)->raw, "2.0");
  EXPECT_EQ(number(3)->value->String(), "3");
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    // Four statements come first and each i adds two more, so i = 0 sits at nodes 4 and 5, and i =
    // 399 at 802 and 803.
    size_t at = 4 + 2 * static_cast<size_t>(i);
    ASSERT_EQ(number(at)->value->String(), std::to_string(i));
    ASSERT_EQ(number(at + 1)->value->String(), std::to_string(i));
    EXPECT_EQ(number(at + 1)->raw, std::to_string(i));
  }
}

TEST(Parser, RangesFollowTheSource) {
  ParseOutput out = ParseContext(nullptr, "f", "a: {\n  b -> c: x\n}\n");
  EXPECT_EQ(out.map->range.MarshalText(), "f,0:0:0-3:0:19");
  auto a = out.map->nodes[0].As<velaast::Key>();
  EXPECT_EQ(a->range.MarshalText(), "f,0:0:0-2:1:18");
  auto inner = a->value.As<velaast::Map>();
  EXPECT_EQ(inner->range.MarshalText(), "f,0:3:3-2:1:18");
  auto edge_key = inner->nodes[0].As<velaast::Key>();
  EXPECT_EQ(edge_key->edges[0]->range.MarshalText(), "f,1:2:7-1:8:13");
  EXPECT_EQ(edge_key->value.Unbox()->range.MarshalText(), "f,1:10:15-1:11:16");
  // Empty input still gives a map, with an empty range at the start.
  EXPECT_EQ(Parse("").map->range.MarshalText(), ",0:0:0-0:0:0");
}

// A parsed node reads its range from its parse's lines: after blank lines,
// inside block texts and on the last line alike; a range that code changes
// is the node's own and leaves its neighbours be.
TEST(Parser, ParsedRangesReadBackAndChangeOnTheirOwn) {
  std::string text = "a: x\n\n\n# note\nb: |md\n  t\n|\n\n  c: 'y'";
  ParseOutput out = ParseContext(nullptr, "p.vela", text);
  ASSERT_FALSE(out.err);
  std::vector<std::string> ranges;
  // The callback returns true to go on into the children. The list below shows the order: a parent
  // first, then its key path, then its value.
  velaast::Walk(out.map, [&](const velaast::NodePtr& node) {
    ranges.push_back(velaast::Type(*node) + " " + node->range.MarshalText());
    return true;
  });
  EXPECT_EQ(ranges, (std::vector<std::string>{
                        "map p.vela,0:0:0-8:8:36",
                        "map key p.vela,0:0:0-0:4:4",
                        "key path p.vela,0:0:0-0:1:1",
                        "unquoted string p.vela,0:0:0-0:1:1",
                        "unquoted string p.vela,0:3:3-0:4:4",
                        "comment p.vela,3:0:7-3:6:13",
                        "map key p.vela,4:0:14-6:1:26",
                        "key path p.vela,4:0:14-4:1:15",
                        "unquoted string p.vela,4:0:14-4:1:15",
                        "md block string p.vela,4:3:17-6:1:26",
                        "map key p.vela,8:2:30-8:8:36",
                        "key path p.vela,8:2:30-8:3:31",
                        "unquoted string p.vela,8:2:30-8:3:31",
                        "single quoted string p.vela,8:5:33-8:8:36",
                    }));
  // Comments are statements of the map as well, so b is node 2 and c is node 3.
  auto b = out.map->nodes[2].As<velaast::Key>();
  // Changes one field through the node; path and end must still read as parsed.
  b->range.start = velaast::Position{9, 9, 9};
  // Here just the path changes. The key path's own positions stay, and so does the path of the key
  // around it.
  b->key->range.path = velaast::SourcePath("q.vela");
  EXPECT_EQ(b->range.MarshalText(), "p.vela,9:9:9-6:1:26");
  EXPECT_EQ(b->key->range.MarshalText(), "q.vela,4:0:14-4:1:15");
  EXPECT_EQ(out.map->nodes[0].Unbox()->range.MarshalText(), "p.vela,0:0:0-0:4:4");
  velaast::Range whole = b->value.Unbox()->range;
  // A range built by hand equals one read back from the parse, so callers need not care where a
  // range came from.
  EXPECT_EQ(whole, (velaast::Range{"p.vela", {4, 3, 17}, {6, 1, 26}}));
  // A node taken out of the tree keeps the parse's lines.
  velaast::NodePtr kept = out.map->nodes[3].As<velaast::Key>()->value.Unbox();
  // Drops the tree, and `kept` is then the last thing that holds on to the line data.
  out = ParseOutput();
  EXPECT_EQ(kept->range.MarshalText(), "p.vela,8:5:33-8:8:36");
  // String gives the start alone and counts from 1, so 8:5 becomes 9:6.
  EXPECT_EQ(kept->range.String(), "p.vela:9:6");
}

// Wraps x in `depth` brackets that are all closed again. With arrays set, maps and arrays take
// turns: depth 3 gives `a: {a: [{a: x}]}`. The closing loop runs backwards so that each bracket
// meets its own kind.
std::string Nested(int depth, bool arrays) {
  std::string text = "a: ";
  for (int i = 0; i < depth; ++i) text += arrays ? (i % 2 ? "[" : "{a: ") : "{a: ";
  text += "x";
  for (int i = depth - 1; i >= 0; --i) text += arrays ? (i % 2 ? "]" : "}") : "}";
  return text;
}

TEST(Parser, NestingLimitGivesExactlyOneError) {
  for (bool arrays : {false, true}) {
    SCOPED_TRACE(arrays);
    // The limit itself is still allowed; one level more is the first failure.
    EXPECT_EQ(Messages(Parse(Nested(kMaxNesting, arrays))), std::vector<std::string>{});
    ParseOutput out = Parse(Nested(kMaxNesting + 1, arrays));
    std::vector<std::string> messages = Messages(out);
    ASSERT_EQ(messages.size(), 1u);
    // The 129th opening bracket.
    std::string text = Nested(kMaxNesting + 1, arrays);
    // Finds the offset of the first bracket past the limit. The break comes before the increment,
    // so `at` stays on that bracket, and the message's column is at + 1.
    size_t at = 0;
    for (int opened = 0; at < text.size(); ++at) {
      if ((text[at] == '{' || text[at] == '[') && ++opened == kMaxNesting + 1) break;
    }
    EXPECT_EQ(messages[0],
              "1:" + std::to_string(at + 1) + ": maximum nesting depth of 128 exceeded");
  }
  // Deep input far past the limit unwinds without further errors.
  EXPECT_EQ(Messages(Parse(std::string(100000, '['))).size(), 1u);
}

TEST(Parser, ErrorCountIsCappedAndReadingStops) {
  // Every line is an error; the parse keeps the first kMaxErrors, adds one
  // entry saying it stopped, and reads no further.
  std::string text;
  // Far more lines than the cap, and each is exactly one error, so error n stands on line n.
  for (int i = 0; i < 200000; ++i) text += "}\n";
  ParseOutput out = Parse(text);
  std::vector<std::string> messages = Messages(out);
  ASSERT_EQ(messages.size(), kMaxErrors + 1);
  EXPECT_EQ(messages[0], "1:1: unexpected map termination character } in file map");
  // The closing entry stands where error 1001 would have been, so it also shows where reading
  // ended.
  EXPECT_EQ(messages.back(), "1001:1: too many errors (more than 1000); stopped reading");
  // Exactly at the cap nothing is added.
  std::string at_cap;
  for (size_t i = 0; i < kMaxErrors; ++i) at_cap += "}\n";
  messages = Messages(Parse(at_cap));
  // The extra entry is caused by an error beyond the cap, not by reaching it.
  ASSERT_EQ(messages.size(), kMaxErrors);
  EXPECT_EQ(messages.back().find("too many"), std::string::npos);
}

TEST(Parser, Utf16InputGivesTheSameTreeWithUtf16Columns) {
  std::string utf8 = "caf\xC3\xA9 -> \xF0\x9F\x98\x80 x: y";
  // The same characters as the UTF-8 text. In UTF-16 the é is one unit and the emoji is a
  // surrogate pair, two units.
  std::u16string wide = u"caf\u00E9 -> \U0001F600 x: y";
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : wide) {
    // Low byte first, to agree with the mark FF FE, which announces little-endian input.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  ParseOutput a = Parse(utf8);
  ParseOutput b = Parse(bytes);
  EXPECT_FALSE(a.err);
  EXPECT_FALSE(b.err);
  EXPECT_EQ(velaast::ToJson(a.map, {.ranges = false}), velaast::ToJson(b.map, {.ranges = false}));
  auto edge = b.map->nodes[0].As<velaast::Key>()->edges[0];
  // "café" is 4 units; the emoji 2 units.
  EXPECT_EQ(edge->src->range.MarshalText(), ",0:0:0-0:4:4");
  // The path `😀 x` is 4 units, from 8 to 12. In bytes it is 6, and the é before it adds one more,
  // so the UTF-8 range checked below runs from 9 to 15. The byte order mark is not counted.
  EXPECT_EQ(edge->dst->range.MarshalText(), ",0:8:8-0:12:12");
  auto utf8_edge = a.map->nodes[0].As<velaast::Key>()->edges[0];
  EXPECT_EQ(utf8_edge->dst->range.MarshalText(), ",0:9:9-0:15:15");
}

TEST(Parser, Utf16PositionsOptionAndByteOrderMarks) {
  ParseOutput forced =
      ParseContext(nullptr, "", "\xC3\xA9: x", ParseOptions{.utf16_positions = true});
  // The é counts as one unit, so x is in column 3; counted in bytes it would be 4.
  EXPECT_EQ(forced.map->nodes[0].As<velaast::Key>()->value.Unbox()->range.Start().column, 3);
  // A UTF-8 mark is part of the first key.
  ParseOutput marked = Parse(
      "\xEF\xBB\xBF"
      "a");
  EXPECT_EQ(Describe(marked.map),
            "{u(\xEF\xBB\xBF"
            "a)}");
  // Invalid bytes read as U+FFFD.
  EXPECT_EQ(Describe(Parse("a\xFF").map), "{u(a\xEF\xBF\xBD)}");
}

// The first character of a statement is read, then handed back to the key
// reader: the replayed character must be the same one, whatever its width in
// the source (an invalid byte and a written U+FFFD both read as U+FFFD but
// take 1 and 3 bytes).
TEST(Parser, HandedBackCharactersReadAgainWhole) {
  struct Case {
    std::string in, want_tree, want_value_range;
  };
  // Positions count U+FFFD as 3 bytes even where the source has one invalid byte. In the first
  // case that is 3 + 1 for the key, then the colon and a blank, so the value starts at 6, just as
  // in the second case. The literals are split because a hex escape takes in the hex digits after
  // it, and `a` is one.
  for (const Case& c : std::initializer_list<Case>{
           {"\xFF"
            "a: x",
            "{u(\xEF\xBF\xBD"
            "a) = u(x)}",
            ",0:6:6-0:7:7"},
           {"\xEF\xBF\xBD"
            "a: x",
            "{u(\xEF\xBF\xBD"
            "a) = u(x)}",
            ",0:6:6-0:7:7"},
           {"\xC3\xA9\xFF: x", "{u(\xC3\xA9\xEF\xBF\xBD) = u(x)}", ",0:7:7-0:8:8"},
           {"\xF0\x9F\x98\x80: {\xFF}", "{u(\xF0\x9F\x98\x80) = {u(\xEF\xBF\xBD)}}",
            ",0:6:6-0:11:11"},
       }) {
    SCOPED_TRACE(c.in);
    ParseOutput out = Parse(c.in);
    EXPECT_FALSE(out.err);
    EXPECT_EQ(Describe(out.map), c.want_tree);
    EXPECT_EQ(out.map->nodes[0].As<velaast::Key>()->value.Unbox()->range.MarshalText(),
              c.want_value_range);
  }
}

TEST(Parser, CancelledContextStopsAtTheFirstRead) {
  base::Error cancelled = base::Error::New("context canceled");
  int polls = 0;
  // The comma expression counts the poll and then returns the same error each time.
  ParseOutput out = ParseContext([&] { return ++polls, cancelled; }, "", "a: b\nc: d");
  // The caller gets its own error back, not a parse error wrapped around it.
  EXPECT_TRUE(out.err.SameAs(cancelled));
  EXPECT_EQ(Describe(out.map), "{}");
  // One poll means that the parser does not ask again after a refusal.
  EXPECT_EQ(polls, 1);

  // Polled on the first read and every 256th after it.
  polls = 0;
  // The text has 1003 characters, so reads 1, 257, 513 and 769 poll: at least four times. The
  // upper bound leaves room for characters that are handed back and read again.
  std::string text = "a: " + std::string(1000, 'x');
  ParseOutput fine = ParseContext([&] { return ++polls, base::Error(); }, "", text);
  EXPECT_FALSE(fine.err);
  EXPECT_GE(polls, 4);
  EXPECT_LE(polls, 10);
}

TEST(Parser, TakesACancellationContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The same context is used before and after cancel, so the failure below can come from nothing
  // but the cancellation.
  EXPECT_FALSE(ParseContext(ctx, "", "a: b").err);
  cancel();
  ParseOutput out = ParseContext(ctx, "", "a: b");
  EXPECT_TRUE(base::Is(out.err, base::ErrCanceled));
  EXPECT_EQ(Describe(out.map), "{}");
}

TEST(Parser, CallersCollectorIsReportedEvenForValidInput) {
  auto collector = std::make_shared<ParseError>();
  // Puts in an error before parsing, as if an earlier file had failed.
  collector->errors.push_back({{}, "earlier: problem"});
  ParseOutput out = ParseContext(nullptr, "", "a: b", ParseOptions{.collector = collector});
  EXPECT_EQ(CollectorOf(out.err), collector);
  EXPECT_EQ(out.err.Message(), "earlier: problem");
  // A second parse adds to the same collector, so errors of several inputs pile up: one from
  // before and one for the open brace.
  ParseContext(nullptr, "", "a: {", ParseOptions{.collector = collector});
  EXPECT_EQ(collector->errors.size(), 2u);
  // A null collector counts as one without errors.
  EXPECT_TRUE(Empty(nullptr));
}

class FailingSource : public ByteSource {
 public:
  base::Result<size_t> Read(std::span<char> buffer) override {
    // The first call delivers text and the later ones fail, so the error arrives in the middle of
    // an input.
    if (calls_++ > 0) return base::Error::New("disk gone");
    std::string_view text = "a: b\nc";
    text.copy(buffer.data(), text.size());
    return text.size();
  }

 private:
  int calls_ = 0;
};

TEST(Parser, FailingStreamGivesOneIoError) {
  FailingSource source;
  ParseOutput out = ParseContext(nullptr, "f.vela", source);
  EXPECT_EQ(Messages(out), std::vector<std::string>{"io error: disk gone"});
  EXPECT_EQ(CollectorOf(out.err)->errors[0].range.MarshalText(), "f.vela,1:1:6-1:1:6");
  // What was read before the failure is kept, including c, which had no line end yet.
  EXPECT_EQ(Describe(out.map), "{u(a) = u(b); u(c)}");
}

// One statement, then blank space without end.
class EndlessSpaceSource : public ByteSource {
 public:
  base::Result<size_t> Read(std::span<char> buffer) override {
    std::fill(buffer.begin(), buffer.end(), ' ');
    // Writes the statement over the first five blanks of the first buffer.
    if (first_) std::string_view("x: 1\n").copy(buffer.data(), 5);
    first_ = false;
    // Does not report an end of input, so the parse can finish only because of the size limit.
    return buffer.size();
  }

 private:
  bool first_ = true;
};

// Has a suite name of its own, so a gtest filter can leave it out; it reads about a gigabyte.
TEST(ParserSlow, InputPastTheSizeLimitIsLeftUnreadWithOneError) {
  EndlessSpaceSource source;
  ParseOutput out = ParseContext(nullptr, "big.vela", source);
  std::string at = base::Sprintf("big.vela:2:%d", kMaxInputBytes - 5 + 1);
  EXPECT_EQ(Messages(out),
            std::vector<std::string>{at + ": file is larger than the limit of 1073741823 bytes; "
                                          "the rest is not read"});
  EXPECT_EQ(Describe(out.map), "{u(x) = num(1)}");
}

TEST(Parser, TextEntryPoints) {
  base::Result<velaast::Ptr<velaast::KeyPath>> key = ParseKey(" a . b ");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(Describe(*key), "u(a).u(b)");

  base::Result<velaast::Ptr<velaast::KeyPath>> bad = ParseKey("a;");
  ASSERT_FALSE(bad.ok());
  // The input is quoted in front, and the position after it counts within that text alone.
  EXPECT_EQ(bad.error().Message(), "failed to parse key \"a;\": 1:2: unexpected ';' after key");
  // The added words wrap the parse error, and it can still be recognised by its kind.
  EXPECT_TRUE(base::Is(bad.error(), ErrParse));
  EXPECT_EQ(ParseKey("").error().Message(), "empty key: \"\"");

  EXPECT_EQ(Describe(*ParseMapKey("a -> b: c")), "(u(a) -> u(b)) = u(c)");
  EXPECT_EQ(ParseMapKey("a: {").error().Message(),
            "failed to parse map key \"a: {\": 1:4: maps must be terminated with }");
  // Blanks alone count as empty, and the message shows them as given.
  EXPECT_EQ(ParseMapKey("  ").error().Message(), "empty map key: \"  \"");
  EXPECT_EQ(Describe(*ParseValue(" true ")), "true");
  EXPECT_EQ(ParseValue("x }").error().Message(),
            "failed to parse value \"x }\": 1:3: unexpected '}' after value");
  EXPECT_EQ(ParseValue("").error().Message(), "empty value: \"\"");
}

TEST(Parser, Errorf) {
  auto node = velaast::MakeNode<velaast::Null>();
  node->range = velaast::Range{"x.vela", {2, 4, 20}, {2, 8, 24}};
  velaast::Error e = Errorf(*node, "bad %s near %d", "thing", 3);
  EXPECT_EQ(e.message, "x.vela:3:5: bad thing near 3");
  EXPECT_EQ(e.range, node->range);
}

TEST(BlockText, TrimHelpers) {
  using internal::SplitLeadingIndent;
  using internal::TrimCommonIndent;
  using internal::TrimSpaceAfterLastNewline;
  EXPECT_EQ(TrimSpaceAfterLastNewline("a  \nb  "), "a  \nb");
  // When nothing but blanks follows the last newline, the newline goes too; blanks before it stay.
  EXPECT_EQ(TrimSpaceAfterLastNewline("a  \n   "), "a  ");
  EXPECT_EQ(TrimSpaceAfterLastNewline("ab \t"), "ab");
  EXPECT_EQ(TrimCommonIndent("  a\n    b"), "a\n  b");
  EXPECT_EQ(TrimCommonIndent("a\n  b"), "a\n  b");
  // A line of blanks becomes empty and does not leave its third blank behind.
  EXPECT_EQ(TrimCommonIndent("  a\n   \n  b"), "a\n\nb");
  EXPECT_EQ(TrimCommonIndent("\ta\n  b"), "a\nb");
  // A tab counts as two blanks. With a limit of 1, one is taken and the other stays in front of x.
  EXPECT_EQ(SplitLeadingIndent("\tx", 1), (std::pair<int, std::string>{1, " x"}));
  // A limit of -1 takes the whole indent.
  EXPECT_EQ(SplitLeadingIndent("   ", -1), (std::pair<int, std::string>{3, ""}));
}

}  // namespace
}  // namespace vela::velaparser
