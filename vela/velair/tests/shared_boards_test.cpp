// Steps and scenarios share their base's unchanged fields while compiling:
// whatever they share, the result is the same as copying every board whole
// at once (text, JSON, frames, errors, budgets).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/internal.h"
#include "vela/velair/tests/bench_texts.h"
#include "vela/velair/tests/describe.h"
#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

using testing::DescribeSharedBoards;

// `broken`: the text has syntax errors, and what was parsed is compiled.
void ExpectSameSharedBoards(const std::string& name, const std::string& text,
                            CompileOptions options, bool broken = false) {
  auto parsed = velaparser::ParseContext(base::Context(), name, text);
  if (!broken) {
    ASSERT_FALSE(parsed.err) << name << ": " << parsed.err.Message();
  }
  options.return_ir_on_errors = true;
  std::string shared = DescribeSharedBoards(Compile(parsed.map, options));
  std::string whole = DescribeSharedBoards(internal::CompileWithoutSharing(parsed.map, options));
  if (shared == whole) return;
  // The first lines that differ, rather than two whole descriptions.
  std::istringstream a(shared);
  std::istringstream b(whole);
  std::string la;
  std::string lb;
  std::string report;
  int shown = 0;
  for (int line = 1; shown < 3; ++line) {
    bool more_a = static_cast<bool>(std::getline(a, la));
    bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    if (more_a && more_b && la == lb) continue;
    if (!more_a) la = "(end)";
    if (!more_b) lb = "(end)";
    // From a little before the first byte that differs: a long JSON line
    // differs far from its start.
    size_t same = 0;
    while (same < la.size() && same < lb.size() && la[same] == lb[same]) ++same;
    size_t from = same > 300 ? same - 300 : 0;
    report += "\nline " + std::to_string(line) + "\nshared: " + la.substr(from, 1500) +
              "\nwhole:  " + lb.substr(from, 1500);
    ++shown;
  }
  ADD_FAILURE() << name << report;
}

TEST(VelaIrSharedBoards, CorpusCompilesTheSameAsWholeCopies) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vela") continue;
    ++files;
    CompileOptions options;
    options.fs = std::make_shared<RootedFS>(dir.string());
    options.animate_duration = 1000;
    ExpectSameSharedBoards(entry.path().filename().string(), testing::ReadTestFile(entry.path()),
                           options);
    options.animate_duration.reset();
    ExpectSameSharedBoards(entry.path().filename().string(), testing::ReadTestFile(entry.path()),
                           options);
  }
  EXPECT_GT(files, 20);
}

// Inputs that reach shared fields in every way a board can: its own
// statements, later statements of the base, spreads on either side,
// variables changed in the step, errors, deletions, edges, globs, imports,
// arrays and tweens.
const char* const kSharedBoardCases[] = {
    // The plain case: spreads and substitutions in every field.
    "vars: {c: blue; b: {style.stroke: red; shape: rectangle}}\n"
    "x.a: A {...${b}; style.fill: ${c}}\ny.a: {...${b}}\n"
    "steps: {s0: {x.a.style.fill: green}; s1: {y.a.shape: circle}; s2: {z: 1}}\n",
    // A step brings a field a spread also brings.
    "vars: {b: {shape: rectangle; style.fill: red}}\nx: {...${b}}\n"
    "steps: {s0: {x.shape: circle}; s1: {x.style.fill: blue; x.new: 1}}\n",
    // The base changes after the steps were opened.
    "vars: {c: blue}\nx: {a: ${c}}\ny: {b: 1}\n"
    "steps: {s0: {y.b: 2}; s1: {x.q: 3}}\nx.a: late\nvars.c: red\ny: null\n",
    // The step changes variables.
    "vars: {c: blue; m: {k: ${c}}}\nx: {a: ${c}; ...${m}}\n"
    "steps: {s0: {vars.c: red}; s1: {vars: {d: 1}}; s2: {w: 1}}\n",
    // Variables declared after the steps, and none in the step.
    "x: {a: 1}\nsteps: {s0: {x.b: ${v}}; s1: {y: 2}}\nvars: {v: late}\n",
    // Errors in the base repeat in every board.
    "vars: {b: {s: 1}}\nx: {...${nope}}\ny: {a: ${missing}}\nz: {...${b}}\n"
    "steps: {s0: {q: 1}; s1: {r: 2}}\n",
    // Spreads at the board root, before and after the shared fields.
    "vars: {top: {x: {extra: 1}; vars: {c: green}}; c: blue}\n...${top}\n"
    "x: {a: ${c}}\n...${top}\nsteps: {s0: {k: 1}; s1: {x.b: 2}}\n",
    // Deletions and suspensions in steps.
    "vars: {b: {p: 1; q: 2}}\nx: {...${b}}\ny: {...${b}; q: null}\n"
    "steps: {s0: {x: null}; s1: {y.p: suspend}; s2: {x: {r: 3}}}\n",
    // Edges in and into shared fields.
    "vars: {b: {k: 1}}\nx: {a; b; a -> b; ...${b}}\ny: {c}\n"
    "steps: {s0: {x.a -> y.c}; s1: {(x.a -> x.b)[0]: null}; s2: {w}}\n",
    // Globs after the boards opened, and globs in a board.
    "vars: {b: {k: 1}}\nx: {a: {...${b}}}\nsteps: {s0: {x.q: 1}; s1: {*.m: 2}}\n*.g: 3\n",
    // Scenarios and steps inside scenarios.
    "vars: {c: blue; b: {k: ${c}}}\nx: {...${b}}\n"
    "scenarios: {one: {x.z: 1; steps: {a: {x.k: 2}; b: {y: 3}}}; two: {vars.c: red}}\n"
    "layers: {l: {x: 1}}\n",
    // A spread in a step and after the steps reaches fields the steps took
    // resolved from their base, and the base's own.
    "vars: {b: {x: {k: 9}; y: {k: 8}}}\nx: {k: 1; j: 2}\ny: {k: 2}\n"
    "steps: {s0: {...${b}}; s1: {x.j: 3}; s2: {w}}\n...${b}\n",
    "vars: {b: {x: {k: 9}}}\nx: {k: 1}\ny: {a -> b}\n"
    "scenarios: {p: {w}; q: {...${b}; steps: {t: {x.m: 1}; u: {v}}}}\n",
    // Edges of the board the steps hold as they are, changed by a step, by
    // the base after the steps opened, deleted, suspended, brought by a
    // spread, and reached by a glob declared after the boards.
    "vars: {c: blue; e: {a -> b: from spread}}\na; b; c\na -> b: one\nb -> c\nc -> a: ${c}\n"
    "steps: {s0: {(a -> b)[0].style.stroke: red}; s1: {(b -> c)[0]: null}; s2: {w};"
    " s3: {(c -> a)[0]: suspend}; s4: {...${e}}}\n"
    "(b -> c)[0].label: later\n(a -> b)[*].style.opacity: 0.5\n",
    "a -> b: x\nb -> c: y\nscenarios: {p: {a -> b: again}; q: {(a -> b)[0]: null}}\n"
    "steps: {s0: {c -> a}; s1: {(* -> *)[*].style.bold: true}; s2: {z}}\n",
    // Edge globs and filters inside boards, an import into a step, a step
    // naming an edge's end field, and edges in containers the steps share.
    "x: {p -> q: in}\na -> b: top\nb -> a\n"
    "steps: {s0: {(* -> *)[*]: {&label: top; style.stroke: red}}; s1: {i: @lib};"
    " s2: {a.style.fill: blue}; s3: {x.(p -> q)[0].label: changed}; s4: {(a -> *)[*]: null}}\n",
    "(** -> **)[*].style.opacity: 0.3\na -> b\nsteps: {s0: {b -> c}; s1: {w}}\n",
    // Arrays, composites and nested variables.
    "vars: {arr: [1; 2]; m: {a: {b: ${c}}}; c: 5}\nx: {list: ${arr}; m: ${m}}\n"
    "y: {vars: {c: 6}; v: ${c}}\nsteps: {s0: {x.q: 1}; s1: {y.v: ${c}}}\n",
    // Tween frames from the root's configuration.
    "vars: {vela-config: {animate-interval: 100; animate-duration: 400}; c: red}\n"
    "x: {style.fill: ${c}}\ny.style.fill: blue\n"
    "steps: {s0: {y.style.fill: green}; s1: {vars.c: blue}}\n",
    // Markdown with names it does not know.
    "vars: {t: Title}\nx: |md # ${t} ${unknown} `${t}`|\ny: {z: |md ${t}|}\n"
    "steps: {s0: {q: 1}; s1: {vars.t: Other}}\n",
    // Labels, classes and links.
    "label: ${c}\nvars: {c: top}\nclasses: {h: {style.fill: red}}\nx: {class: h; a: ${c}}\n"
    "steps: {s0: {x.link: layers.l}; s1: {x.a: 2}}\nlayers: {l: {y: 1}}\n",
    // A step's own spread into the board root.
    "vars: {b: {x: {k: 9}}}\nx: {k: 1; j: 2}\nsteps: {s0: {...${b}}; s1: {x.j: 3}}\n",
    // Boards opened inside a field of their base that is still being compiled.
    "vars: {c: 1; inner: {k: 2; steps: {one: {a: 1}; two: {b: 2}}; after: 3}; d: 4}\nx: ${c}\n",
    // An edge statement that opens a board between its ends.
    "x: {a: 1}\ny: 2\nx.a -> scenarios.s.q\nscenarios.s.x.a -> scenarios.s.y\n"
    "x.a <- steps.t.x\n",
    // A step named like a board group, whose fields are steps based on
    // fields it shares.
    "vars: {steps: {e: {l: {}}; steps: {a.t}}}\n",
    // Boards opened inside a variable, which a later board copies whole.
    "e: {}\nvars: {scenarios: {a: {}; c: {}}}\n",
    "e: {k: 1}\nvars: {t: {scenarios: {a: {e.q: 2}}}}\nx: {...${t}}\nsteps: {s: {e.r: 3}}\n",
    // Steps opened before the base's fields (and a field made by `_`).
    "steps: {_.early: 1; s0: {a: 1}}\nvars: {c: 1}\nx: {a: ${c}}\n",
    // Classes before vars, and layers in a step that receive the classes.
    "classes: {h: {style.fill: red}}\nvars: {c: 1}\nx: {class: h; a: ${c}}\n"
    "steps: {s0: {layers: {l: {y.class: h}}}; s1: {x.a: 2}}\n",
    // Variables declared after the steps, resolved first in the first step.
    "x: {a: ${v}}\nsteps: {s0: {q: 1}; s1: {w: 2}}\nvars: {v: ${u}; u: ${t}; t: deep}\n",
    // Variables after the fields that use them, with spreads inside vars.
    "x: {k: ${a}}\nvars: {a: ${m.q}; m: {...${n}}; n: {q: 1}}\ny: {v: ${a}}\n"
    "steps: {s0: {z: 1}; s1: {w: 2}}\n",
    // Globs declared before the steps reach fields the steps make.
    "vars: {c: blue}\n*.style.shadow: true\n**.tooltip: t\nx: {a: ${c}}\ny: {b: 1}\n"
    "steps: {s0: {x.a: red}; s1: {z: 1}; s2: {y.n: 2}}\n",
    // Globs declared after the steps.
    "vars: {c: blue}\nx: {a: ${c}}\na -> x\nsteps: {s0: {x.q: 1}; s1: {y: 1}}\n"
    "*.style.shadow: true\n(* -> *)[*].style.stroke: red\n",
    // Globs inside steps.
    "vars: {c: blue}\nx: {a: ${c}}\ny: {b: 1}\nsteps: {s0: {*.k: 1}; s1: {**.m: 2}; s2: {w: 3}}\n",
    // Filters reading variables the steps change.
    "vars: {s: circle}\n*: {&shape: ${s}; style.fill: red}\nx.shape: circle\ny.shape: square\n"
    "steps: {s0: {vars.s: square; n: {shape: square}}; s1: {m.shape: circle}; s2: {k: 1}}\n",
    "*: {!&label: ${t}; tag: 1}\nvars: {t: x}\nx\ny: {a: 1}\n"
    "steps: {s0: {vars: {t: y}; q: 1}; s1: {z: 2}}\n",
    // Classes before vars under globs, with a filter, as in a large diagram.
    "classes: {hot: {style.fill: red}}\n*.style.shadow: true\n**.tooltip: node\n"
    "(** -> **)[*].style.stroke-width: 3\n*: {&shape: circle; style.multiple: true}\n"
    "vars: {color: blue; base: {style.stroke: red; shape: rectangle}}\n"
    "c0.n0: N {...${base}; style.fill: ${color}}\nc0.n1: M {...${base}}\n"
    "c1.n2: {shape: circle; style.fill: ${color}}\nc0.n0 -> c1.n2: e\n"
    "steps: {s0: {c0.n0.style.fill: green}; s1: {c1.n3: new}; s2: {c0.n1 -> c1.n2}; "
    "s3: {c1.n2.shape: square}}\n",
    // Lazy globs reaching fields a step makes, at any depth.
    "vars: {c: 1}\n*.tag: ${c}\n**.deep: yes\nx: {a: 1}\n"
    "steps: {s0: {newf: {inner: 2}}; s1: {x.b.c: 3}; s2: {x.a: 4}}\n",
    // Edge globs that create edges for fields a step makes.
    "x: {a}\ny: {b}\n* -> *: link\nsteps: {s0: {z: 1}; s1: {x.c: 2}; s2: {w}}\n",
    "x: {a}\ny: {b}\n** -> **\nsteps: {s0: {z: {q}}; s1: {x.c: 2}}\n",
    // Imports inside steps under globs.
    "vars: {c: 1}\n*.g: 1\nx: {a: ${c}}\nsteps: {s0: {i: @lib}; s1: {...@lib}; s2: {x.q: 1}}\n",
    // Triple globs before and after the steps.
    "***.t: 1\nx: {a: 1}\nsteps: {s0: {y: 1}; s1: {z: 2}}\n",
    "x: {a: 1}\nsteps: {s0: {y: 1}; s1: {z: 2}}\n***.t: 1\n",
    // Spreads in steps bring fields that globs reach.
    "vars: {b: {k: 1; n: {m: 2}}; c: 1}\n*.g: ${c}\nx: {...${b}}\n"
    "steps: {s0: {...${b}}; s1: {x: {...${b}}}; s2: {y: {...${b}}}}\n",
    // A filter on edge ends, with edges made in a step.
    "a.shape: circle\nb\n(* -> *)[*]: {&src.shape: circle; style.stroke: red}\na -> b\n"
    "steps: {s0: {b -> a}; s1: {c: 1}; s2: {a -> c}}\n",
    // Globs written in a board group.
    "x: {a: 1}\nsteps: {**.t: 1; s0: {y: 1}; s1: {x.b: 2}}\n",
    "x: {a: 1}\ny\nsteps: {* -> *; s0: {z: 1}; s1: {x.b: 2}}\n",
    // Boards inside a variable, whose own scenarios would share, copied
    // with the variable into a step.
    "vars: {layers: {l: {y: {vars: {c: 1}}; scenarios: {s: {}}}}}\nsteps: {e: {}}\n",
    "vars: {k: {layers: {l: {y: {z: 1}; steps: {a: {}; b: {y.q: 2}}}}}}\nx: ${k}\n"
    "steps: {e: {w: 1}; f: {vars.k.layers.l.y.z: 3}}\n",
    // A step named vars, read as variables by the other steps.
    "x: {a: 1}\nsteps: {s0: {y: {j: |md # ${x}|}}; vars: {k: 2}; s2: {z: |md ${y.j}|}}\n",
    // A spread of a variable that failed to resolve stays until the end.
    "vars: {b: ${nope}}\nx: {...${b}; k: 1}\nscenarios: {e: {}}\nsteps: {s: {y: 2}}\n",
    // Variables naming themselves, found in the root's vars from a step.
    "vars: {c: \"a ${c}\"; d: ${c}}\nx: {k: ${c}}\nsteps: {s0: {y: 1}; s1: {x.q: 2}}\n",
    // Edge statements in steps, reaching into fields other steps share.
    "vars: {c: 1}\nx: {a; b; a -> b; k: ${c}}\ny: {c}\nz: {d: ${c}}\n"
    "steps: {s0: {(x.a -> x.b)[0].style.stroke: red}; s1: {x.a -> y.c}; s2: {w -> z.d}; "
    "s3: {(x.a -> x.b)[0]: null}; s4: {q: 1}}\n",
    // An edge statement that opens a board while other boards share.
    "x: {a: 1}\ny: {b: 2}\nsteps: {s0: {x.q: 1}; s1: {y.r: 2}}\n"
    "scenarios: {sc: {x.a -> y.b}}\nscenarios.sc2.x.a -> scenarios.sc2.y.b\n",
    // Imports into a step, whose links are rewritten in every field.
    "x: {a; link: layers.l}\ny: {b: {link: layers.l}}\n"
    "steps: {s0: {...@lib}; s1: {y: @lib}; s2: {x.a -> y.b}; s3: {q: 1}}\nlayers: {l: {z}}\n",
    // Globs declared in one step while others share; globs reaching into a
    // step from the root, before and after it opened.
    "vars: {c: 1}\nx: {a: ${c}; b: {d: 2}}\ny: {e: 3}\n"
    "steps: {s0: {*.m: 2; *.b.n: 3}; s1: {q: 1}; s2: {**.t: ${c}}; s3: {w: 1}}\n"
    "steps.s1.*.late: 4\n**.deep: 5\n",
    "x: {a: 1}\ny: {b: 2}\nsteps: {s0: {x.c: 1}; s1: {*: {&label: y; f: 1}}; s2: {z: 3}}\n"
    "steps.s2.*: {!&leaf: true; g: 2}\n",
    // Edge globs joining fields made in steps and scenarios, nested ones
    // too, beside fields the boards share.
    "vars: {c: 1}\nhub: {k: ${c}}\nx: {a: ${c}}\n* -> hub\n(* -> *)[*].style.stroke: red\n"
    "steps: {s0: {b}; s1: {x.q: 1}; s2: {d -> x}}\n"
    "scenarios: {c1: {e; scenarios: {c2: {f; hub.k: 2}}}}\nsteps.s3.g\n",
    "vars: {c: 1}\nx: {a: ${c}; hub}\nx.* -> x.hub\n*** -> y\n"
    "steps: {s0: {x.b}; s1: {z: ${c}}}\nlayers: {l: {w}}\n",
    // Edge globs behind key paths, reaching fields and edges made in steps.
    "vars: {c: 1}\nc: {hub: {k: ${c}}; y}\nc.(* -> hub)\n*.(* -> *)[*].style.stroke: red\n"
    "steps: {s0: {c.x}; s1: {c.q -> c.y}; s2: {d.e}}\n",
    // Template nulls that leave fields what came after the spread, in the
    // base and in steps.
    "vars: {t: {a: null}; c: 1}\nx: {a -> b; ...${t}; a.k: ${c}}\ny: {d -> e; ...${t}}\n"
    "steps: {s0: {x: {a -> q; ...${t}; a.m: 2}}; s1: {y.z: 1}; s2: {x.a.n: 3}}\n",
    // A glob in a step whose value holds variables of the step.
    "vars: {c: 1}\nx: {a: ${c}}\ny: {b: 2}\nsteps: {s0: {vars.c: 2; *.v: ${c}}; s1: {q: 1}}\n",
    // A step's field shared by a nested step, whose shell is filled at
    // once; the field then changes and a later step shares it: that step
    // takes the field as it stands (with an unresolved variable, which
    // leaves the step no resolved result to take instead) and is charged
    // for it so.
    "steps: {s0: {a.y: 1; steps: {t: {a.z: 1}}; a.w: ${c}}; s1: {}}\n",
    "steps: {s0: {a.y: 1; steps: {t: {a.z: 1}}; a.w: 1}; s1: {b: 2}}\n",
    // A board copied whole (steps below a variable) fills every shell; the
    // base field then changes and is shared again, by a scenario whose
    // first step counts what it shares.
    "a: {b; c}\nsteps: {s1: {x}; s2: {y}}\nvars: {v: {steps: {k: {m}}}}\na.d: 2\n"
    "scenarios: {sc: {q; steps: {t1: {w}}}}\n",
    // Boards sharing one base in turn, then one changing a field the others
    // share, before more boards open on the same base.
    "vars: {n: 5}\na: {b: {c: ${n}}; d}\ne: {f}\nscenarios: {x: {p}; y: {q}}\n"
    "steps: {s1: {r}; s2: {a.b.g: 1}}\na.h: 2\nscenarios: {z: {e.i}}\n",
    // Board groups named with letters that lower-case to ASCII ones
    // (U+0130, U+0131) which simple case folding leaves as they are.
    "x: {a: 1}\nscenar\u0130os: {p: {x.b: 2}}\nsteps: {s0: {x.a: 3}; s1: {y}}\n",
    "x: {a: 1}\nscenar\u0131os: {p: {x.b: 2}}\nsteps: {s0: {x.a: 3}; s1: {y}}\n",
    // Boards whose own statements delete, reach, add and spread fields
    // among their shells, so that the walk meets the shells out of the
    // order they were made in, and steps that open over such boards.
    "vars: {v: blue; m: {e: {y: 1}; b: {n: 2}}}\n"
    "a: {k: ${v}}\nb: {k: ${v}}\nc: {k: ${v}}\nd: {k: ${v}}\ne: {k: ${v}}\nf: {k: ${v}}\n"
    "steps: {s0: {c: null; d.k: red}; s1: {...${m}; g: {k: ${v}}}; s2: {a: null; f.k: 1};"
    " s3: {e: null}; s4: {}}\n",
    "vars: {v: blue}\na: {k: ${v}}\nb: {k: ${v}}\nc: {k: ${v}}\n"
    "scenarios: {p: {b: null; z: {k: ${v}}; steps: {t: {a.k: 2}; u: {}}}; q: {c.k: 3}}\n",
};

TEST(VelaIrSharedBoards, TrickyBoardsCompileTheSameAsWholeCopies) {
  for (const char* text : kSharedBoardCases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("lib.vela", "vars: {c: lib}\nq: {a: ${c}}\n");
    CompileOptions options;
    options.fs = fs;
    ExpectSameSharedBoards(text, text, options);
    options.animate_duration = 1000;
    ExpectSameSharedBoards(text, text, options);
    options.animate_transitions = true;
    ExpectSameSharedBoards(text, text, options);
  }
}

// A step copies every field of its base but the first board group of each
// kind and the first label, whatever letters name them: a name the rest of
// the compiler takes for a group word is one here too.
TEST(VelaIrSharedBoards, StepsLeaveOutTheirBasesGroupsAndLabel) {
  for (std::string_view name :
       {"scenarios", "SCENARIOS", "scenar\u0130os", "scenar\u0131os", "SCENAR\u0130OS",
        "layer\u017F", "\u017Fcenario\u017F", "LABEL", "Label"}) {
    SCOPED_TRACE(name);
    std::string text = std::string(name) +
                       (velaast::EqualFold(name, "label") ? ": base" : ": {p: {q}}") +
                       "\nx\nsteps: {s: {y}}\n";
    auto parsed = velaparser::ParseContext(base::Context(), "g.vela", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    for (bool sharing : {true, false}) {
      CompileResult out =
          sharing ? Compile(parsed.map, {}) : internal::CompileWithoutSharing(parsed.map, {});
      ASSERT_NE(out.root, nullptr) << out.err.Message();
      Field* steps = out.root->GetFieldByName("steps");
      ASSERT_NE(steps, nullptr);
      Field* step = steps->map() == nullptr ? nullptr : steps->map()->GetFieldByName("s");
      ASSERT_TRUE(step != nullptr && step->map() != nullptr);
      std::vector<std::string_view> names;
      for (const Field* f : step->map()->fields) {
        if (f->name != nullptr) names.push_back(velaast::ScalarStringView(*f->name));
      }
      EXPECT_EQ(names, (std::vector<std::string_view>{"x", "y"})) << (sharing ? "shared" : "whole");
    }
  }
}

TEST(VelaIrSharedBoards, BudgetsRunOutAtTheSamePlace) {
  // Every limit from too small for anything to enough for everything.
  for (const char* text :
       {kSharedBoardCases[0], kSharedBoardCases[3], kSharedBoardCases[6], kSharedBoardCases[10],
        kSharedBoardCases[std::size(kSharedBoardCases) - 2],
        kSharedBoardCases[std::size(kSharedBoardCases) - 1]}) {
    for (int64_t limit = 1; limit <= 3000; limit += (limit < 400 ? 1 : 37)) {
      CompileOptions options;
      options.max_variable_expansion = limit;
      ExpectSameSharedBoards(std::string(text) + " at " + std::to_string(limit), text, options);
    }
  }
}

TEST(VelaIrSharedBoards, BudgetsRunOutAtTheSamePlaceUnderGlobs) {
  for (const char* text : {
           "classes: {hot: {style.fill: ${c}}}\n*.style.shadow: true\n**.tooltip: ${c}\n"
           "*: {&shape: circle; style.multiple: true}\nvars: {c: blue; b: {shape: circle}}\n"
           "x: {...${b}; a: ${c}}\ny: {z: ${c}${c}}\nsteps: {s0: {x.a: red}; s1: {w: 1}}\n",
           "x: {k: ${a}}\nvars: {a: ${m.q}; m: {...${n}}; n: {q: long-value}}\n"
           "*.g: ${a}\ny: {v: ${a}}\nsteps: {s0: {z: 1}; s1: {vars.a: other}; s2: {w: 2}}\n",
           "x: {a: ${v}}\nsteps: {s0: {q: 1}; s1: {w: 2}}\nvars: {v: ${u}; u: ${t}; t: deep}\n"
           "*.tag: ${t}\n",
       }) {
    for (int64_t limit = 1; limit <= 400; ++limit) {
      CompileOptions options;
      options.max_variable_expansion = limit;
      ExpectSameSharedBoards(std::string(text) + " at " + std::to_string(limit), text, options);
    }
  }
}

TEST(VelaIrSharedBoards, SharedEdgesAreChargedAsWholeCopiesAfterTheyChange) {
  // Edges the steps share, then give up: a step relabels or deletes one, the
  // base changes one after the first steps opened, and later steps share
  // what is left. Every limit gives what whole copies give.
  for (const char* text : {
           "a; b; c\na -> b: one\nb -> c: two\nc -> a\n"
           "steps: {s0: {w}; s1: {(a -> b)[0]: relabelled}; s2: {(b -> c)[0]: null}; s3: {x}}\n"
           "(c -> a)[0]: late\nsteps: {s4: {(c -> a)[0].style.stroke: red}; s5: {y}}\n",
           "vars: {l: long-label}\na -> b: ${l}\na -> b: plain\nb -> a: {style.bold: true}\n"
           "scenarios: {p: {q}; r: {(a -> b)[1]: again}}\nsteps: {s0: {z}; s1: {(a -> b)[0]: "
           "suspend}; s2: {v}}\n",
       }) {
    for (int64_t limit = 1; limit <= 300; ++limit) {
      CompileOptions options;
      options.max_variable_expansion = limit;
      ExpectSameSharedBoards(std::string(text) + " at " + std::to_string(limit), text, options);
    }
  }
}

// The text with the default budget, then with every limit from 1 to what
// the whole text needs, so that budgets run out on the way.
void ExpectSameSharedBoardsAtEveryLimit(const char* text) {
  ExpectSameSharedBoards(text, text, CompileOptions{});
  auto parsed = velaparser::ParseContext(base::Context(), "limits", text);
  CompileResult whole = internal::CompileWithoutSharing(parsed.map, CompileOptions{});
  ASSERT_NE(whole.root, nullptr) << text << whole.err.Message();
  for (int64_t limit = 1; limit <= whole.root->variable_expansion()->used; ++limit) {
    CompileOptions options;
    options.max_variable_expansion = limit;
    ExpectSameSharedBoards(std::string(text) + " at " + std::to_string(limit), text, options);
  }
}

// Runs of steps that hold every edge of the step before them, each taking
// that step's edges at once, and then: the base changing or deleting an
// edge after they opened, a step of its own edge or of its own copy of one
// in the middle of the run, a later step changing one the run brought.
// Every board, at every limit, is what whole copies give; `runs` is how
// many steps take their base's edges whole (a step whose base's list
// changed after it opened takes them one by one), and `passed` how many
// edges of such runs the substitution pass passes by unread (those still
// at their place in the board's list).
TEST(VelaIrSharedBoards, StepsTakingTheirBaseEdgesWholeChangeOnlyTheirOwn) {
  struct Case {
    const char* text;
    size_t runs;
    size_t passed;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Steps changing only fields pass every edge by.
           {"a -> b\nb -> c: {style.stroke: red}\nc -> a: x\n"
            "steps: {s0: {a.x: 1}; s1: {b.y: 2}; s2: {z}}\n",
            2, 9},
           // s1, s2, s3 over the step before; s4 after the root changed
           // edges s3 held; s5 over s4.
           {"a -> b: one\nb -> c: two\nc -> a: {style.stroke: red}\n"
            "steps: {s0: {p}; s1: {q}; s2: {r}; s3: {s}}\n"
            "(a -> b)[0]: late\n(c -> a)[0].style.stroke: blue\n(b -> c)[0]: null\n"
            "steps: {s4: {t}; s5: {u}}\n",
            4, 6},
           // s1, s3 and s5 over a step of no edge of its own.
           {"a -> b: one\nb -> c: two\n"
            "steps: {s0: {p}; s1: {c -> d}; s2: {q}; s3: {(a -> b)[0]: own}; s4: {r}; s5: {s}}\n"
            "(b -> c)[0]: later\nsteps: {s6: {(b -> c)[0].style.bold: true}; s7: {v}}\n",
            3, 8},
           {"a -> b\na -> b\nb -> a: x\n"
            "steps: {s0: {p}; s1: {q}; s2: {(a -> b)[1]: null}; s3: {r}; "
            "s4: {(b -> a)[0]: suspend}; s5: {s}; s6: {(b -> a)[0]: unsuspend}}\n"
            "(a -> b)[0].style.stroke: green\n",
            3, 5},
           {"x: {a -> b: in}\na -> b: top\n"
            "scenarios: {p: {q}; r: {(a -> b)[0]: r}}\n"
            "steps: {s0: {p}; s1: {x.(a -> b)[0]: inner}; s2: {q}}\n(a -> b)[0]: after\n",
            2, 0},
       }) {
    SCOPED_TRACE(c.text);
    auto parsed = velaparser::ParseContext(base::Context(), "runs", c.text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    internal::SharingCounts counts;
    CompileResult out = internal::CompileCountingSharing(parsed.map, CompileOptions{}, counts);
    ASSERT_NE(out.root, nullptr) << out.err.Message();
    EXPECT_EQ(counts.edge_runs_taken, c.runs);
    EXPECT_EQ(counts.run_edges_passed, c.passed);
    ExpectSameSharedBoardsAtEveryLimit(c.text);
  }
}

// Edges with maps the steps share while nothing in the map resolves: a step
// changes, deletes or suspends what is in a map, the base changes one after
// the first steps opened, a spread brings or deletes fields in one. Maps
// that do resolve (a substitution, a spread, `vars`, an array) stay each
// board's own, so a step that changes a variable sees it in its edges.
TEST(VelaIrSharedBoards, SharedEdgeMapsChangeOnlyInTheirOwnBoard) {
  for (const char* text : {
           "a; b; c\na -> b: one {style.stroke: red}\n"
           "b -> c: {style.bold: true; style.stroke-dash: 3}\n"
           "c -> a: {label: x; source-arrowhead: {shape: diamond}}\n"
           "steps: {s0: {w}; s1: {(a -> b)[0].style.stroke: blue}; s2: {(b -> c)[0].style.bold: "
           "null}; s3: {(c -> a)[0].source-arrowhead.shape: circle}; s4: {x}}\n"
           "(a -> b)[0].style.fill: late\n"
           "scenarios: {p: {(a -> b)[0].style.stroke: pink}; q: {z}}\n"
           "steps: {s5: {(b -> c)[0]: suspend}; s6: {y}; s7: {(b -> c)[0]: unsuspend}}\n",
           "vars: {w: 2; m: {style.stroke: green}}\n"
           "a -> b: {style.stroke-width: ${w}; style.stroke: red}\nb -> a: {...${m}}\n"
           "a -> c: {vars: {k: 1}; label: k}\nc -> a: {tooltip: [1; 2]}\n"
           "b -> c: {style.opacity: ${w}}\n"
           "steps: {s0: {z}; s1: {(a -> b)[0].style.stroke-width: 5}; s2: {vars.w: 3}; "
           "s3: {vars.m.style.stroke: blue}; s4: {r}}\n",
           "vars: {v: {a -> b: {style.fill: red}}}\na -> b: {style.stroke: red; style.fill: blue}\n"
           "steps: {s0: {q}; s1: {...${v}; (a -> b)[0].style.stroke: null}; s2: {r}; "
           "s3: {(a -> b)[*].style.fill: null; ...${v}}; s4: {t}}\n",
           "a -> b: {style.stroke: red; x: {y: 1}}\nb -> c: {p: {q: {r: 1}}}\n"
           "steps: {s0: {q}; s1: {(b -> c)[0].p.q.r: 2}; s2: {(a -> b)[0].x: null}; s3: {s}}\n"
           "(* -> *)[*].style.opacity: 0.5\nsteps: {s4: {u}; s5: {(a -> b)[0]: null}; s6: {v}}\n",
           "a -> b: {style.stroke: red}\nsteps: {s0: {a: null}; s1: {a -> b: {style.fill: x}}; "
           "s2: {(a -> b)[0].style.fill: y}; s3: {b}}\n",
       }) {
    ExpectSameSharedBoardsAtEveryLimit(text);
  }
}

// A diagram shaped like the large benchmark: classes before vars, globs in
// force from the top, a filter, two imports, containers, edges and steps.
TEST(VelaIrSharedBoards, DiagramUnderGlobsCompilesTheSameAsWholeCopies) {
  std::string text =
      "classes: {hot: {style.fill: red}; cold: {style.fill: blue}}\n*.style.shadow: true\n"
      "**.tooltip: node\n(** -> **)[*].style.stroke-width: 3\n"
      "*: {&shape: circle; style.multiple: true}\nimported: @lib/a\n...@lib/b\n"
      "vars: {color: blue; base: {style.stroke: red; shape: rectangle}}\n";
  const int n = 60;
  for (int i = 0; i < n; ++i) {
    std::string id = "c" + std::to_string(i / 10) + ".n" + std::to_string(i);
    text += id + ": Node " + std::to_string(i) + " {...${base}; style.fill: ${color}}\n";
  }
  for (int i = 0; i < n; ++i) {
    text += "c" + std::to_string(i / 10) + ".n" + std::to_string(i) + " -> c" +
            std::to_string(((i + 7) % n) / 10) + ".n" + std::to_string((i + 7) % n) + "\n";
  }
  text +=
      "steps: {s0: {c0.n0.style.fill: green}; s1: {c1.n12.shape: circle}; "
      "s2: {c2.new: x}; s3: {vars.color: red}; s4: {c3.n30 -> c4.n40}}\n";
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("lib/a.vela", "x: {shape: circle}\ny -> x\n");
  fs->Add("lib/b.vela", "vars: {extra: 1}\nz: {class: hot}\n");
  CompileOptions options;
  options.fs = fs;
  ExpectSameSharedBoards("diagram", text, options);
  // Budgets that run out in the steps, where resolved fields are reused,
  // and just at the end.
  auto parsed = velaparser::ParseContext(base::Context(), "diagram", text);
  CompileResult whole = internal::CompileWithoutSharing(parsed.map, options);
  ASSERT_NE(whole.root, nullptr);
  int64_t used = whole.root->variable_expansion()->used;
  for (int64_t limit :
       {used, used - 1, used - 2, used - 10, used - 57, used - 300, used * 3 / 4, used / 2}) {
    options.max_variable_expansion = limit;
    ExpectSameSharedBoards("diagram at " + std::to_string(limit), text, options);
  }
}

// Texts with syntax errors, compiled as far as they were read.
TEST(VelaIrSharedBoards, BrokenTextsCompileTheSameAsWholeCopies) {
  for (const char* text : {
           // Boards in variables that share, below a board copied whole.
           "vars{steps{:{}\nsteps{steps{1{+{}}\n${}}\n\b{",
           // Scenarios of a layer inside a variable, the variable copied into
           // a step.
           "vars{:{1{}}\nlayers{l{y{vars{vela-config{}}}\nscenarios{s{}}}}}\nsteps{e{",
           "vars{b:${->}\n\x01{...${b}}\nscenarios{e{",
           "steps{0{y{j:| ${|}}\nvars.r",
           // A variable naming itself: a step looks it up in the root's vars.
           "vars: {c:a: ${c}}\nsteps: {s0: {i: @lib}; s1: {...@lib}; s2: \xa0{x.+q: 1}}\n",
       }) {
    ExpectSameSharedBoards(text, text, CompileOptions(), true);
  }
}

TEST(VelaIrSharedBoards, ImportsBeforeAndAfterTheBoards) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("lib.vela", "vars: {c: lib}\nq: {a: ${c}}\n");
  fs->Add("steps.vela", "steps: {t: {q.b: 1}}\nq: {a: 1}\n");
  CompileOptions options;
  options.fs = fs;
  for (const char* text : {
           "vars: {c: 1}\nx: {a: ${c}}\nl: @lib\nsteps: {s0: {x.b: 1}; s1: {y: 2}}\n",
           "vars: {c: 1}\nx: {a: ${c}}\nsteps: {s0: {x.b: 1}; s1: {y: @lib}}\nm: @lib\n",
           "x: {a: 1}\n...@steps\nsteps: {s1: {x.b: 2}}\n",
       }) {
    ExpectSameSharedBoards(text, text, options);
  }
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// Steps that change one field keep the rest of their base's fields as the
// base's own nodes: the compilation makes far fewer nodes than whole copies
// do, and an unchanged field's content is the base's.
TEST(VelaIrSharedBoards, StepsKeepTheirBasesUnchangedContent) {
  std::string text =
      "vars: {c: blue; b: {style.stroke: red; shape: rectangle}}\n"
      "x: {a: A {...${b}; style.fill: ${c}}; n: 1}\ny: {a: {...${b}}}\nz: {k: ${c}}\nx -> y: e\n"
      "steps: {s0: {x.a.style.fill: green}; s1: {x.n: 2}; s2: {w: 1}}\n";
  auto parsed = velaparser::ParseContext(base::Context(), "s.vela", text);
  ASSERT_FALSE(parsed.err) << parsed.err.Message();
  CompileResult shared = Compile(parsed.map, {});
  CompileResult whole = internal::CompileWithoutSharing(parsed.map, {});
  ASSERT_NE(shared.root, nullptr) << shared.err.Message();
  ASSERT_NE(whole.root, nullptr) << whole.err.Message();
  EXPECT_EQ(shared.root->String(), whole.root->String());
  EXPECT_LT(shared.arena->NodeCount(), whole.arena->NodeCount());
  auto content = [](Map* board, const char* name) -> Node* {
    Field* f = board->GetFieldByName(name);
    return f == nullptr ? nullptr : f->composite;
  };
  Map* steps = shared.root->GetFieldByName("steps")->map();
  Map* s0 = steps->GetFieldByName("s0")->map();
  Map* s1 = steps->GetFieldByName("s1")->map();
  Map* s2 = steps->GetFieldByName("s2")->map();
  ASSERT_NE(content(shared.root, "y"), nullptr);
  // Unchanged in every step: the root's content.
  for (Map* step : {s0, s1, s2}) {
    EXPECT_EQ(content(step, "y"), content(shared.root, "y"));
    EXPECT_EQ(content(step, "z"), content(shared.root, "z"));
  }
  // The root's edge, unchanged in every step, is the root's own there.
  ASSERT_EQ(shared.root->edges.size(), 1u);
  for (Map* step : {s0, s1, s2}) {
    ASSERT_EQ(step->edges.size(), 1u);
    EXPECT_EQ(step->edges[0], shared.root->edges[0]);
  }
  // Changed by s0 and s1: their own, and the root's stays as it was.
  EXPECT_NE(content(s0, "x"), content(shared.root, "x"));
  EXPECT_NE(content(s1, "x"), content(shared.root, "x"));
  EXPECT_EQ(shared.root->GetField({velaast::RawString("x", true), velaast::RawString("n", true)})
                ->primary->String(),
            "1");
}

// A step whose variables differ from its base's resolves its shared fields
// again from what they were before the base resolved them in place: every
// change the base's resolution made (spreads, templates deleting what came
// before them, whole maps substituted, edges and their labels, Markdown)
// is read back as it stood, and the base keeps its own result.
TEST(VelaIrSharedBoards, StepsWithTheirOwnVariablesResolveTheBaseAsItWasWritten) {
  struct Case {
    const char* text;
    bool every_limit;  // also with every budget up to what it needs
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vars: {c: blue; b: {style.stroke: red; shape: rectangle}}\n"
            "n: {...${b}; style.fill: ${c}}\nm: {k: {...${b}}}\n"
            "steps: {s1: {vars: {c: red}}; s2: {n.label: x}; s3: {vars: {b: {shape: oval}}}}\n",
            true},
           {"vars: {t: {style: {fill: null}; shape: circle}; k: kept}\n"
            "n: {style.fill: red; ...${t}; style.stroke: ${k}}\n"
            "steps: {s: {vars: {k: other}}}\n",
            true},
           {"vars: {m: {a: 1; b: {c: 2}}}\nx: ${m}\ny: {z: ${m}; w: 0}\n"
            "steps: {s: {vars: {m: {a: 3}}}; t: {y.w: 1}}\n",
            true},
           {"vars: {l: hi}\ng: {a -> b: ${l}; a.style.fill: ${l}; (a -> b)[0].style.stroke: ${l}}\n"
            "steps: {s: {vars: {l: bye}}; t: {g.a -> g.b: again}}\n",
            true},
           {"vars: {w: world}\nm: |md # hello ${w} |\nsteps: {s: {vars: {w: there}}; t: {x}}\n",
            true},
           {"vars: {c: 1}\na: {b: ${c}; d: {e: ${c}}}\n"
            "steps: {s1: {vars: {c: 2}}; s2: {x}; s3: {vars: {c: 3}}; s4: {a.b: 4}}\n",
            true},
           {"vars: {v: 1}\na: {b: ${missing}}\nc: {d: ${v}}\n"
            "steps: {s: {vars: {missing: 2}}; t: {c.d: 3}}\n",
            false},
           {"vars: {c: 1}\na: {b: ${c}}\nscenarios: {x: {vars: {c: 2}}}\n"
            "steps: {s: {a.e: 1}; t: {vars: {c: 5}}}\n",
            true},
           {"vars: {c: e; t: {p -> q: ${c}; p.label: ${c}}}\nn: {...${t}; r}\n"
            "steps: {s: {vars: {c: f}}; u: {n.r: 1}}\n",
            true},
           {"vars: {c: 1}\na: {b: ${c}}\n"
            "steps: {s: {vars: {c: 2}; steps: {t: {vars: {c: 3}}; u: {a.d: ${c}}}}; w: {x}}\n",
            true},
           {"vars: {c: 1}\na: {b: ${c}}\n"
            "steps: {s: {vars: {c: 2}; scenarios: {p: {vars: {c: 4}}; q: {a.e: ${c}}}}}\n",
            true},
           // A group of boards inside a field the steps share, and a layer
           // whose own steps share its fields.
           {"vars: {c: 1}\na: {b: ${c}; layers: {x: {d: ${c}}}}\n"
            "steps: {s: {vars: {c: 2}}; t: {x}}\n",
            true},
           {"vars: {c: 1}\nlayers: {l: {a: ${c}; e: {f: ${c}}\n"
            "steps: {p: {vars: {c: 2}}; q: {a: 3}}}}\nsteps: {s: {vars: {c: 4}}; t: {y}}\n",
            true},
           // A spread onto an edge and a field written before it.
           {"vars: {c: e; t: {p -> q; p.label: ${c}}}\nn: {p -> q: a; p: b; ...${t}}\n"
            "steps: {s: {vars: {c: f}}; u: {n.r: 1}}\n",
            true},
           // Many spreads into one map, some of them the same variable.
           {"vars: {c: 2; p: {a: 1}; q: {b: ${c}}; r: {d: {e: ${c}}; a: 0}}\n"
            "m: {...${p}; ...${q}; ...${r}; ...${p}; ...${q}; x: ${c}}\n"
            "steps: {s: {vars: {c: 3}}; t: {m.x: 4}; u: {vars: {p: {a: 5}}}}\n",
            true},
       }) {
    ExpectSameSharedBoards(c.text, c.text, {});
    if (c.every_limit) ExpectSameSharedBoardsAtEveryLimit(c.text);
  }
}

// Many spreads into one large map after a step: each spread changes the map
// and a map within it, and the record of what the pass changed holds each
// of them once, not a copy of the large map for every spread.
TEST(VelaIrSharedBoards, SpreadsIntoALargeMapAreRecordedOnce) {
  constexpr int kFields = 2000;
  constexpr int kSpreads = 500;
  std::string text = "vars: {v: {a: {b: 1}}}\nh: {b: 0}\nsteps: {s: {x}}\ng: {a: {b: 0}\n";
  for (int i = 0; i < kFields; ++i) text += "f" + std::to_string(i) + "\n";
  for (int i = 0; i < kSpreads; ++i) text += "...${v}\n";
  text += "}\n";
  auto parsed = velaparser::ParseContext(base::Context(), "spreads", text);
  ASSERT_FALSE(parsed.err) << parsed.err.Message();
  internal::SharingCounts counts;
  CompileResult out = internal::CompileCountingSharing(parsed.map, CompileOptions{}, counts);
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  ASSERT_TRUE(out.errors == nullptr || out.errors->errors.empty());
  EXPECT_GT(counts.pass_record_held, 0u);
  // A few states per field and spread of `g`, whatever the number of spreads.
  EXPECT_LE(counts.pass_record_held, 4u * (kFields + kSpreads));
  ExpectSameSharedBoards("spreads", text, {});
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// The maps of the document's boards, the root first.
std::vector<Map*> BoardMapsOf(Map* root) {
  std::vector<Map*> boards{root};
  for (size_t i = 0; i < boards.size(); ++i) {
    for (Field* f : boards[i]->fields) {
      std::string_view group = f->name == nullptr ? "" : velaast::ScalarStringView(*f->name);
      if ((group != "steps" && group != "scenarios" && group != "layers") || f->map() == nullptr) {
        continue;
      }
      for (Field* board : f->map()->fields) {
        if (board->map() != nullptr) boards.push_back(board->map());
      }
    }
  }
  return boards;
}

// Charging each board for a whole copy of itself, twice over (the second
// time reads what the first counted of shared subtrees), costs what it
// costs on whole copies, and runs out at the same board.
TEST(VelaIrSharedBoards, BoardCopiesAreChargedAsWholeCopies) {
  for (const char* text : {kSharedBoardCases[0], kSharedBoardCases[1], kSharedBoardCases[6]}) {
    SCOPED_TRACE(text);
    auto parsed = velaparser::ParseContext(base::Context(), "c.vela", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    for (int64_t limit : {int64_t{1} << 40, int64_t{1500}}) {
      CompileOptions options;
      options.max_variable_expansion = limit;
      CompileResult shared = Compile(parsed.map, options);
      CompileResult whole = internal::CompileWithoutSharing(parsed.map, options);
      ASSERT_NE(shared.root, nullptr) << shared.err.Message();
      ASSERT_NE(whole.root, nullptr) << whole.err.Message();
      std::vector<Map*> a = BoardMapsOf(shared.root);
      std::vector<Map*> b = BoardMapsOf(whole.root);
      ASSERT_EQ(a.size(), b.size());
      ASSERT_GT(a.size(), 2u);
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < a.size(); ++i) {
          base::Error ea = ReserveVariableExpansionCopy(base::Context(), a[i]);
          base::Error eb = ReserveVariableExpansionCopy(base::Context(), b[i]);
          ASSERT_EQ(static_cast<bool>(ea), static_cast<bool>(eb)) << "board " << i;
          ASSERT_EQ(shared.root->variable_expansion()->used, whole.root->variable_expansion()->used)
              << "board " << i << " round " << round;
        }
      }
    }
  }
}

// Each board is charged what a whole copy of it alone costs, whichever
// boards were charged before it: the counts a charge keeps of what it
// walked (the boards below it, their fields' contents, what a board shares
// with its base) stand for walking them again, in any order.
TEST(VelaIrSharedBoards, EachBoardIsChargedItsOwnCountInAnyOrder) {
  CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  std::vector<std::string> texts(std::begin(kSharedBoardCases), std::end(kSharedBoardCases));
  texts.push_back(testing::GenerateIrBenchText(30, 3));
  texts.push_back(
      "x: X {a: 1; b: B {c: 2}}\ny: Y {d: 3}\nsteps: {s: {x.a: 2}; t: {z}; u: {y: YY}}\n");
  texts.push_back(
      "vars: {c: 1}\nx: {a: ${c}; layers: {in: {b: 2}}}\n"
      "layers: {l: {y: {z: 1}; steps: {p: {y.z: 2}; q: {w}}}}\nsteps: {s: {x.a: 3}; t: {v}}\n");
  auto used = [](const CompileResult& out) {
    return out.root->variable_expansion() == nullptr ? 0 : out.root->variable_expansion()->used;
  };
  size_t checked = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto parsed = velaparser::ParseContext(base::Context(), "c.vela", text);
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    // What each board alone costs, on a compilation of its own.
    std::vector<int64_t> alone;
    for (size_t i = 0;; ++i) {
      CompileResult whole = internal::CompileWithoutSharing(parsed.map, options);
      if (whole.root == nullptr) break;
      std::vector<Map*> boards = BoardMapsOf(whole.root);
      if (i == boards.size()) break;
      int64_t before = used(whole);
      ASSERT_FALSE(ReserveVariableExpansionCopy(base::Context(), boards[i]));
      alone.push_back(used(whole) - before);
    }
    if (alone.empty()) continue;  // a text compiled with errors
    for (bool sharing : {true, false}) {
      for (bool root_first : {true, false}) {
        SCOPED_TRACE(std::string(sharing ? "shared" : "whole") +
                     (root_first ? ", root first" : ", root last"));
        CompileResult out = sharing ? Compile(parsed.map, options)
                                    : internal::CompileWithoutSharing(parsed.map, options);
        ASSERT_NE(out.root, nullptr) << out.err.Message();
        std::vector<Map*> boards = BoardMapsOf(out.root);
        ASSERT_EQ(boards.size(), alone.size());
        if (!root_first) std::reverse(boards.begin(), boards.end());
        // Twice over: the second time reads what the first kept.
        for (int round = 0; round < 2; ++round) {
          for (size_t k = 0; k < boards.size(); ++k) {
            size_t i = root_first ? k : boards.size() - 1 - k;
            int64_t before = used(out);
            ASSERT_FALSE(ReserveVariableExpansionCopy(base::Context(), boards[k]));
            EXPECT_EQ(used(out) - before, alone[i]) << "board " << i << " round " << round;
          }
        }
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, texts.size() / 2);
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// The benchmark diagram with ten steps, each changing one fill, makes at
// most a fifth more nodes than the same diagram without its steps.
TEST(VelaIrSharedBoards, TenStepsAddLittleToTheBenchmarkDiagram) {
  CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  auto count = [&](int steps) -> size_t {
    auto parsed = velaparser::ParseContext(base::Context(), "b.vela",
                                           testing::GenerateIrBenchText(1000, steps));
    EXPECT_FALSE(parsed.err) << parsed.err.Message();
    CompileResult out = Compile(parsed.map, options);
    EXPECT_NE(out.root, nullptr) << out.err.Message();
    return out.arena->NodeCount();
  };
  size_t with = count(10);
  size_t without = count(0);
  EXPECT_LE(static_cast<double>(with), 1.2 * static_cast<double>(without))
      << with << " nodes with ten steps, " << without << " without";
}

}  // namespace
}  // namespace vela::velair
