// Steps and scenarios share their base's unchanged fields while compiling:
// whatever they share, the result is the same as copying every board whole
// at once (text, JSON, frames, errors, budgets).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vela/velair/internal.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// Everything a reader can see of a compilation, as text.
std::string DescribeSharedBoards(const CompileResult& out) {
  std::string s;
  if (out.err) s += "ERR " + out.err.Message() + "\n";
  if (out.errors != nullptr) {
    for (const auto& e : out.errors->errors) s += "E " + e.message + "\n";
  }
  for (const auto& i : out.imports) s += "IMPORT " + i + "\n";
  if (out.root == nullptr) return s;
  s += out.root->String() + "\n" + ToJson(*out.root) + "\n";
  std::vector<const Map*> maps{out.root};
  while (!maps.empty()) {
    const Map* m = maps.back();
    maps.pop_back();
    for (const Map* frame : m->tween_frames) s += "FRAME " + frame->String() + "\n";
    for (const Field* f : m->fields) {
      if (f->map() != nullptr) maps.push_back(f->map());
    }
  }
  return s;
}

void ExpectSameSharedBoards(const std::string& name, const std::string& text,
                            CompileOptions options) {
  auto parsed = velaparser::ParseContext(base::Context(), name, text);
  ASSERT_FALSE(parsed.err) << name << ": " << parsed.err.Message();
  options.return_ir_on_errors = true;
  std::string shared = DescribeSharedBoards(Compile(parsed.map, options));
  std::string whole = DescribeSharedBoards(internal::CompileWithoutSharing(parsed.map, options));
  EXPECT_EQ(shared, whole) << name;
}

std::string ReadFileSharedBoards(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
    ExpectSameSharedBoards(entry.path().filename().string(), ReadFileSharedBoards(entry.path()),
                           options);
    options.animate_duration.reset();
    ExpectSameSharedBoards(entry.path().filename().string(), ReadFileSharedBoards(entry.path()),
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

TEST(VelaIrSharedBoards, BudgetsRunOutAtTheSamePlace) {
  // Every limit from too small for anything to enough for everything.
  for (const char* text :
       {kSharedBoardCases[0], kSharedBoardCases[3], kSharedBoardCases[6], kSharedBoardCases[10]}) {
    for (int64_t limit = 1; limit <= 3000; limit += (limit < 400 ? 1 : 37)) {
      CompileOptions options;
      options.max_variable_expansion = limit;
      ExpectSameSharedBoards(std::string(text) + " at " + std::to_string(limit), text, options);
    }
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
