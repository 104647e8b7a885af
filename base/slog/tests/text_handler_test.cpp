/*
 * Checks the text handler's key=value lines: layout, time format, quoting, group prefixes,
 * filtering by level and the replace_attr hook. Some tests compare the line that FormatLine
 * returns; others go through Handle to a collecting sink or a pipe. Derived handlers are typed as
 * the base Handler, so they are cast back before FormatLine or used through Handle. Records with
 * an empty time are written without a time field.
 */
#include "base/slog/text_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>

#include "base/errors/error.h"
#include "base/slog/tests/test_sink.h"

namespace base::slog {
namespace {

using namespace std::chrono_literals;

// 2026-12-15 09:05:03.250 UTC.
const std::chrono::system_clock::time_point kMorning =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 9h + 5min + 3s + 250ms;

Record At(Level level, std::string message, std::vector<Attr> attrs = {}) {
  return Record{kMorning, level, std::move(message), std::move(attrs)};
}

TEST(TextHandler, WritesBuiltInsThenAttributesInOneLine) {
  testing::ScopedTimeZone zone("CET-1");
  testing::LineCollector lines;
  auto handler = NewTextHandler(lines.AsSink());
  ASSERT_TRUE(handler
                  ->Handle(base::Background(),
                           At(kLevelWarn, "disk almost full",
                              {Int("free_mb", 12), Float64("ratio", 0.25), Bool("ok", false),
                               Duration("took", 1500us), Attr("err", base::Error::New("EIO")),
                               Time("since", kMorning - 3s)}))
                  .IsNil());
  // The offset +01:00 comes from CET-1, which means one hour east of UTC, so 09:05 UTC prints as
  // 10:05. Time attributes use the same three-digit milliseconds as the built-in time.
  EXPECT_EQ(lines.Lines(),
            std::vector<std::string>{
                "time=2026-12-15T10:05:03.250+01:00 level=WARN msg=\"disk almost full\" "
                "free_mb=12 ratio=0.25 ok=false took=1.5ms err=EIO "
                "since=2026-12-15T10:05:00.250+01:00\n"});
}

TEST(TextHandler, MillisecondsAreAlwaysThreeDigitsAndTruncated) {
  testing::ScopedTimeZone zone("UTC0");
  TextHandler handler(testing::LineCollector().AsSink());
  auto whole = std::chrono::sys_days(std::chrono::year(2026) / 1 / 2);
  EXPECT_EQ(handler.FormatLine(Record{whole, kLevelInfo, "m", {}}),
            "time=2026-01-02T00:00:00.000Z level=INFO msg=m\n");
  // 999999us is 0.999999 s: rounding would carry into the next second, cutting gives .999.
  EXPECT_EQ(handler.FormatLine(Record{whole + 999999us, kLevelInfo, "m", {}}),
            "time=2026-01-02T00:00:00.999Z level=INFO msg=m\n");
}

TEST(TextHandler, QuotesKeysAndValuesThatAreNotOneBareWord) {
  struct Case {
    std::string_view key, value, want;
  };
  // Quotes appear for an empty word, a space, an equals sign, a double quote, a line break, a
  // non-breaking space or invalid UTF-8. A backslash or the 0x7f byte alone doesn't call for them.
  // Keys follow the same rule as values.
  for (const Case& c : std::initializer_list<Case>{
           {"k", "plain", "k=plain"},
           {"k", "", R"(k="")"},
           {"k", "two words", R"(k="two words")"},
           {"k", "a=b", R"(k="a=b")"},
           {"k", "say \"x\"", R"(k="say \"x\"")"},
           {"k", R"(back\slash)", R"(k=back\slash)"},
           {"k", "line\nbreak", R"(k="line\nbreak")"},
           {"k", "caf\u00e9", "k=caf\u00e9"},
           {"k", "no\u00a0break", R"(k="no\u00a0break")"},
           {"k", "bad\xff", R"(k="bad\xff")"},
           {"k", "\x7f", "k=\x7f"},
           {"two words", "v", R"("two words"=v)"},
           {"", "v", R"(""=v)"},
       }) {
    SCOPED_TRACE(c.want);
    TextHandler handler(testing::LineCollector().AsSink());
    Record record{{}, kLevelInfo, "m", {Attr(std::string(c.key), std::string(c.value))}};
    EXPECT_EQ(handler.FormatLine(record), "level=INFO msg=m " + std::string(c.want) + "\n");
  }
}

TEST(TextHandler, GroupsPrefixKeysAndEmptyOnesAreLeftOut) {
  struct Case {
    std::string name;
    std::shared_ptr<Handler> handler;
    std::vector<Attr> attrs;
    std::string_view want;
  };
  testing::LineCollector lines;
  auto root = NewTextHandler(lines.AsSink());
  // An open group adds its name and a dot to keys that come after it: a is bound before g and
  // stays bare, b and c become g.b and g.c. Groups that end up with no attributes leave no trace,
  // even when nested.
  for (const Case& c : std::initializer_list<Case>{
           {"bound then grouped",
            root->WithAttrs({Int("a", 1)})->WithGroup("g")->WithAttrs({Int("b", 2)}),
            {Int("c", 3)},
            "a=1 g.b=2 g.c=3"},
           {"nested groups", root->WithGroup("g")->WithGroup("h"), {Int("c", 3)}, "g.h.c=3"},
           {"open group without attributes", root->WithGroup("g"), {}, ""},
           {"group attribute",
            root,
            {Group("req", {String("method", "GET"), Group("peer", {Int("port", 80)})})},
            "req.method=GET req.peer.port=80"},
           {"empty group attribute", root, {Group("req", {}), Int("x", 1)}, "x=1"},
           {"group of empty groups", root, {Group("a", {Group("b", {})})}, ""},
           {"group with empty key is inlined",
            root->WithGroup("g"),
            {Group("", {Int("a", 1)})},
            "g.a=1"},
           {"empty key with no value is dropped",
            root,
            {Attr("", base::Any()), Int("x", 1)},
            "x=1"},
       }) {
    SCOPED_TRACE(c.name);
    Record record{{}, kLevelInfo, "m", c.attrs};
    std::string want = "level=INFO msg=m";
    if (!c.want.empty()) want += " " + std::string(c.want);
    EXPECT_EQ(std::static_pointer_cast<TextHandler>(c.handler)->FormatLine(record), want + "\n");
  }
}

TEST(TextHandler, DerivedHandlersLeaveTheirParentAsItWas) {
  testing::LineCollector lines;
  auto parent = NewTextHandler(lines.AsSink());
  auto child = parent->WithAttrs({Int("a", 1)})->WithGroup("g");
  Record record{{}, kLevelInfo, "m", {Int("b", 2)}};
  EXPECT_EQ(parent->FormatLine(record), "level=INFO msg=m b=2\n");
  // The child goes through Handle and the collector because WithAttrs and WithGroup return the
  // base type; its a=1 and g. prefix must be missing from the parent's line above.
  ASSERT_TRUE(child->Handle(base::Background(), record).IsNil());
  EXPECT_EQ(lines.Lines(), std::vector<std::string>{"level=INFO msg=m a=1 g.b=2\n"});
}

TEST(TextHandler, EnabledFollowsTheLevelSource) {
  auto threshold = std::make_shared<LevelVar>(kLevelWarn);
  auto handler = NewTextHandler(testing::LineCollector().AsSink(), {.level = threshold});
  EXPECT_FALSE(handler->Enabled(base::Background(), kLevelInfo));
  EXPECT_TRUE(handler->Enabled(base::Background(), kLevelWarn));
  // The handler shares the LevelVar and reads it at each check, so lowering it takes effect on a
  // handler already made.
  threshold->Set(kLevelDebug);
  EXPECT_TRUE(handler->Enabled(base::Background(), kLevelDebug));
  EXPECT_TRUE(handler->WithGroup("g")->Enabled(base::Background(), kLevelDebug));
  EXPECT_FALSE(
      NewTextHandler(testing::LineCollector().AsSink())->Enabled(base::Background(), kLevelDebug));
}

TEST(TextHandler, ReplaceAttrSeesGroupsAndCanDropOrRewrite) {
  std::vector<std::string> seen;
  HandlerOptions options;
  options.replace_attr = [&seen](const std::vector<std::string>& groups, Attr attr) {
    std::string path;
    for (const std::string& group : groups) path += group + ".";
    seen.push_back(path + attr.key);
    // An attribute with an empty key and a nil value is left out of the line, so returning Attr()
    // drops it.
    if (attr.key == kTimeKey || attr.key == "secret") return Attr();
    if (attr.key == kLevelKey) return Attr("severity", attr.value);
    return attr;
  };
  auto handler = NewTextHandler(testing::LineCollector().AsSink(), options)
                     ->WithGroup("g")
                     ->WithAttrs({String("secret", "hunter2")});
  std::string line = std::static_pointer_cast<TextHandler>(handler)->FormatLine(
      At(kLevelError, "m", {Group("h", {Int("x", 1)})}));
  EXPECT_EQ(line, "severity=ERROR msg=m g.h.x=1\n");
  // Built-ins come with no groups, even though g is open. g.secret comes after msg, so bound
  // attributes reach the callback when the line is made, not when they are bound. The group h
  // itself isn't passed, only its member x.
  EXPECT_EQ(seen, (std::vector<std::string>{"time", "level", "msg", "g.secret", "g.h.x"}));
}

TEST(TextHandler, WritesToADescriptorAndReportsWriteFailures) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TextHandler handler(fds[1]);
  // The line is far smaller than a pipe's buffer, so the write returns though nobody reads yet.
  ASSERT_TRUE(handler.Handle(base::Background(), Record{{}, kLevelInfo, "hello", {}}).IsNil());
  char buffer[64] = {};
  ssize_t got = ::read(fds[0], buffer, sizeof buffer);
  // A failed read gives -1, which as a size_t would be a huge length.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "level=INFO msg=hello\n");
  ::close(fds[0]);
  ::close(fds[1]);

  // -1 is never an open descriptor, so the write fails and the error must come back from Handle.
  TextHandler invalid(-1);
  base::Error err = invalid.Handle(base::Background(), Record{{}, kLevelInfo, "lost", {}});
  EXPECT_FALSE(err.IsNil());
}

}  // namespace
}  // namespace base::slog
