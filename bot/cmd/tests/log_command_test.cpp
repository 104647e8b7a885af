/*
 * Runs the log command over small JSONL files and compares the printed text exactly. One-shot runs
 * print into memory through Print and cover level filtering, bad input and control characters;
 * ParseLevel is checked on its own. For following a growing file, Tail runs the command on a
 * thread and hands its output back through a pipe, so the test can change the file and then block
 * until the matching line arrives.
 */
#include "bot/cmd/log_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "fblog/printer.h"

namespace bot::cmd {
namespace log_command_test {

// The records in these tests carry no time, and the printer is expected to leave 19 blanks in its
// place.
const std::string kBlankTime(19, ' ');

// The message goes in unescaped, so it must not hold quotes, backslashes or control characters.
// The newline ends the record.
std::string Line(std::string_view level, std::string_view msg) {
  return "{\"level\":\"" + std::string(level) + "\",\"msg\":\"" + std::string(msg) + "\"}\n";
}

// RunLog into memory; the status, or the error text.
std::pair<std::string, std::string> Print(const LogOptions& options) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  base::Result<int> status = RunLog(base::Background(), options, out);
  // Closing comes before reading: open_memstream only brings data and size up to date on a flush
  // or close. The buffer outlives the stream and belongs to the caller, hence the free after
  // copying.
  std::fclose(out);
  std::string printed(data, size);
  std::free(data);
  return {status.ok() ? std::to_string(*status) : status.error().Message(), printed};
}

TEST(LogCommand, PrintsTheFileFromALevelUp) {
  base::TempDir dir("log_command");
  std::string path = (dir.path() / "rimo.jsonl").string();
  // Besides plain records this holds an empty line, which prints nothing, a level that is no known
  // name, a record without a level, and a last line without its newline, which must still print.
  std::ofstream(path) << Line("DEBUG", "d") << Line("INFO", "i") << "\n"
                      << Line("WARN", "w") << Line("ERROR+2", "e") << Line("note", "n")
                      << "{\"msg\":\"no level\"}\n"
                      << Line("INFO-1", "below info") << "{\"level\":\"INFO\",\"msg\":\"last\"}";
  struct Case {
    std::optional<int> level;
    std::string want;
  };
  // The level column is five characters wide: INFO is padded on the left, while ERROR+2 is cut to
  // ERROR and INFO-1 to INFO-.
  const std::string d = kBlankTime + " DEBUG: d\n", i = kBlankTime + "  INFO: i\n",
                    w = kBlankTime + "  WARN: w\n", e = kBlankTime + " ERROR: e\n",
                    n = kBlankTime + "  NOTE: n\n", none = kBlankTime + " UNKNO: no level\n",
                    below = kBlankTime + " INFO-: below info\n",
                    last = kBlankTime + "  INFO: last\n";
  // INFO-1 counts as -1, so it passes a minimum of -4 and drops out at 0; ERROR+2 counts as 10 and
  // stays at 8. Records whose level is unknown or absent are kept at every threshold.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, d + i + w + e + n + none + below + last},
           {-4, d + i + w + e + n + none + below + last},
           {0, i + w + e + n + none + last},
           {4, w + e + n + none},
           {8, e + n + none},
       }) {
    SCOPED_TRACE(c.level ? *c.level : 99);
    auto [status, printed] =
        Print({.path = path, .min_level = c.level, .colors = fblog::Colors::kOff});
    EXPECT_EQ(status, "0");
    EXPECT_EQ(printed, c.want);
  }
}

TEST(LogCommand, ABadLineEndsItAfterWhatCameBefore) {
  base::TempDir dir("log_command");
  std::string path = (dir.path() / "rimo.jsonl").string();
  std::ofstream(path) << Line("INFO", "first") << "[not an object]\n" << Line("INFO", "never");
  auto [status, printed] = Print({.path = path, .colors = fblog::Colors::kOff});
  // The error text takes the place of the status, and the valid record after the bad line stays
  // unprinted because reading stops there.
  EXPECT_EQ(status, "invalid json");
  EXPECT_EQ(printed, kBlankTime + "  INFO: first\n");

  auto [missing, nothing] = Print({.path = path + ".missing"});
  EXPECT_NE(missing.find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(nothing.empty());
}

TEST(LogCommand, LoggedControlCharactersShowAsEscapes) {
  base::TempDir dir("log_command");
  std::string path = (dir.path() / "rimo.jsonl").string();
  // Raw strings put the JSON escapes themselves into the file, so the control characters only come
  // into being when the record is parsed. Printed raw, a terminal would act on them; U+009B does
  // so even without a leading escape character.
  std::ofstream(path) << R"({"level":"INFO","msg":"\u001b]52;c;ZXZpbA==\u0007",)"
                      << R"("title":"\u001b]0;x\u0007\u009b2J"})"
                      << "\n";
  auto [status, printed] = Print({.path = path, .colors = fblog::Colors::kOff});
  EXPECT_EQ(status, "0");
  // The only raw escape sequences expected are the printer's own, around the field name; they
  // appear with colors off too.
  EXPECT_EQ(printed, kBlankTime + "  INFO: " + R"(\u001b]52;c;ZXZpbA==\u0007)" +
                         "\n\x1b[38;2;150;150;150m" + std::string(20, ' ') +
                         "title\x1b[0m: " + R"(\u001b]0;x\u0007\u009b2J)" + "\n");
}

TEST(LogCommand, ParseLevel) {
  struct Case {
    std::string_view text;
    std::optional<int> want;
  };
  // The offset is added to the named level, as in 8 + 10 = 18 for ERROR+10, and the sum must fit
  // an int. INFO is 0, so INFO+2147483647 just fits, while the same offset on ERROR does not. A
  // second sign is refused.
  for (const Case& c : std::initializer_list<Case>{{"DEBUG", -4},
                                                   {"info", 0},
                                                   {"Warn", 4},
                                                   {"ERROR", 8},
                                                   {"INFO+2", 2},
                                                   {"DEBUG-2", -6},
                                                   {"ERROR+10", 18},
                                                   {"WARNING", std::nullopt},
                                                   {"INFO+", std::nullopt},
                                                   {"INFO+x", std::nullopt},
                                                   {"INFO+-5", std::nullopt},
                                                   {"INFO-+5", std::nullopt},
                                                   {"INFO+2147483647", 2147483647},
                                                   {"ERROR+2147483647", std::nullopt},
                                                   {"DEBUG-2147483647", std::nullopt},
                                                   {"INFO+99999999999", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"trace", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLevel(c.text), c.want);
  }
}

// --tail: the test reads what is printed from a pipe, so every step waits
// for the printer's output rather than for time to pass.
class Tail {
 public:
  explicit Tail(std::string path) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_ = fdopen(fds[0], "r");
    std::FILE* write_end = fdopen(fds[1], "w");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    // The thread owns the write end and closes it once RunLog has returned; that close is what
    // lets NextLine report the end.
    runner_ = std::thread([this, ctx = ctx, path, write_end] {
      base::Result<int> status =
          RunLog(ctx, {.path = path, .tail = true, .colors = fblog::Colors::kOff}, write_end);
      status_ = status.ok() ? std::to_string(*status) : status.error().Message();
      std::fclose(write_end);
    });
  }
  ~Tail() {
    // The thread must be finished before the read end closes, since writing to a pipe without a
    // reader raises SIGPIPE.
    if (runner_.joinable()) Stop();
    std::fclose(read_);
  }
  // Blocks until a whole line or the end of the pipe arrives, so call it only when output is due.
  std::string NextLine() {
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, read_) == nullptr) return "<end>";
    return buffer;
  }
  std::string Stop() {
    cancel_();
    // The join also makes the thread's write to status_ visible here. Call Stop once: a second
    // join would throw, which is why the destructor asks joinable first.
    runner_.join();
    return status_;
  }

 private:
  std::FILE* read_ = nullptr;
  base::CancelFunc cancel_;
  std::thread runner_;
  std::string status_;
};

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text << std::flush;
}

TEST(LogCommand, TailFollowsAppendsRotationsAndCuts) {
  base::TempDir dir("log_tail");
  std::string path = (dir.path() / "rimo.jsonl").string();
  std::ofstream(path) << Line("INFO", "old");
  Tail tail(path);
  EXPECT_EQ(tail.NextLine(), kBlankTime + "  INFO: old\n");

  // A line written in two pieces prints once it is whole.
  Append(path, "{\"level\":\"INFO\",");
  // Nothing waits between the two pieces, so the printer may meet half a line or the whole; either
  // way one joined line must come out.
  Append(path, "\"msg\":\"joined\"}\n");
  EXPECT_EQ(tail.NextLine(), kBlankTime + "  INFO: joined\n");

  // Rotation: the file moves away and a new one takes its name.
  Append(path, Line("INFO", "before rotation"));
  // Waiting here makes sure the printer has read the old file this far before it is renamed.
  EXPECT_EQ(tail.NextLine(), kBlankTime + "  INFO: before rotation\n");
  std::filesystem::rename(path, path + ".1");
  Append(path + ".1", Line("INFO", "late in the old file"));
  std::ofstream(path) << Line("WARN", "new file");
  std::string next = tail.NextLine();
  // Whether the late line is seen depends on when the printer notices the new file, so both
  // outcomes pass.
  if (next == kBlankTime + "  INFO: late in the old file\n") next = tail.NextLine();
  EXPECT_EQ(next, kBlankTime + "  WARN: new file\n");

  // Cut short: reading starts again from the top.
  std::ofstream(path, std::ios::trunc) << "{\"msg\":\"cut\"}\n";
  // The cut file holds 14 bytes, fewer than the 34 already read, so its size alone tells it was
  // shortened.
  EXPECT_EQ(tail.NextLine(), kBlankTime + " UNKNO: cut\n");

  // Being cancelled is the normal end of a tail, hence status 0.
  EXPECT_EQ(tail.Stop(), "0");
  EXPECT_EQ(tail.NextLine(), "<end>");
}

}  // namespace log_command_test
}  // namespace bot::cmd
