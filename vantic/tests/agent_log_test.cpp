/*
 * Checks the agent's JSON-lines log and the rotating file writer against real files in private
 * temporary directories. In the log tests a test edits the shared configuration, starts the log
 * with it, writes through the log's methods and then parses the file back to compare levels, keys
 * and their order. Some tests also attach a state machine, because errors and warnings are
 * forwarded to it as state activations that its tick counters reveal. Value files appear some time
 * after the call that asks for them, so those tests poll for the result. The writer tests need
 * neither log nor machine and use outside programs such as gzip to judge the output.
 */
#include "vantic/agent_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/testing/run_program.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/rotating_writer.h"
#include "vantic/states/agent_states.h"

namespace vantic {
namespace {

using nlohmann::ordered_json;

// Gives each test a fresh directory, configuration and unstarted log. Starting the log and
// attaching a machine are left to the test, since several tests depend on what happens before
// either step or between them.
class AgentLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern must be a writable array: mkdtemp replaces the X characters in place with the
    // name it chose.
    char pattern[] = "/tmp/larimo-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    cfg_.Agent.ID = "rimo";
    // This directory is only named here, not created, so starting the log has to make it. The
    // privacy test relies on that when it checks the mode.
    cfg_.Agent.Dir = root_ + "/agent";
    // With the threshold at debug, a missing line in a test that keeps this setting is not due to
    // its level.
    cfg_.Agent.Log.Level = base::slog::kLevelDebug;
  }
  // Runs for tests with and without a machine, hence the null check. The log is detached before
  // the machine is disposed, so that it no longer refers to a machine being torn down. The files
  // go last.
  void TearDown() override {
    if (mach_) {
      log_.DetachMachine();
      mach_->DisposeForce();
    }
    std::filesystem::remove_all(root_);
  }

  // Reads the whole file again on each call, so indexes and counts run from the first line of the
  // test, not from the previous call. A file that can't be opened gives an empty vector, and a
  // line that isn't valid JSON throws and fails the test.
  std::vector<ordered_json> Lines() {
    std::ifstream in(log_.Path());
    std::vector<ordered_json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(ordered_json::parse(line));
    return lines;
  }
  // The keys of a line after time, level and msg.
  static std::vector<std::string> AttrKeys(const ordered_json& line) {
    // The ordered JSON type keeps the keys as they stand in the file, so comparing this vector
    // checks the order of the attributes as well as their presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) {
      if (key != "time" && key != "level" && key != "msg") keys.push_back(key);
    }
    return keys;
  }
  // Lines logged before this call are not replayed to the machine.
  void Attach() {
    mach_ = morvex::machine::Machine::New(base::Background(), states::AgentBaseSchema);
    log_.AttachMachine(mach_);
  }

  std::string root_;
  shared::Config cfg_ = shared::DefaultConfig();
  AgentLog log_;
  std::shared_ptr<morvex::machine::Machine> mach_;
};

TEST_F(AgentLogTest, LinesCarryLevelsAndAttributesInOrder) {
  MUST(log_.Start(cfg_));
  morvex::machine::Event event;
  event.name = "ReadyState";
  base::Error err = base::Errorf("boom");
  log_.Log("info", "k", 1, base::slog::String("s", "v"));
  log_.LogDebug("debug");
  log_.LogTrace("hidden");
  log_.LogEvWarn(&event, "evwarn", err, "x", true);
  log_.LogEvErr(&event, "everr", err);
  log_.LogEv(&event, "ev");
  log_.LogCtx(base::Background(), "ctx", "a", 1);
  base::Context state_ctx =
      base::WithValue(base::Background(), morvex::machine::CtxKey,
                      morvex::machine::CtxValue{.id = "rimo", .state = "Ready", .tick = 3});
  log_.LogCtxWarn(state_ctx, "ctxwarn", err, "a", 1);
  std::vector<ordered_json> lines = Lines();
  // Eight calls were made, but the trace call writes nothing without the verbose setting.
  ASSERT_EQ(lines.size(), 7u);
  struct Want {
    const char* level;
    const char* msg;
    std::vector<std::string> keys;
  };
  // The key order depends on the method: an event warning puts mach_ev before err, an event error
  // puts it after, and a context warning adds mach_ctx behind the caller's own attributes.
  const Want want[] = {
      {"INFO", "info", {"k", "s"}},
      {"DEBUG", "debug", {}},
      {"WARN", "evwarn", {"mach_ev", "err", "x"}},
      {"ERROR", "everr", {"err", "mach_ev"}},
      {"INFO", "ev", {"mach_ev"}},
      {"INFO", "ctx", {"a"}},
      {"WARN", "ctxwarn", {"err", "a", "mach_ctx"}},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["level"], want[i].level) << i;
    EXPECT_EQ(lines[i]["msg"], want[i].msg) << i;
    EXPECT_EQ(AttrKeys(lines[i]), want[i].keys) << i;
    // AttrKeys skips the time key, so its place at the front needs a check of its own.
    EXPECT_EQ(lines[i].begin().key(), "time");
  }
  EXPECT_EQ(lines[3]["err"], "boom");
  EXPECT_EQ(lines[2]["mach_ev"], "ReadyState");
  EXPECT_EQ(lines[6]["mach_ctx"], "ctx://rimo/Ready/3");
}

TEST_F(AgentLogTest, TraceLinesNeedVerbose) {
  cfg_.Debug.Verbose = true;
  MUST(log_.Start(cfg_));
  log_.LogTrace("t", "n", 2);
  log_.LogCtxTrace(base::Background(), "ct");
  std::vector<ordered_json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "DEBUG");
  // Trace lines have no level of their own: they are written as DEBUG with a leading trace
  // attribute set to true.
  EXPECT_EQ(AttrKeys(lines[0]), (std::vector<std::string>{"trace", "n"}));
  EXPECT_EQ(lines[0]["trace"], true);

  // Verbose context lines also name the transition and the machine's log.
  Attach();
  auto event = std::make_shared<morvex::machine::Event>();
  event->transition_id = "tx7";
  base::Context state_ctx = base::WithValue(
      base::Background(), morvex::machine::CtxKey,
      morvex::machine::CtxValue{
          .id = "rimo", .state = "Ready", .tick = 3, .event = event, .mach_time = 12});
  log_.LogCtx(state_ctx, "ctx");
  lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AttrKeys(lines[2]), (std::vector<std::string>{"mach_ctx", "mach_tx", "mach_log"}));
  EXPECT_EQ(lines[2]["mach_tx"], "mach://rimo/tx7?t=12");
  EXPECT_TRUE(lines[2]["mach_log"].get<std::string>().starts_with("mach://" + mach_->Id()));
}

TEST_F(AgentLogTest, ThresholdDropsLowerLevels) {
  cfg_.Agent.Log.Level = base::slog::kLevelWarn;
  MUST(log_.Start(cfg_));
  log_.Log("no");
  log_.LogDebug("no");
  log_.LogWarn("yes", base::Errorf("e"));
  ASSERT_EQ(Lines().size(), 1u);
}

TEST_F(AgentLogTest, ErrorsActivateErrLogOnlyOnceAttachedAndSwitchedOn) {
  MUST(log_.Start(cfg_));
  log_.LogWarn("before the machine", base::Errorf("w"));
  Attach();
  // A tick of 0 means the state was never activated: the warning logged before the attachment
  // reached only the file.
  EXPECT_EQ(mach_->Tick("WarnLog"), 0u);
  log_.LogErr("failed", base::Errorf("e"));
  EXPECT_EQ(mach_->Tick("ErrLog"), 1u);
  std::vector<ordered_json> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(AttrKeys(lines[1]).front(), "err");

  cfg_.Agent.Log.FwdErrState = false;
  MUST(log_.Start(cfg_));  // later configurations change the switches only
  log_.LogErr("again", base::Errorf("e"));
  // The tick stays at 1 because forwarding is off, while the third line shows that the error is
  // still written. The count of three also shows that the second start kept the earlier lines.
  EXPECT_EQ(mach_->Tick("ErrLog"), 1u);
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(AgentLogTest, LibraryLinesNeedVerbose) {
  MUST(log_.Start(cfg_));
  // The fixture's threshold lets debug lines through, so it is the verbose setting alone that
  // drops this one.
  log_.WriteStdLog("dropped\n");
  cfg_.Debug.Verbose = true;
  MUST(log_.Start(cfg_));
  log_.WriteStdLog("  a library line\n");
  std::vector<ordered_json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The leading spaces and the newline of the raw text are trimmed from the message.
  EXPECT_EQ(lines[0]["msg"], "a library line");
  EXPECT_EQ(lines[0]["source"], "stdlib/log");
  EXPECT_EQ(lines[0]["level"], "DEBUG");
}

TEST_F(AgentLogTest, ConsoleLinesReachTheConsoleOnlyWhileOneIsSetAndNeverTheLog) {
  MUST(log_.Start(cfg_));
  std::vector<std::string> printed;
  log_.Console("before a console");
  // Only the line sent while this callback is set arrives: the earlier one is not held back for
  // it, and the later one is dropped after the callback is cleared.
  log_.SetConsole([&](std::string_view line) { printed.emplace_back(line); });
  log_.Console("REPL page: http://127.0.0.1:1/t/");
  log_.SetConsole(nullptr);
  log_.Console("after");
  EXPECT_EQ(printed, std::vector<std::string>{"REPL page: http://127.0.0.1:1/t/"});
  EXPECT_TRUE(Lines().empty());
}

TEST_F(AgentLogTest, TheLogIsPrivateAndTimesAreUtcInAnyZone) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Whether the
  // variable existed is remembered too, so that the end can unset it instead of leaving it empty.
  std::string saved = old_tz ? old_tz : "";
  // Tokyo is nine hours ahead of UTC, so a time written in local time would not end in Z. The
  // tzset call makes the C library take up the change.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  MUST(log_.Start(cfg_));
  // This attribute shares its name with the line's own time key. Where an object repeats a key, jq
  // keeps the last value, so the check below also bears on how a time attribute is written.
  log_.Log("one", "time", std::chrono::system_clock::now());
  log_.Log("two");
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(log_.Path(), cfg_.Agent.Dir + "/logs/rimo.jsonl");
  struct stat info;
  ASSERT_EQ(stat(log_.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((cfg_.Agent.Dir + "/logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(cfg_.Agent.Dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // With -e the exit status reflects only the last result, so the output is compared as well to
  // cover both lines.
  base::ProgramResult jq = base::RunProgram({"jq", "-e", ".time|endswith(\"Z\")", log_.Path()},
                                            {.env = {"TZ=Asia/Tokyo"}});
  EXPECT_EQ(jq.status, 0) << jq.out;
  EXPECT_EQ(jq.out, "true\ntrue\n");
}

TEST_F(AgentLogTest, ValueFilesByEncodingAndSafeNamesOnly) {
  struct Page {
    std::string title = "T";
    std::vector<int> links{1, 2};
    LARIMO_RECORD(Page, "test.Page", LARIMO_FIELD(title, R"(json:"title")"),
                  LARIMO_FIELD(links, R"(json:"links")"))
  };
  MUST(log_.Start(cfg_));
  log_.ValFile(nullptr, "page", Page{}, shared::ValEncTxt);
  EXPECT_FALSE(std::filesystem::exists(cfg_.Agent.Dir + "/vals"));  // switched off

  cfg_.Debug.ValFiles = true;
  MUST(log_.Start(cfg_));
  Attach();
  struct Case {
    const char* name;
    shared::ValEnc enc;
    const char* file;
    const char* text;
  };
  // The encoding picks both the extension and the format. An encoding the log doesn't know, here
  // xml, falls back to indented JSON in a .json file.
  const Case cases[] = {
      {"page", shared::ValEncTxt, "page.txt", "title: T\nlinks:\n  - 1\n  - 2\n"},
      {"page2", shared::ValEnc{"xml"}, "page2.json",
       "{\n  \"title\": \"T\",\n  \"links\": [\n    1,\n    2\n  ]\n}"},
      {"page3", shared::ValEncYaml, "page3.yaml", "title: T\nlinks:\n  - 1\n  - 2\n"},
  };
  for (const Case& c : cases) log_.ValFile(nullptr, c.name, Page{}, c.enc);
  for (const Case& c : cases) {
    std::string path = cfg_.Agent.Dir + "/vals/" + c.file;
    // Waits about two seconds at most. The text is read once, right after the file appears, so a
    // file has to appear with its whole content.
    for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i) {
      MUST(base::SleepFor(base::Background(), std::chrono::milliseconds(1)));
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.text) << c.file;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // Each of these names could lead out of the value directory or into another one on some
  // platform. Each is refused with one error line, and the four lines below are the whole log, so
  // the accepted files logged nothing.
  for (const char* bad : {"../escape", "a/b", "a\\b", ".."}) {
    log_.ValFile(nullptr, bad, Page{}, shared::ValEncJson);
  }
  std::vector<ordered_json> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["msg"], "dbg_file");
  EXPECT_NE(lines[0]["err"].get<std::string>().find("must not hold"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/agent/escape.json"));
  // The first activation brings the tick to 1 and each repeat adds 2, so four refusals give 1 + 3
  // * 2 = 7.
  EXPECT_EQ(mach_->Tick("ErrLog"), 7u);  // a multi state: four activations
}

// A burst of snapshots of one file ends with the newest on disk, and a
// snapshot equal to the one written is not written again.
TEST_F(AgentLogTest, ValueFileWritesCoalesceAndSkipUnchangedSnapshots) {
  struct Count {
    int n = 0;
    LARIMO_RECORD(Count, "test.Count", LARIMO_FIELD(n, R"(json:"n")"))
  };
  cfg_.Debug.ValFiles = true;
  MUST(log_.Start(cfg_));
  Attach();
  // Snapshots 0 to 199 are sent without a pause. Those in between may never reach the disk; only
  // the last one must.
  for (int n = 0; n < 200; ++n) log_.ValFile(nullptr, "count", Count{n}, shared::ValEncJson);
  std::string path = cfg_.Agent.Dir + "/vals/count.json";
  auto text = [&path] {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string last = "{\n  \"n\": 199\n}";
  for (int i = 0; i < 5000 && text() != last; ++i) {
    MUST(base::SleepFor(base::Background(), std::chrono::milliseconds(1)));
  }
  ASSERT_EQ(text(), last);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  log_.ValFile(nullptr, "count", Count{199}, shared::ValEncJson);
  // A different file is written meanwhile: the skip is not a stalled queue.
  log_.ValFile(nullptr, "other", Count{1}, shared::ValEncJson);
  std::string other = cfg_.Agent.Dir + "/vals/other.json";
  for (int i = 0; i < 5000 && !std::filesystem::exists(other); ++i) {
    MUST(base::SleepFor(base::Background(), std::chrono::milliseconds(1)));
  }
  // Leaves a little more time for an unwanted write of the first file to show up before its inode
  // is compared.
  MUST(base::SleepFor(base::Background(), std::chrono::milliseconds(50)));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The text would be the same after a rewrite, so the inode is compared: a new file put in place
  // of the old one would have a different number.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // After a skip, a changed snapshot must still be written. Its number is lower than the last one,
  // so the newest is decided by the order of the calls and not by the value.
  log_.ValFile(nullptr, "count", Count{7}, shared::ValEncJson);
  for (int i = 0; i < 5000 && text() != "{\n  \"n\": 7\n}"; ++i) {
    MUST(base::SleepFor(base::Background(), std::chrono::milliseconds(1)));
  }
  EXPECT_EQ(text(), "{\n  \"n\": 7\n}");
}

TEST_F(AgentLogTest, ThreeMegabytesOfLinesRotateIntoGzipBackupsWithUtcTimes) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  MUST(log_.Start(cfg_));
  std::string filler(100, 'x');
  // 3145728 / 150 gives 20971 lines. The time zone is restored only after the loop, so the
  // rotations that happen during it also run under the Tokyo setting.
  for (int i = 0; i < 3 * 1024 * 1024 / 150; ++i) log_.Log("line", "n", i, "filler", filler);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  std::string logs = cfg_.Agent.Dir + "/logs";
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::string name = entry.path().filename().string();
    if (name == "rimo.jsonl") continue;
    ++backups;
    EXPECT_TRUE(name.starts_with("rimo-") && name.ends_with(".jsonl.gz")) << name;
    EXPECT_EQ(base::RunProgram({"gzip", "-t", entry.path().string()}).status, 0) << name;
  }
  EXPECT_GE(backups, 2);
  EXPECT_LE(backups, 5);
  // Every line of every file, backups included, has its time in UTC.
  base::ProgramResult all =
      base::RunProgram({"sh", "-c",
                        "cd \"$0\" && { zcat rimo-*.jsonl.gz; cat rimo.jsonl; } | jq -e "
                        "'.time|endswith(\"Z\")' | sort | uniq -c",
                        logs},
                       {.env = {"TZ=Asia/Tokyo"}});
  // One row of output means that every result was true, and its count of 20971 means that rotation
  // lost no line. That holds only while no backup has been pruned. The width of 7 matches the
  // padding of uniq -c.
  EXPECT_EQ(all.out, base::Sprintf("%7d true\n", 3 * 1024 * 1024 / 150)) << all.out;
}

TEST(RotatingWriter, ThreeMegabytesLeaveFiveGzipBackups) {
  char pattern[] = "/tmp/larimo-rotate-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  auto writer = MUST(RotatingWriter::Open(dir + "/logs/a.jsonl", {.max_size_bytes = 256 * 1024}));
  std::string line = "{\"msg\":\"" + std::string(200, 'x') + "\"}\n";
  // Each line is 211 bytes and 3 << 20 is 3145728, about twelve times the size limit, so there are
  // far more rotations than the five backups that are kept.
  for (size_t written = 0; written < 3 << 20; written += line.size()) MUST(writer->Write(line));
  std::vector<std::string> backups = writer->Backups();
  EXPECT_EQ(backups.size(), 5u);
  for (const std::string& name : backups) {
    EXPECT_TRUE(name.ends_with(".jsonl.gz")) << name;
    EXPECT_EQ(base::RunProgram({"gzip", "-t", dir + "/logs/" + name}).status, 0) << name;
  }
  // Backups are listed as bare file names with the newest last. The limit applies to the text
  // before compression, so the unpacked bytes are counted.
  std::string newest =
      base::RunProgram({"sh", "-c", "zcat \"$0\" | wc -c", dir + "/logs/" + backups.back()}).out;
  EXPECT_LE(std::stoul(newest), 256u * 1024);
  EXPECT_LE(std::filesystem::file_size(dir + "/logs/a.jsonl"), 256u * 1024);
  std::filesystem::remove_all(dir);
}

TEST(RotatingWriter, PrivateDirectoriesAreMadeOnlyWhereMissing) {
  char pattern[] = "/tmp/larimo-dirs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  ASSERT_EQ(::mkdir((root + "/open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/open").c_str(), 0755), 0);  // whatever the umask
  std::ofstream(root + "/file") << "x";
  struct Case {
    std::string dir;
    bool ok;
    std::string made;  // a directory that must now exist 0700
  };
  // The cases cover a single level, missing parents, a trailing slash, a directory that already
  // exists and a plain file in the way, either as the target or as a parent. For /b/c/d the mode
  // is checked on /b/c, since the parents made on the way must be private too. An empty last field
  // skips the mode check.
  for (const Case& c : std::initializer_list<Case>{
           {root + "/a", true, root + "/a"},
           {root + "/b/c/d", true, root + "/b/c"},
           {root + "/e/f/", true, root + "/e/f"},
           {root + "/open", true, ""},
           {root + "/open/g", true, root + "/open/g"},
           {root + "/file", false, ""},
           {root + "/file/h", false, ""},
       }) {
    SCOPED_TRACE(c.dir);
    base::Result<void> made = MakePrivateDirs(c.dir);
    // The message is read only on failure, because a successful result holds no error to ask.
    EXPECT_EQ(made.ok(), c.ok) << (made.ok() ? "" : made.error().Message());
    if (c.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(c.dir));
    }
    if (!c.made.empty()) {
      struct stat info;
      ASSERT_EQ(::stat(c.made.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }
  // An existing directory keeps its mode.
  struct stat info;
  ASSERT_EQ(::stat((root + "/open").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vantic
