/*
 * Checks the command history kept in a file and the text helpers of the console. The history tests
 * work on real files in a fresh temporary directory: they write through one history object, then
 * load the same path again, so what is held in memory and what reached the disk are compared
 * separately. Damaged files are written by hand to pin down which lines a load keeps and how it
 * numbers them. The console tests are plain input and output tables and touch no file.
 */
#include "morvex/tools/repl/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/testing/temp_dir.h"
#include "morvex/tools/repl/console_text.h"

namespace morvex::tools::repl {
namespace history_test {

// Returns the whole file as one string. A file that can't be opened gives an empty string rather
// than a failure, so callers check the content.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplHistory, WritesDuplicatesToTheFileOnlyAndReloadsThem) {
  base::TempDir tmp("repl-history");
  std::string path = (tmp.path() / ".mrpc_history").string();
  auto [history, err] = HistoryFromFile(path);
  EXPECT_TRUE(err);  // no file yet; the history is usable anyway
  EXPECT_EQ(history->Len(), 0);
  EXPECT_EQ(*history->Write("  add M Foo  "), 1);
  // Write returns the number of items in memory. After trimming, this line equals the previous
  // one, so the count stays 1, and the blank line after it yields 0.
  EXPECT_EQ(*history->Write("add M Foo"), 1);
  EXPECT_EQ(*history->Write(" \t "), 0);
  EXPECT_EQ(*history->Write("list"), 2);
  EXPECT_EQ(history->Len(), 2);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = Read(path);
  // Three line breaks are the two equal adds plus "list"; the blank command left no line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find(R"("Block":"add M Foo")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"DateTime":")"), std::string::npos) << text;

  auto [again, load_err] = HistoryFromFile(path);
  EXPECT_FALSE(load_err);
  // The reloaded history has 3 items where the live one had 2, because loading doesn't fold
  // neighbouring duplicates.
  ASSERT_EQ(again->Len(), 3);
  EXPECT_EQ(*again->GetLine(0), "add M Foo");
  EXPECT_EQ(*again->GetLine(2), "list");
  EXPECT_EQ(again->GetLine(-1).error().Message(),
            "cannot use a negative index when requesting historic commands");
  // Valid indexes are 0 to 2 here, so an index equal to the length is already refused.
  EXPECT_EQ(again->GetLine(3).error().Message(),
            "index requested greater than number of items in history");
}

TEST(ReplHistory, BadAndOverlongLinesAreSkippedAndIndexesStayConsecutive) {
  base::TempDir tmp("repl-history-bad");
  std::string path = (tmp.path() / "h").string();
  {
    std::ofstream out(path);
    out << R"({"DateTime":"2024-01-02T03:04:05.5+01:00","Block":"one"})"
        << "\n";
    out << "not json\n";
    out << R"({"DateTime":"2024-01-02T03:04:05Z","Block":""})"
        << "\n";
    // The block alone is 10 bytes over the limit. The entry after it must still be found, so an
    // overlong line may not end the load.
    out << R"({"Block":")" << std::string(kMaxHistoryLineBytes + 10, 'x') << "\"}\n";
    out << R"({"DateTime":"2024-01-02T03:04:06Z","Block":"two","Index":77})";  // no newline
  }
  base::Result<std::vector<HistoryItem>> items = OpenHist(path);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].Block, "one");
  EXPECT_EQ((*items)[0].Index, 0);
  EXPECT_EQ((*items)[1].Block, "two");
  // The stored Index of 77 is ignored: items are numbered by their position among the lines kept,
  // so "two" gets 1.
  EXPECT_EQ((*items)[1].Index, 1);
  EXPECT_TRUE(OpenHist((tmp.path() / "none").string())
                  .error()
                  .Message()
                  .starts_with("error opening history file: "));
}

// A file whose last line has no line break (edited by hand, or cut short
// when the console was killed during a write) loses neither that line nor
// the commands appended after it.
TEST(ReplHistory, AppendsStartOnALineOfTheirOwn) {
  struct Case {
    std::string name;
    std::string before;
    std::vector<std::string> want;
  };
  const std::string one = R"({"DateTime":"2024-01-02T03:04:05Z","Block":"one"})";
  for (const Case& c : std::vector<Case>{
           {"empty", "", {"next"}},
           {"ends with a line break", one + "\n", {"one", "next"}},
           {"last line without a line break", one, {"one", "next"}},
           {"cut short",
            one + "\n" + R"({"DateTime":"2024-01-02T03:04:06Z","Blo)",
            {"one", "next"}},
       }) {
    SCOPED_TRACE(c.name);
    base::TempDir tmp("repl-history-append");
    std::string path = (tmp.path() / ".mrpc_history").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the history opens it.
    std::ofstream(path) << c.before;
    auto [history, err] = HistoryFromFile(path);
    ASSERT_FALSE(err);
    ASSERT_TRUE(history->Write("next").ok());
    // A second load is needed because only the file shows whether "next" was glued to an
    // unfinished line.
    auto [again, load_err] = HistoryFromFile(path);
    ASSERT_FALSE(load_err);
    std::vector<std::string> got;
    for (const HistoryItem& item : again->Dump()) got.push_back(item.Block);
    EXPECT_EQ(got, c.want) << Read(path);
  }
}

TEST(ReplHistory, PathWithoutAHome) {
  EXPECT_EQ(HistoryPathIn(""), ".mrpc_history");
  EXPECT_EQ(HistoryPathIn("/home/u"), "/home/u/.mrpc_history");
}

TEST(ReplConsoleText, PrefixesDedentPromptAndNarrowing) {
  // The shared two tabs go, the two extra spaces before "two" stay, and the blank outer lines
  // vanish.
  EXPECT_EQ(PrefixLines(kResultPrefix, Dedent("\n\t\tone\n\t\t  two\n\t\tthree\n")),
            "\x1b[90m=>\x1b[0m one\n\x1b[90m=>\x1b[0m   two\n\x1b[90m=>\x1b[0m three\n");
  EXPECT_EQ(PrefixLines(kErrorPrefix, Dedent("x")), "\x1b[31merr>\x1b[0m x\n");
  EXPECT_EQ(Dedent("\n\n  a\n\n  b\n\n"), "a\n\nb");
  // EscapeRemote also escapes the line break, keeping the result on one line; EscapeRemoteText
  // lets line breaks through.
  EXPECT_EQ(EscapeRemote("M\x1b[2Jx\n"), "M\\x1b[2Jx\\x0a");
  EXPECT_EQ(EscapeRemoteText("a\nb\x07"), "a\nb\\x07");

  EXPECT_EQ(PromptStr(true, true), "\x1b[32mmrpc>\x1b[0m ");
  EXPECT_EQ(PromptStr(false, true), "\x1b[33mmrpc>\x1b[0m ");
  EXPECT_EQ(PromptStr(false, false), "\x1b[90mmrpc>\x1b[0m ");

  std::vector<std::string> all = {"Foo", "foobar", "Bar"};
  EXPECT_EQ(CompletionsNarrowDown("Fo", all), (std::vector<std::string>{"Foo", "foobar"}));
  EXPECT_EQ(CompletionsNarrowDown("", all), all);
  // Matching ignores case beyond ASCII too, yet "Ä" and "a" remain different letters, so "ab" is
  // left out.
  EXPECT_EQ(CompletionsNarrowDown("ÄB", {"äbc", "ab"}), std::vector<std::string>{"äbc"});
  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"Foo", "foobar"}, "Foo"},
           {{"M", "N", "."}, ""},
           {{"--arg", "--active"}, "--a"},
           {{"Äbc", "äbd"}, "Äb"},
           {{"only"}, "only"},
           {{}, ""},
       }) {
    // The prefix is compared without case but spelled as in the first candidate: "Äbc" and "äbd"
    // give "Äb".
    EXPECT_EQ(CompletionsCommonPrefix(c.candidates), c.want);
  }

  base::cli::Command cmd("add", "");
  std::vector<std::string> vals;
  bool flag = false;
  cmd.Flag("val", &vals, "V", "").Flag("arg", &vals, "A", "").Flag("completion", &flag, "");
  // The names come back sorted, not in the order of registration, and "completion" is left out.
  EXPECT_EQ(ListCmdFlags(cmd), (std::vector<std::string>{"--arg", "--val"}));
}

}  // namespace history_test
}  // namespace morvex::tools::repl
