// A board sharing its base's fields is charged for each shared content
// before the content is counted; whatever the limit, the compilation answers
// as it does when each content is counted where it is first charged.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vela/velair/internal.h"
#include "vela/velair/tests/bench_texts.h"
#include "vela/velair/tests/describe.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

using testing::DescribeSharedBoards;

// The budget used by `text` with room for everything.
int64_t UsedWithRoom(const velaast::Ptr<velaast::Map>& ast) {
  CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  CompileResult out = Compile(ast, options);
  EXPECT_NE(out.root, nullptr) << out.err.Message();
  return out.root == nullptr ? 0 : out.root->variable_expansion()->used;
}

// Every limit from one unit to one past what `text` uses gives the answer
// of counts taken when charged; returns the located errors met on the way.
std::set<std::string> ExpectSameAtEveryLimit(const std::string& text) {
  auto parsed = velaparser::ParseContext(base::Context(), "x.vela", text);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  std::set<std::string> located;
  const int64_t used = UsedWithRoom(parsed.map);
  for (int64_t limit = 1; limit <= used + 1; ++limit) {
    SCOPED_TRACE(limit);
    CompileOptions options;
    options.max_variable_expansion = limit;
    options.return_ir_on_errors = true;
    CompileResult later = Compile(parsed.map, options);
    CompileResult at_once = internal::CompileCountingContentsAtOnce(parsed.map, options);
    EXPECT_EQ(DescribeSharedBoards(later), DescribeSharedBoards(at_once));
    EXPECT_EQ(later.root != nullptr, limit >= used);
    if (later.errors != nullptr) {
      for (const auto& e : later.errors->errors) located.insert(e.message);
    }
  }
  return located;
}

// The charge for the first step's copy of the root, where the root's
// contents are counted later, runs out at the first step, at the second
// (which shares the first step's shells), and in the substitution pass.
TEST(VelaIrContentCounts, StepsRunOutWhereCountsTakenAtOnceDo) {
  const std::string text =
      "vars: {b: {style.stroke: red}; c: blue}\n"
      "x: {a: A {...${b}; style.fill: ${c}}; d: 2}\n"
      "y: {e: {...${b}}}\n"
      "x.a -> y.e: link\n"
      "steps: {\n"
      "  s0: {x.a.style.fill: green}\n"
      "  s1: {y.k: 1}\n"
      "  s2: {z: 1}\n"
      "}\n";
  std::set<std::string> located = ExpectSameAtEveryLimit(text);
  const std::string tail = ": variable substitution expansion exceeds limit of ";
  auto met_at = [&](const std::string& at) {
    for (const std::string& m : located) {
      if (m.rfind("x.vela:" + at + tail, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(met_at("6:3")) << "first step";
  EXPECT_TRUE(met_at("7:3")) << "second step";
}

// Contents that change or are read before the pass reaches them: the base
// changing after its steps opened, a whole copy of a step board, globs
// (whose pass reads no record of its changes), unreferenced fields dropped
// before the pass, nested boards, and the variables of a step.
TEST(VelaIrContentCounts, ContentsReadBeforeThePassGiveTheSameAnswers) {
  const char* const texts[] = {
      "x: {a: 1; b: {c: 2}}\ny: {d}\nsteps: {s0: {x.q: 1}; s1: {y.r: 2}}\nx.a: late\ny: null\n",
      "a: {b; c}\nsteps: {s1: {x}; s2: {y}}\nvars: {v: {steps: {k: {m}}}}\na.d: 2\n"
      "scenarios: {sc: {q; steps: {t1: {w}}}}\n",
      "vars: {c: 1}\nx: {a: ${c}}\ny: {b}\n*.g: 3\nsteps: {s0: {x.q: 1}; s1: {y.r: 2}}\n",
      "x: {a -> b}\ny: {c}\nsteps: {s0: {q}; s1: {y.c.d: 1}}\n",
      "x: {a: 1}\nscenarios: {p: {x.b: 2; steps: {t: {x.c: 3}; u: {y}}}; q: {z}}\n",
      "vars: {c: 1}\nx: {k: ${c}}\nsteps: {s0: {vars.c: 2}; s1: {x.m: ${c}}; s2: {w}}\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ExpectSameAtEveryLimit(text);
  }
}

// Contents the pass changes below the maps it has walked so far: spreads
// and substitutions merged into maps it has not entered yet, variables of
// a content resolved before the walk reaches them, edges with maps, spreads
// of variables that spread others. At every limit the answer is that of
// counts taken when charged, and with room each content is counted where
// the pass reaches it.
TEST(VelaIrContentCounts, ContentsChangedAheadOfTheWalkAreCountedAsTheyStood) {
  struct Case {
    const char* text;
    size_t counted_in_pass;
  };
  const Case cases[] = {
      {"vars: {b: {p: {q: red; r: {s: 3}}}}\n"
       "x: {a: {...${b}; p.t: blue; p.r.u: red}; d: {e: {f: 1}}}\n"
       "steps: {s0: {x.a.p.t: green}; s1: {q}}\n",
       2},
      {"vars: {m: {k: {j: 1}}}\nx: ${m}\nx: {k: {i: 2}; l: 3}\n"
       "y: {...${m}; k.h: 4}\nsteps: {s0: {x.n: 1}; s1: {y.o: 2}}\n",
       3},
      {"x: {a: ${v}; vars: {v: ${w}; w: {q: 1}; u: ${w.q}}; b: {c: ${u}}}\n"
       "steps: {s0: {x.e: 1}; s1: {z}}\n",
       2},
      {"vars: {c: red; m: {k: 1}}\nx: {a -> b: {style.stroke: ${c}}; b -> a: ${m}; a: {n: 1}}\n"
       "steps: {s0: {x.a.n: 2}; s1: {y}}\n",
       2},
      {"vars: {a: {k: 1}; b: {...${a}; j: {i: 2}}}\n"
       "x: {y: {...${b}; j.h: 3}; p -> q: {...${a}}}\n"
       "steps: {s0: {x.y.j.g: 1}; s1: {z}}\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectSameAtEveryLimit(c.text);
    auto parsed = velaparser::ParseContext(base::Context(), "x.vela", c.text);
    internal::SharingCounts counts;
    CompileResult out = internal::CompileCountingSharing(parsed.map, CompileOptions{}, counts);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    EXPECT_EQ(counts.contents_counted_in_pass, c.counted_in_pass);
  }
}

// The benchmark's diagram takes each of the root's contents where the pass
// reaches it, and compiles once; at one unit below what it uses, the count
// taken later passes the limit, and it compiles again to the same answer.
TEST(VelaIrContentCounts, ContentsAreCountedInThePassAndAnOverrunCompilesAgain) {
  auto parsed =
      velaparser::ParseContext(base::Context(), "bench.vela", testing::GenerateIrBenchText(40, 3));
  ASSERT_FALSE(parsed.err) << parsed.err.Message();
  const int64_t used = UsedWithRoom(parsed.map);
  struct Case {
    int64_t limit;
    bool compiled_again;
  };
  const Case cases[] = {{int64_t{1} << 40, false}, {used, false}, {used - 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    CompileOptions options;
    options.max_variable_expansion = c.limit;
    internal::SharingCounts counts;
    CompileResult out = internal::CompileCountingSharing(parsed.map, options, counts);
    EXPECT_EQ(counts.compiled_again, c.compiled_again);
    EXPECT_EQ(DescribeSharedBoards(out),
              DescribeSharedBoards(internal::CompileCountingContentsAtOnce(parsed.map, options)));
    if (!c.compiled_again) {
      // The root's four containers, and the first container of the first
      // two steps (each changes it, and the next step shares it), each
      // counted as the pass reached it.
      EXPECT_EQ(counts.contents_counted_in_pass, 6u);
      ASSERT_NE(out.root, nullptr) << out.err.Message();
      EXPECT_EQ(out.root->variable_expansion()->used, used);
    } else {
      EXPECT_EQ(out.root, nullptr);
    }
  }
}

}  // namespace
}  // namespace vela::velair
