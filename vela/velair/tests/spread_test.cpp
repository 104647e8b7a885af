/*
 * Runs short Vela sources through the parser and Compile and compares the printed root map, or the
 * error text, with an exact expected string. Each test but the last is a table of cases: a loop
 * compiles each source on its own, so no state passes between cases, and the case name is printed
 * with a failure. The tables cover where a spread stands among its neighbours, what nulls, arrays,
 * edges and globs do around it, and which position an error names. The last test builds its source
 * in a loop to run into the expansion limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// Folds both outcomes into one string, so a table can hold expected maps and expected errors in
// the same column: a null root gives "ERR " and the message, anything else the printed map. The
// parse check does not stop the test, so after a syntax error the compile still runs and the case
// fails with both texts.
std::string CompileSpreadTest(const std::string& src) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult out = Compile(parsed.map, {});
  if (out.root != nullptr) return out.root->String();
  return "ERR " + out.err.Message();
}

// Statements act in written order, with the spread standing as one of them. With m: {a; b},
// `...${m}; a: null` leaves b, while `a: null; ...${m}` leaves a and b because the spread declares
// a again. A null inside the spread variable works the same way from the spread's place: `b: 1; c:
// 2; ...${t}` loses b, but a b: 3 written after the spread survives.
TEST(VelaIrSpread, DeletionsAndTemplateNullsActAtTheSpreadsPosition) {
  struct {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"field deleted after the spread", "vars: {m: {a; b}}\nx: {...${m}; a: null}\n",
       "vars: {\n  m: {\n    a\n    b\n  }\n}\nx: {\n  b\n}\n"},
      {"nested field deleted after the spread", "vars: {m: {c: {d; e}}}\nx: {...${m}; c.d: null}\n",
       "vars: {\n  m: {\n    c: {\n      d\n      e\n    }\n  }\n}\nx: {\n  c: {\n    e\n  }\n}\n"},
      {"deleted field takes its edges along", "vars: {m: {a -> b}}\nx: {...${m}; a: null}\n",
       "vars: {\n  m: {\n    a\n    b\n    a -> b\n  }\n}\nx: {\n  b\n}\n"},
      {"edge deleted after the spread", "vars: {m: {a -> b}}\nx: {...${m}; (a -> b)[0]: null}\n",
       "vars: {\n  m: {\n    a\n    b\n    a -> b\n  }\n}\nx: {\n  a\n  b\n}\n"},
      {"deletion before the spread is overridden", "vars: {m: {a; b}}\nx: {a: null; ...${m}}\n",
       "vars: {\n  m: {\n    a\n    b\n  }\n}\nx: {\n  a\n  b\n}\n"},
      {"template null removes what came before", "vars: {t: {b: null}}\nz: {b: 1; c: 2; ...${t}}\n",
       "vars: {\n  t: {\n    b: null\n  }\n}\nz: {\n  c: 2\n}\n"},
      {"template null keeps what comes after", "vars: {t: {b: null}}\nw: {...${t}; b: 3}\n",
       "vars: {\n  t: {\n    b: null\n  }\n}\nw: {\n  b: 3\n}\n"},
      {"template null keeps only what comes after",
       "vars: {t: {a: null}}\nx: {a: 1; ...${t}; a.b: 2}\n",
       "vars: {\n  t: {\n    a: null\n  }\n}\nx: {\n  a: {\n    b: 2\n  }\n}\n"},
      {"template null before the spread's place keeps it",
       "vars: {t: {a: null; b}}\nx: {a; ...${t}; c}\n",
       "vars: {\n  t: {\n    a: null\n    b\n  }\n}\nx: {\n  b\n  c\n}\n"},
  };
  // The whole output is compared, vars included, so a deletion in x that reached back into the
  // variable would fail here too. A null held by a variable is still printed there, as `b: null`.
  for (const auto& c : cases) {
    EXPECT_EQ(CompileSpreadTest(c.src), c.want) << c.name;
  }
}

// A template null that leaves a field what the target declared after the
// spread also takes the edges the field's statements made before it, and
// the field then stands where its first later statement is.
TEST(VelaIrSpread, TemplateNullKeepsOnlyTheLaterFieldInItsLaterPlace) {
  // In the first case `a -> b` creates a and b, and the null from t then removes a together with
  // the edge. b stays, and `a.k: 1` makes a anew, so a is now printed behind b.
  struct {
    const char* name;
    const char* src;
    const char* want;  // the text from field x on
  } cases[] = {
      {"an edge made before the spread goes",
       "vars: {t: {a: null}}\nx: {a -> b; ...${t}; a.k: 1}\n",
       "x: {\n  b\n  a: {\n    k: 1\n  }\n}\n"},
      {"an edge made after the spread stays",
       "vars: {t: {a: null}}\nx: {a -> b; c; ...${t}; a.k: 1; a -> c}\n",
       "x: {\n  b\n  c\n  a: {\n    k: 1\n  }\n  a -> c\n}\n"},
      {"the same ends joined again after the spread",
       "vars: {t: {a: null}}\nx: {a -> b: {style.fill: red}; ...${t}; a -> b}\n",
       "x: {\n  b\n  a\n  a -> b\n}\n"},
      {"an edge of an enclosing map goes", "vars: {t: {a: null}}\nx.a -> y\nx: {...${t}; a.k: 1}\n",
       "x: {\n  a: {\n    k: 1\n  }\n}\ny\n"},
      {"the field moves after what was declared before its later statement",
       "vars: {t: {a: null}}\nx: {a: 1; c; ...${t}; d; a.k: 1}\n",
       "x: {\n  c\n  d\n  a: {\n    k: 1\n  }\n}\n"},
      {"its children keep the order of their later statements",
       "vars: {t: {a: null}}\nx: {a: {p; q}; ...${t}; a.p2; a.q.r: 1}\n",
       "x: {\n  a: {\n    p2\n    q: {\n      r: 1\n    }\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    std::string got = CompileSpreadTest(c.src);
    // Lines inside vars are indented, so a newline directly followed by x can only be a top-level
    // entry. The first match is taken so that everything printed after x is compared as well, such
    // as the y of the enclosing-map case or an edge that should be gone. An error has no such line
    // and is compared whole.
    size_t at = got.find("\nx");
    EXPECT_EQ(at == std::string::npos ? got : got.substr(at + 1), c.want) << c.name;
  }
}

// Once f holds an array, a later `f: {x: 1}` replaces it with a map, but `f.x: 1` tries to reach
// into the array and fails at 3:1, where that statement starts. The access works again if a spread
// has turned f into a map first: y: 2 arrives, then x: 1 joins it. Nothing from before the array
// comes back, so `f: {a}` leaves no a behind.
TEST(VelaIrSpread, ArraysGiveWayToLaterUseAsAMap) {
  struct {
    const char* name;
    const char* src;
    const char* want;  // the text from field f on, or the error
  } cases[] = {
      {"substitution then map", "vars: {l: [1; 2]}\nf: ${l}\nf: {x: 1}\n", "f: {\n  x: 1\n}\n"},
      {"substitution then access", "vars: {l: [1; 2]}\nf: ${l}\nf.x: 1\n",
       "ERR 3:1: cannot index into array"},
      {"spread brings a map in between",
       "vars: {l: [1]; t: {f: {y: 2}}}\nf: ${l}\n...${t}\nf.x: 1\n", "f: {\n  y: 2\n  x: 1\n}\n"},
      {"spread then map", "vars: {t: {f: [1]}}\n...${t}\nf: {x: 1}\n", "f: {\n  x: 1\n}\n"},
      {"spread then access", "vars: {t: {f: [1]}}\n...${t}\nf.x: 1\n",
       "ERR 3:1: cannot index into array"},
      {"nothing later", "vars: {t: {f: [1]}}\n...${t}\n", "f: [1]\n"},
      {"map before the array", "vars: {t: {f: [1]}}\nf: {a}\n...${t}\n", "f: [1]\n"},
      {"only what follows the array stays", "vars: {l: [1]}\nf: {a}\nf: ${l}\nf: {x: 1}\n",
       "f: {\n  x: 1\n}\n"},
  };
  for (const auto& c : cases) {
    std::string got = CompileSpreadTest(c.src);
    // Finds the closing brace of vars followed by a top-level f; an f nested in vars is indented
    // and cannot match. Adding 2 skips the brace and the newline.
    size_t at = got.rfind("}\nf");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Errors are kept whole, as is any output without the marker.
    std::string tail =
        got.rfind("ERR ", 0) == 0 || at == std::string::npos ? got : got.substr(at + 2);
    EXPECT_EQ(tail, c.want) << c.name;
  }
}

// An array spread into another array brings the values of its elements:
// a variable not yet reached by the pass has its elements resolved first.
TEST(VelaIrSpread, ArraySpreadsBringResolvedElements) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  };
  // In the first case x stands before vars, so ys still holds ${n} when x is reached. Its elements
  // must be resolved at that moment: n gives 3, ys becomes [3; 4], and x becomes [1; 2; 3; 4; 5].
  // A copy of the raw elements would leave ${n} in x.
  const Case cases[] = {
      {"element holds a variable", "x: [1; 2; ...${ys}; 5]\nvars: {ys: [${n}; 4]; n: 3}\n",
       "x: [1; 2; 3; 4; 5]\nvars: {\n  ys: [3; 4]\n  n: 3\n}\n"},
      {"element is a spread", "x: [1; 2; ...${ys}; 5]\nvars: {zs: [3]; ys: [...${zs}; 4]}\n",
       "x: [1; 2; 3; 4; 5]\nvars: {\n  zs: [3]\n  ys: [3; 4]\n}\n"},
      {"declared first", "vars: {n: 3; ys: [${n}; 4]}\nx: [...${ys}]\n",
       "vars: {\n  n: 3\n  ys: [3; 4]\n}\nx: [3; 4]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompileSpreadTest(c.src), c.want) << c.name;
  }
}

// A null for a key of an edge that only a spread before it brings is kept
// for the spread: the edge arrives without that key.
TEST(VelaIrSpread, NullsForEdgesASpreadBringsActWhenItArrives) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  };
  // The null changes only the arriving copy: the edge inside v keeps fill: red while the root's
  // edge has just stroke: blue. With [*] both edges lose their fill, and the style map this
  // empties is not printed. The last case names the edge from outside, as (c.a -> c.b)[0], and
  // still reaches the a -> b that the spread puts inside c.
  const Case cases[] = {
      {"indexed edge",
       "...${v}\n(a -> b)[0].style.fill: null\nvars: {v: {a -> b: {style.fill: red; style.stroke: "
       "blue}}}\n",
       "a\nb\nvars: {\n  v: {\n    a\n    b\n    a -> b: {\n      style: {\n        fill: red\n"
       "        stroke: blue\n      }\n    }\n  }\n}\na -> b: {\n  style: {\n    stroke: blue\n  "
       "}\n}\n"},
      {"every edge between the ends",
       "...${v}\n(a -> b)[*].style.fill: null\nvars: {v: {a -> b: {style.fill: red; label: x}; "
       "a -> b: {style.fill: red; label: y}}}\n",
       "a\nb\nvars: {\n  v: {\n    a\n    b\n    a -> b: {\n      style: {\n        fill: red\n"
       "      }\n      label: x\n    }\n    a -> b: {\n      style: {\n        fill: red\n      }\n"
       "      label: y\n    }\n  }\n}\na -> b: {\n  label: x\n}\na -> b: {\n  label: y\n}\n"},
      {"edge inside a container",
       "c: {...${v}}\n(c.a -> c.b)[0].label: null\nvars: {v: {a -> b: {label: x; style.fill: "
       "red}}}\n",
       "c: {\n  a\n  b\n  a -> b: {\n    style: {\n      fill: red\n    }\n  }\n}\nvars: {\n  v: "
       "{\n"
       "    a\n    b\n    a -> b: {\n      label: x\n      style: {\n        fill: red\n      }\n  "
       "  }\n"
       "  }\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompileSpreadTest(c.src), c.want) << c.name;
  }
}

// The globs in force reach what a spread brings, but a value it brings is
// declared at the spread: a glob written before the spread does not
// override it, while one the target wrote after it keeps its own value.
TEST(VelaIrSpread, GlobsDeclaredBeforeASpreadLeaveWhatItBringsAlone) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  };
  // The first two cases have a brought green win over an earlier red. The third is their
  // counterpart: its edge brings no stroke and does get red, which shows that the glob reaches
  // spread content at all. The edge in vars stays bare there, as the glob belongs to x.
  const Case cases[] = {
      {"field value", "x: {\n  *.style.fill: red\n  ...${v}\n}\nvars: {v: {c.style.fill: green}}\n",
       "x: {\n  c: {\n    style: {\n      fill: green\n    }\n  }\n}\nvars: {\n  v: {\n    c: {\n"
       "      style: {\n        fill: green\n      }\n    }\n  }\n}\n"},
      {"edge rule",
       "x: {\n  (* -> *)[*].style.stroke: red\n  ...${v}\n}\nvars: {v: {c -> d: {style.stroke: "
       "green}}}\n",
       "x: {\n  c\n  d\n  c -> d: {\n    style: {\n      stroke: green\n    }\n  }\n}\nvars: {\n"
       "  v: {\n    c\n    d\n    c -> d: {\n      style: {\n        stroke: green\n      }\n    "
       "}\n"
       "  }\n}\n"},
      {"nothing to keep",
       "x: {\n  (* -> *)[*].style.stroke: red\n  ...${v}\n}\nvars: {v: {c -> d}}\n",
       "x: {\n  c\n  d\n  c -> d: {\n    style: {\n      stroke: red\n    }\n  }\n}\nvars: {\n"
       "  v: {\n    c\n    d\n    c -> d\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompileSpreadTest(c.src), c.want) << c.name;
  }
}

// A spread that cannot be expanded is reported where it is written, in
// whatever map, board or variable it stands; one that can be is expanded
// there, and its variable's own spreads first.
TEST(VelaIrSpread, SpreadsAreExpandedOrReportedWhereTheyAreWritten) {
  struct {
    const char* name;
    const char* src;
    const char* want;
  } cases[] = {
      {"unknown variable", "x: {\n  a\n  ...${nope}\n}\n",
       "ERR 3:3: could not resolve variable \"nope\""},
      {"at the root", "a\n...${nope}\n", "ERR 2:1: could not resolve variable \"nope\""},
      {"null variable", "vars: {v: null}\nx: {...${v}}\n",
       "ERR 2:5: could not resolve variable \"v\""},
      {"scalar variable", "vars: {v: 1}\nx: {...${v}}\n", "ERR 2:5: cannot spread non-composite"},
      {"unknown nested variable", "vars: {v: {a}}\nx: {...${v.b}}\n",
       "ERR 2:5: could not resolve variable \"v.b\""},
      {"in a step", "x\nsteps: {s: {x: {...${nope}}}}\n",
       "ERR 2:17: could not resolve variable \"nope\""},
      {"in a variable", "vars: {v: {...${nope}}}\nx: {...${v}}\n",
       "ERR 1:12: could not resolve variable \"nope\"\n2:5: cannot spread composite variable \"v\" "
       "before its spread substitutions are resolved"},
      {"expanded in place", "vars: {v: {b; c}}\nx: {a; ...${v}; d}\n",
       "vars: {\n  v: {\n    b\n    c\n  }\n}\nx: {\n  a\n  b\n  c\n  d\n}\n"},
      {"a variable's spreads first", "vars: {u: {a}; v: {...${u}; b}}\nx: {...${v}}\n",
       "vars: {\n  u: {\n    a\n  }\n  v: {\n    a\n    b\n  }\n}\nx: {\n  a\n  b\n}\n"},
      {"in a step's copy of a board", "vars: {v: {a}}\nx: {...${v}}\nsteps: {s: {y: {...${v}}}}\n",
       "vars: {\n  v: {\n    a\n  }\n}\nx: {\n  a\n}\n\n"
       "steps: {\n  s: {\n    vars: {\n      v: {\n        a\n      }\n    }\n"
       "    x: {\n      a\n    }\n    y: {\n      a\n    }\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileSpreadTest(c.src), c.want) << c.name;
  }
}

// Without a limit v39 would hold 4 * 2^39 copied fields, about 2.2 trillion, so this test could
// not finish if the budget were not enforced during expansion.
TEST(VelaIrSpread, NestedSpreadsStopAtTheBudget) {
  // Each level spreads the previous one twice: the copies double per level.
  std::string src = "vars: {\n  v0: {a; b; c; d}\n";
  for (int i = 1; i < 40; ++i) {
    src += "  v" + std::to_string(i) + ": {x: {...${v" + std::to_string(i - 1) + "}}; y: {...${v" +
           std::to_string(i - 1) + "}}}\n";
  }
  src += "}\nout: {...${v39}}\n";
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  CompileResult out = Compile(parsed.map, {});
  // Running out of budget gives no partial map. The message holds a single error although v12 to
  // v39 and out follow.
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(),
            "13:29: variable substitution expansion exceeds limit of 65536 work units");
}

}  // namespace
}  // namespace vela::velair
