/*
 * Compiles small sources that import one another and checks the resulting tree text, the located
 * errors, or both. Most tests fill a MemoryFS, hand it to CompileImportTest and compare the text
 * that comes back; a few call the parser and Compile themselves because they need other options or
 * another file system. A fixture builds a real directory tree with symbolic links to check what
 * RootedFS opens and what it refuses. The later tests look inside the compiled tree, at the tween
 * frames of steps, or compare two compilations of equivalent sources with each other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// Keeps the whole CompileResult beside its text, because several tests go on to walk the tree or
// read the import list after the helper has returned.
struct ImportedImportTest {
  CompileResult out;
  std::string text;  // the root's text, or the located errors
};

// Reads the entry file from the same file system the imports use, so a test describes its whole
// program in one MemoryFS. The path given to the parser matters twice: it is the prefix of error
// locations and the base that relative imports start from. When a root exists its text is returned
// and any errors are left out, so a test that needs both has to call Compile directly.
ImportedImportTest CompileImportTest(const std::shared_ptr<MemoryFS>& fs, const std::string& path) {
  auto file = fs->ReadFile(path);
  EXPECT_TRUE(file.ok());
  auto parsed = velaparser::ParseContext(base::Context(), path, *file);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  CompileOptions options;
  options.fs = fs;
  ImportedImportTest r;
  r.out = Compile(parsed.map, options);
  if (r.out.root != nullptr) {
    r.text = r.out.root->String();
  } else if (r.out.errors != nullptr) {
    // Each message ends with a newline and they are joined in recorded order, so an expected text
    // fixes the number and order of errors as well as their wording.
    for (const auto& e : r.out.errors->errors) r.text += e.message + "\n";
  }
  return r;
}

TEST(VelaIrImport, PathsResolveAgainstTheImportingFile) {
  auto fs = std::make_shared<MemoryFS>();
  // One file is reached in four ways: as a whole, by one key inside an array, by spreading one of
  // its maps, and with its extension written out. All resolve from dir/, giving dir/sub/a.vela;
  // the "../c" inside that file starts from dir/sub/ instead and gives dir/c.vela. The two
  // spellings "sub/a" and "sub/a.vela" count as one import in the list.
  fs->Add("dir/main.vela", "x: @sub/a\ny: [@sub/a.k]\n...@sub/a.m\nz: @sub/a.vela\n");
  fs->Add("dir/sub/a.vela", "k: 1\nm: {p; q}\n...@../c\n");
  fs->Add("dir/c.vela", "c: {shape: circle}\n");
  ImportedImportTest r = CompileImportTest(fs, "dir/main.vela");
  EXPECT_EQ(r.text,
            "x: {\n  k: 1\n  m: {\n    p\n    q\n  }\n  c: {\n    shape: circle\n  }\n}\ny: [1]\n"
            "p\nq\nz: {\n  k: 1\n  m: {\n    p\n    q\n  }\n  c: {\n    shape: circle\n  }\n}\n");
  // Direct imports are listed once each, as written; c is imported only by a.
  EXPECT_EQ(r.out.imports, (std::vector<std::string>{"sub/a"}));
}

TEST(VelaIrImport, BadImportsGiveLocatedErrors) {
  // Columns count from 1 and point at the import itself: in "x: @nope" the @ is the fourth
  // character, hence 1:4, while a spread is located at its first dot, hence 1:1. In the longer
  // cycle the error belongs to b.vela, the file whose import closes the circle, not to the entry
  // file.
  struct {
    const char* name;
    const char* main;
    const char* want;
  } cases[] = {
      {"cycle", "...@main\n",
       "main.vela:1:1: detected cyclic import chain: main.vela -> main.vela\n"},
      {"longer cycle", "...@b\n",
       "b.vela:1:1: detected cyclic import chain: main.vela -> b.vela -> main.vela\n"},
      {"missing file", "x: @nope\n",
       "main.vela:1:4: failed to import \"nope.vela\": open nope.vela: file does not exist\n"},
      {"missing key", "x: @s.q.r\n",
       "main.vela:1:4: import key \"[\\\"q\\\" \\\"r\\\"]\" doesn't exist inside import\n"},
      {"spread of a scalar", "...@s.k\n", "main.vela:1:1: cannot spread import non map into map\n"},
      {"spread of a map into an array", "x: [...@s]\n",
       "main.vela:1:5: can only spread import array into array\n"},
      {"parse error in the imported file", "x: @bad\n", "bad.vela:1:4: "},
  };
  for (const auto& c : cases) {
    // The helper files are present in every case, yet the broken bad.vela disturbs only the case
    // that imports it, since a file is parsed when an import asks for it.
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("main.vela", c.main);
    fs->Add("b.vela", "...@main\n");
    fs->Add("s.vela", "k: 1\n");
    fs->Add("bad.vela", "x: {\n");
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    EXPECT_EQ(r.out.root, nullptr) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It lets the parse error case fix the location "bad.vela:1:4: " without fixing the parser's
    // wording.
    EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << c.name << ": " << r.text;
  }
}

// A file is parsed into the compilation's own errors: once any error was
// recorded, a file not read before is not loaded (its parse errors still
// join the others), while one already read still is.
TEST(VelaIrImport, FilesAreNotLoadedAfterAnError) {
  struct Case {
    const char* name;
    const char* main;
    const char* want;  // the root's text
    const char* errors;
  };
  const Case cases[] = {
      {"error first", "a.shape.b: 1\nz: @s\n", "a: {}\nz\n",
       "main.vela:1:3: \"shape\" must be the last part of the key\n"},
      {"read before the error", "y: @s\na.shape.b: 1\nz: @s\n",
       "y: {\n  k: 1\n}\na: {}\nz: {\n  k: 1\n}\n",
       "main.vela:2:3: \"shape\" must be the last part of the key\n"},
      {"parse errors join the others", "a.shape.b: 1\nz: @bad\n", "a: {}\nz\n",
       "main.vela:1:3: \"shape\" must be the last part of the key\n"
       "bad.vela:1:4: maps must be terminated with }\n"},
      {"no error before", "z: @s\n", "z: {\n  k: 1\n}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("main.vela", c.main);
    fs->Add("s.vela", "k: 1\n");
    fs->Add("bad.vela", "x: {\n");
    // Compiled here and not through CompileImportTest, which would return the root's text and drop
    // the errors that this test compares as well.
    auto parsed = velaparser::ParseContext(base::Context(), "main.vela", c.main);
    ASSERT_FALSE(parsed.err);
    CompileOptions options;
    options.fs = fs;
    // Without this option there would be no root to look at after an error, and the test could not
    // see whether z received the file's content.
    options.return_ir_on_errors = true;
    CompileResult out = Compile(parsed.map, options);
    ASSERT_NE(out.root, nullptr);
    EXPECT_EQ(out.root->String(), c.want);
    std::string errors;
    // The last case has no errors but is read the same way, so the compiler has to hand back an
    // empty list there, not a null one.
    for (const auto& e : out.errors->errors) errors += e.message + "\n";
    EXPECT_EQ(errors, c.errors);
  }
}

// Checks both sides of the limit. main.vela does not count: with depth 128 the chain is f1 to f128
// and compiles. With 129, f128.vela tries to import f129, and the error is located at that import,
// not at the one in main.vela that began the chain.
TEST(VelaIrImport, ImportDepthIsLimited) {
  for (int depth : {128, 129}) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("main.vela", "x: @f1\n");
    for (int i = 1; i <= depth; ++i) {
      // The last file holds a plain key, so the chain ends there and its length is exactly depth.
      std::string next = i == depth ? "leaf\n" : "y: @f" + std::to_string(i + 1) + "\n";
      fs->Add("f" + std::to_string(i) + ".vela", next);
    }
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    if (depth == 128) {
      EXPECT_NE(r.out.root, nullptr) << r.text;
    } else {
      EXPECT_EQ(r.out.root, nullptr);
      EXPECT_EQ(r.text, "f128.vela:1:4: maximum import depth of 128 exceeded\n");
    }
  }
}

TEST(VelaIrImport, MarkdownLeftOverInAnImportResolvesFromItsSource) {
  // Names the import can resolve are filled in there, and the others wait for the importer. In the
  // first case who becomes the literal text ${secret}, while ${place} is left open. When main.vela
  // later fills in place, it must not read the inserted ${secret} as a reference, or the result
  // would contain LEAK.
  struct {
    const char* name;
    const char* lib;
    const char* main;
    const char* want;  // the label line of the result
  } cases[] = {
      // A value inserted in the import is never read again as a reference.
      {"inserted text stays", "vars: {who: '${secret}'}\nlabel: |md hi ${who} from ${place}|\n",
       "vars: {secret: LEAK; place: home}\nx: @l\n", "label: |md hi ${secret} from home |"},
      {"all resolved inside", "vars: {who: me}\nlabel: |md hi ${who}|\n", "x: @l\n",
       "label: |md hi me |"},
      {"the importer fills the rest", "label: |md ${a} and ${b}|\n",
       "vars: {a: one; b: two}\nx: @l\n", "label: |md one and two |"},
      {"nothing resolves", "label: |md ${nobody}|\n", "x: @l\n", "label: |md ${nobody} |"},
      // Copied with the value into another field.
      {"whole-value copy", "vars: {w: W; t: |md ${w} ${z}|}\nlabel: ${t}\n",
       "vars: {z: Z}\nx: @l\n", "label: |md W Z |"},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("l.vela", c.lib);
    fs->Add("main.vela", c.main);
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    // Looks for the label alone, because the full text also holds the vars and the x map around
    // it.
    EXPECT_NE(r.text.find(c.want), std::string::npos) << c.name << ":\n" << r.text;
  }
}

// The filter sits in a glob inside a, so taking only b must not report it, even when the choice is
// made one file further down: mid.vela takes b and stays silent, top.vela takes a and reports.
TEST(VelaIrImport, FilterErrorsCountOnlyForWhatTheImportBrings) {
  const char* lib = "a: {x; *: {&level: one; style.fill: red}}\nb: {y}\n";
  struct {
    const char* name;
    const char* main;
    bool reported;
  } cases[] = {
      {"whole file", "m: @lib\n", true},
      {"the part with the filter", "m: @lib.a\n", true},
      {"another part", "m: @lib.b\n", false},
      {"spread of another part", "...@lib.b\n", false},
      {"through a file that takes another part", "m: @mid\n", false},
      {"through a file that takes the part", "m: @top\n", true},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("lib.vela", lib);
    fs->Add("mid.vela", "q: @lib.b\n");
    fs->Add("top.vela", "q: @lib.a\n");
    fs->Add("main.vela", c.main);
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    size_t n = 0;
    // Counts occurrences instead of testing for one, so an error reported twice for the same
    // import fails too. Starting again at at + 1 moves the search past the previous hit.
    for (size_t at = r.text.find("&level must be"); at != std::string::npos;
         at = r.text.find("&level must be", at + 1)) {
      ++n;
    }
    EXPECT_EQ(n, c.reported ? 1u : 0u) << c.name << ":\n" << r.text;
    EXPECT_EQ(r.out.root == nullptr, c.reported) << c.name;
  }
}

// The map written first keeps a: 1 over the file's a: 2, and only c is new. The expected order is
// a, c, b: the file's fields come first and the key b, created by the edge, follows them. That key
// has nothing to do with the file name b.vela.
TEST(VelaIrImport, FieldContentWrittenBeforeTheImportWins) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("main.vela", "x: {a: 1; a -> b}\nx: @b\n");
  fs->Add("b.vela", "a: 2\nc: 3\n");
  ImportedImportTest r = CompileImportTest(fs, "main.vela");
  EXPECT_EQ(r.text, "x: {\n  a: 1\n  c: 3\n  b\n  a -> b\n}\n");
}

// A file spread into a map brings what its own boards and globs would have
// there: its scenarios and steps start from the map they are spread into,
// and its `***` globs stay in force in that map.
TEST(VelaIrImport, SpreadFilesLayTheirBoardsAndTripleGlobsOverTheTarget) {
  struct Case {
    const char* name;
    const char* main;
    const char* b;
    const char* want;
  };
  // In the first case z stands before the spread, so scenario s holds z and x from the map plus
  // its own y. In the second, step t gets z and q, but s does not get q, so the two boards do not
  // build on each other. The triple glob reaches y, written before the spread, and z, written
  // after it; the single star labels only x, the file's own key.
  const Case cases[] = {
      {"scenario over the target", "z\n...@b\n", "x\nscenarios: {s: {y}}\n",
       "z\nx\n\nscenarios: {\n  s: {\n    z\n    x\n    y\n  }\n}\n"},
      {"steps too", "z\n...@b\n", "steps: {t: {q}}\nscenarios: {s: {y}}\n",
       "z\n\nscenarios: {\n  s: {\n    z\n    y\n  }\n}\n\nsteps: {\n  t: {\n    z\n    q\n  "
       "}\n}\n"},
      {"member without a map", "z\n...@b\n", "scenarios: {s; t: 1}\n",
       "b.vela:1:13: invalid scenario\nb.vela:1:16: invalid scenario\n"},
      {"triple glob", "y\n...@b\nz\n", "***.label: hi\nx\n",
       "y: {\n  label: hi\n}\nx: {\n  label: hi\n}\nz: {\n  label: hi\n}\n"},
      {"other globs stay in the file", "y\n...@b\nz\n", "*.label: hi\nx\n",
       "y\nx: {\n  label: hi\n}\nz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("main.vela", c.main);
    fs->Add("b.vela", c.b);
    EXPECT_EQ(CompileImportTest(fs, "main.vela").text, c.want);
  }
}

// Builds a directory whose root/ folder is the import root, with secret.vela next to it, outside.
// Inside the root, in.vela links to a file beneath it, out.vela links to the outside file, and up
// links to the directory above. These links are absolute, as dir_ is.
class VelaIrRootedFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/velair-rooted-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "root" / "sub");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any test reads it.
    std::ofstream(dir_ / "root" / "sub" / "a.vela") << "a\n";
    std::ofstream(dir_ / "secret.vela") << "secret\n";
    std::filesystem::create_symlink(dir_ / "secret.vela", dir_ / "root" / "out.vela");
    std::filesystem::create_symlink(dir_ / "root" / "sub" / "a.vela", dir_ / "root" / "in.vela");
    std::filesystem::create_directory_symlink(dir_, dir_ / "root" / "up");
  }
  // remove_all deletes symbolic links themselves and does not follow them. This matters here,
  // because up points back at the directory being removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(VelaIrRootedFs, OpensOnlyBeneathItsRoot) {
  RootedFS fs((dir_ / "root").string());
  auto ok = fs.ReadFile("sub/a.vela");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(*ok, "a\n");
  auto inside_link = fs.ReadFile("in.vela");
  ASSERT_TRUE(inside_link.ok()) << inside_link.error().Message();
  EXPECT_EQ(*inside_link, "a\n");
  auto absolute_inside = fs.ReadFile((dir_ / "root" / "sub" / "a.vela").string());
  EXPECT_TRUE(absolute_inside.ok());
  // The refused paths leave the root by climbing, by an absolute name, through a linked file, or
  // through a linked directory. The first one leads to /tmp/etc/passwd, which need not exist: the
  // answer must still be that it lies outside the root, not that the file was not found.
  for (std::string refused :
       {std::string("../../etc/passwd"), std::string("../secret.vela"), std::string("out.vela"),
        std::string("up/secret.vela"), std::string("/etc/passwd"), (dir_ / "secret.vela").string(),
        std::string("sub/../../secret.vela")}) {
    auto r = fs.ReadFile(refused);
    ASSERT_FALSE(r.ok()) << refused;
    EXPECT_NE(r.error().Message().find("outside the import root"), std::string::npos)
        << refused << ": " << r.error().Message();
  }
  EXPECT_FALSE(fs.ReadFile("sub").ok());  // a directory is not a file
}

TEST_F(VelaIrRootedFs, FollowsLinksOnlyWhileTheyStayBeneathTheRoot) {
  // Adds links to the fixture's tree for this test alone; TearDown removes them with the rest.
  std::filesystem::path root = dir_ / "root";
  std::filesystem::create_symlink("sub/a.vela", root / "rel_in.vela");
  std::filesystem::create_directory_symlink("sub", root / "rel_sub");
  std::filesystem::create_directory_symlink(root / "sub", root / "abs_sub");
  std::filesystem::create_directory_symlink("..", root / "rel_up");
  // A relative link target starts from the directory holding the link. From root/sub this one goes
  // up to root, down into sub, up to root again and up once more to dir_, so it leaves the root
  // only at its last part. A check of just the first parts would miss that.
  std::filesystem::create_directory_symlink("../sub/../..", root / "sub" / "deep_up");
  // This link names itself, so following it never reaches a file.
  std::filesystem::create_symlink("loop", root / "loop");
  RootedFS fs(root.string());
  // In "abs_sub/../rel_in.vela" the link leads to root/sub, the ".." goes back to root, and the
  // second link leads to sub/a.vela. An absolute link is accepted as long as its target lies
  // beneath the root.
  for (const char* inside : {"rel_in.vela", "rel_sub/a.vela", "abs_sub/a.vela",
                             "abs_sub/../rel_in.vela", "sub/../in.vela"}) {
    auto r = fs.ReadFile(inside);
    ASSERT_TRUE(r.ok()) << inside << ": " << r.error().Message();
    EXPECT_EQ(*r, "a\n") << inside;
  }
  // The last two paths step back into the root with ".." and then leave it through up or out.vela,
  // so a path has to be checked to its end and not just at its first link.
  for (const char* outside : {"rel_up/secret.vela", "sub/deep_up/secret.vela",
                              "abs_sub/../up/secret.vela", "rel_sub/../out.vela"}) {
    auto r = fs.ReadFile(outside);
    ASSERT_FALSE(r.ok()) << outside;
    EXPECT_NE(r.error().Message().find("outside the import root"), std::string::npos)
        << outside << ": " << r.error().Message();
  }
  // Only failure is required here, without a particular message. For the loop it also means that
  // the lookup gives up instead of following the link forever.
  EXPECT_FALSE(fs.ReadFile("loop").ok());
  EXPECT_FALSE(fs.ReadFile("missing.vela").ok());
}

TEST_F(VelaIrRootedFs, ImportsThroughItReportRefusals) {
  std::ofstream(dir_ / "root" / "main.vela") << "x: @sub/a\ny: @out\n";
  // The source is parsed from this literal under the bare name main.vela, so its imports are
  // looked up from the top of the root.
  auto parsed = velaparser::ParseContext(base::Context(), "main.vela", "x: @sub/a\ny: @out\n");
  CompileOptions options;
  options.fs = std::make_shared<RootedFS>((dir_ / "root").string());
  CompileResult out = Compile(parsed.map, options);
  EXPECT_EQ(out.root, nullptr);
  // Exactly one error shows that the refusal of y does not affect x, whose import is allowed. The
  // message names the path as it was imported, not where the link leads.
  ASSERT_EQ(out.errors->errors.size(), 1u);
  EXPECT_EQ(out.errors->errors[0].message,
            "main.vela:2:4: failed to import \"out.vela\": open out.vela: path is outside the "
            "import root");
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// A Markdown label in a step is computed again in every tween frame from the
// frame's variables, also when it was written in an imported file; names
// found outside the step there keep the value they had in the import.
TEST(VelaIrImport, MarkdownInTweenFramesIsComputedAgain) {
  // n goes from 1 in step one to 5 in step two, and the label uses it, so the label has to change
  // from frame to frame. Halfway, at frame 12 of 0 to 24, n is 3.
  const char* steps =
      "steps: {\n  one: {vars: {n: 1}; a.label: |md ${who} ${n} ${z}|}\n"
      "  two: {vars: {n: 5}}\n}\n";
  const char* config = "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n";
  struct {
    const char* name;
    std::string lib;
    std::string main;
    const char* frame12;
    bool outer;  // whether `who` is kept for the frames
  } cases[] = {
      {"in the file itself", "", std::string(config) + "vars: {who: A; z: Z}\n" + steps, "A 3 Z",
       false},
      {"in an imported file", std::string("vars: {who: A}\n") + steps,
       std::string("...@l\n") + config + "vars: {z: Z}\n", "A 3 Z", false},
      {"in a layer of an imported file",
       std::string("vars: {who: A}\nlayers: {sc: {\n") + steps + "}}\n",
       std::string("...@l\n") + config + "vars: {z: Z}\n", "A 3 Z", true},
      {"in a layer of an imported file, the importer changing the name",
       std::string("vars: {who: A}\nlayers: {sc: {\n") + steps + "}}\n",
       std::string("...@l\n") + config + "vars: {who: B; z: Z}\n", "A 3 Z", true},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("l.vela", c.lib);
    fs->Add("main.vela", c.main);
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    ASSERT_NE(r.out.root, nullptr) << c.name << ":\n" << r.text;
    // Picks the way to the step from the library's text: with the layer sc the steps sit one board
    // deeper, at sc then two instead of just two.
    std::vector<std::string> at = c.lib.find("sc:") != std::string::npos
                                      ? std::vector<std::string>{"sc", "two"}
                                      : std::vector<std::string>{"two"};
    Map* two = FindBoardRoot(r.out.root, at);
    ASSERT_NE(two, nullptr) << c.name;
    ASSERT_EQ(two->tween_frames().size(), 25u) << c.name;
    // Gives null when the field is absent or has no primary value, so callers can check the
    // pointer before reading the text.
    auto label = [](Map* m) -> Scalar* {
      auto q = m->Query("a.label");
      return q.ok() ? static_cast<Field*>(*q)->primary : nullptr;
    };
    ASSERT_NE(label(two->tween_frames()[12]), nullptr) << c.name;
    EXPECT_EQ(label(two->tween_frames()[0])->String(), "A 1 Z") << c.name;
    EXPECT_EQ(label(two->tween_frames()[12])->String(), c.frame12) << c.name;
    EXPECT_EQ(label(two->tween_frames()[24])->String(), "A 5 Z") << c.name;
    // The step itself must show the same text as its last frame, with n at 5.
    EXPECT_EQ(label(two)->String(), "A 5 Z") << c.name;
    // Changes only the last part of the path, from two to one, and so works with and without the
    // layer. The label is written in step one, and that is where the kept values are looked for.
    at.back() = "one";
    Scalar* one = label(FindBoardRoot(r.out.root, at));
    ASSERT_NE(one, nullptr);
    if (c.outer) {
      ASSERT_NE(one->tween_markdown_outer(), nullptr) << c.name;
      // Only who is kept: n belongs to the step and changes with the frame, and z was not known in
      // the import, so the importer supplies it. The value stays A even where the importer sets
      // who to B.
      EXPECT_EQ(*one->tween_markdown_outer(), (std::map<std::string, std::string>{{"who", "A"}}))
          << c.name;
    } else {
      EXPECT_EQ(one->tween_markdown_outer(), nullptr) << c.name;
    }
  }
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// A file imported again is copied from its first compilation when nothing
// around the import can change it; the result is the same as compiling it
// again, which importing a second file of the same text shows.
TEST(VelaIrImport, RepeatedImportsMatchFreshCompilations) {
  struct {
    const char* name;
    const char* lib;
    const char* main;  // imports "l" at least twice
  } cases[] = {
      {"whole file and spread", "a -> b\nc: {shape: circle}\n", "x: @l\ny: @l\n...@l\n"},
      {"variables and spreads", "vars: {v: 1; m: {p; q}}\nk: ${v}\nn: {...${m}; p: null}\n",
       "x: @l\ny: @l.n\nz: @l.k\n"},
      {"arrays and keys", "arr: [1; 2]\nk: 1\n", "x: [...@l.arr]\ny: @l.k\nz: [@l]\nw: @l\n"},
      {"Markdown left for the importer", "label: |md ${a}|\n",
       "vars: {a: one}\nx: @l\ny: {vars: {a: two}; z: @l}\n"},
      {"nested imports", "w: @s\nq: @s.k\n", "x: @l\ny: @s\nz: @l\n"},
      {"inside a step and at the root", "k: 1\nn: {p}\n",
       "x: @l\nsteps: {s: {y: @l; x.n.p: 2}}\nz: @l\n"},
      {"spreads around a statement", "k: 1\nn: {p}\n", "...@l\nk: 2\nn.r\n...@l\n"},
      {"a glob in the importer", "a\nb: {c}\n", "*.style.fill: red\nx: @l\ny: @l\n"},
      {"a glob in the file", "*.style.fill: red\na\n", "x: @l\ny: {b; ...@l}\n"},
      {"an error in the file", "k: ${missing}\n", "x: @l\ny: @l\n"},
      {"the file picks another's key", "k: @s.k\n", "x: @l\ny: {...@l}\n"},
  };
  // Each case is compiled twice: once as written, and once with every later import of l naming a
  // file of its own with the same text, which cannot be taken from an earlier compilation.
  for (const auto& c : cases) {
    std::string twice = c.main;
    // Every use after the first names a copy of the file instead.
    std::string apart;
    size_t uses = 0;
    for (size_t i = 0; i < twice.size(); ++i) {
      if (twice[i] == '@' && i + 1 < twice.size() && twice[i + 1] == 'l') {
        // The first use stays @l and the next ones become @m2, @m3 and so on, because uses has
        // already been increased when the number is written. So "x: @l", "y: @l" and "...@l" turn
        // into @l, @m2 and @m3, and a key after the name, as in @l.n, is copied unchanged.
        apart += uses++ == 0 ? "@l" : "@m" + std::to_string(uses);
        ++i;
        continue;
      }
      apart += twice[i];
    }
    // Called after the loop above, so uses is final and each numbered copy exists. Both
    // compilations get the same set of files and differ only in main.vela.
    auto files = [&](const std::string& main) {
      auto fs = std::make_shared<MemoryFS>();
      fs->Add("main.vela", main);
      fs->Add("l.vela", c.lib);
      for (size_t u = 2; u <= uses; ++u) fs->Add("m" + std::to_string(u) + ".vela", c.lib);
      fs->Add("s.vela", "k: 1\nt: {u}\n");
      return fs;
    };
    ImportedImportTest a = CompileImportTest(files(twice), "main.vela");
    ImportedImportTest b = CompileImportTest(files(apart), "main.vela");
    std::string bt = b.text;
    for (size_t u = 2; u <= uses; ++u) {
      std::string name = "m" + std::to_string(u) + ".vela";
      // Error messages name the file they come from, so the copies' names are turned back into
      // l.vela before comparing. The search can restart from the beginning each time, since the
      // replacement does not contain the name being looked for.
      for (size_t at = bt.find(name); at != std::string::npos; at = bt.find(name)) {
        bt.replace(at, name.size(), "l.vela");
      }
    }
    // Guards the table: a case that imports l only once would compare two identical programs and
    // prove nothing about repeated imports.
    EXPECT_GE(uses, 2u) << c.name;
    EXPECT_EQ(a.text, bt) << c.name;
    EXPECT_EQ(a.out.root == nullptr, b.out.root == nullptr) << c.name;
  }
}

TEST(VelaIrImport, ACopiedImportStillCountsItsDepth) {
  auto fs = std::make_shared<MemoryFS>();
  // f2 alone is 128 files deep and compiles; through f1 it is one too many.
  fs->Add("main.vela", "a: @f2\nb: @f1\n");
  for (int i = 1; i <= 129; ++i) {
    std::string next = i == 129 ? "leaf\n" : "y: @f" + std::to_string(i + 1) + "\n";
    fs->Add("f" + std::to_string(i) + ".vela", next);
  }
  ImportedImportTest r = CompileImportTest(fs, "main.vela");
  EXPECT_EQ(r.out.root, nullptr);
  EXPECT_EQ(r.text.rfind("f128.vela:1:4: maximum import depth of 128 exceeded\n", 0), 0u) << r.text;
  // Adding main.vela again replaces its text. Without f1 the same chain must compile, which shows
  // that the error came from the extra level.
  fs->Add("main.vela", "a: @f2\n");
  EXPECT_NE(CompileImportTest(fs, "main.vela").out.root, nullptr);
}

}  // namespace
}  // namespace vela::velair

namespace vela::velair {
namespace {

// Strings in an imported file's steps are computed again in each frame too;
// variables found outside the step keep the value they had in the import.
TEST(VelaIrImport, StringsInImportedStepsAreComputedAgainInFrames) {
  // The importer sets who to B, so the expected A in the first two cases shows that the value was
  // fixed in the import. In the last case z is unknown there, so the whole string, who included,
  // waits for the importer and gives B.
  struct {
    const char* name;
    const char* label;
    const char* want[3];  // frames 0, 12 and 24, the last also the step's own
  } cases[] = {
      {"double-quoted", "\"${who} ${n}\"", {"A 1", "A 3", "A 5"}},
      {"unquoted", "${who}-${n}", {"A-1", "A-3", "A-5"}},
      {"whole value", "${n}", {"1", "3", "5"}},
      // Left to the importing file whole, as the step itself is.
      {"not resolved in the import", "\"${who} ${n} ${z}\"", {"B 1 Z", "B 3 Z", "B 5 Z"}},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Add("l.vela", std::string("vars: {who: A}\nlayers: {sc: {steps: {\n  one: {vars: {n: 1}; "
                                  "a.label: ") +
                          c.label + "}\n  two: {vars: {n: 5}}\n}}}\n");
    fs->Add("main.vela",
            "...@l\nvars: {vela-config: {animate-interval: 100; animate-duration: 1000}; who: B; "
            "z: Z}\n");
    ImportedImportTest r = CompileImportTest(fs, "main.vela");
    ASSERT_NE(r.out.root, nullptr) << c.name << ":\n" << r.text;
    Map* two = FindBoardRoot(r.out.root, {"sc", "two"});
    ASSERT_NE(two, nullptr) << c.name;
    ASSERT_EQ(two->tween_frames().size(), 25u) << c.name;
    // The first, middle and last of the 25 frames, where n is 1, 3 and 5; want uses the same
    // order.
    size_t frames[] = {0, 12, 24};
    for (size_t i = 0; i < 3; ++i) {
      auto q = two->tween_frames()[frames[i]]->Query("a.label");
      ASSERT_TRUE(q.ok()) << c.name;
      EXPECT_EQ(static_cast<Field*>(*q)->primary->String(), c.want[i])
          << c.name << " " << frames[i];
    }
    auto q = two->Query("a.label");
    ASSERT_TRUE(q.ok()) << c.name;
    EXPECT_EQ(static_cast<Field*>(*q)->primary->String(), c.want[2]) << c.name;
  }
}

}  // namespace
}  // namespace vela::velair
