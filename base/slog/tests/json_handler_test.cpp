/*
 * Checks the JSON handler's output byte for byte and its behaviour under concurrent writes. The
 * tests of groups, floats and escapes format single records through LineOf and compare the text.
 * The first test goes through Handle and a collecting sink, and the last writes to a real file
 * from eight threads and parses what it reads back. Records made with an empty time have no time
 * field, which keeps the expected text short.
 */
#include "base/slog/json_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/error.h"
#include "base/slog/tests/test_sink.h"

namespace base::slog {
namespace {

using namespace std::chrono_literals;

// This is 09:05:03.25 in UTC; under the CET-1 zone, one hour east of UTC, it prints as
// 10:05:03.25+01:00.
const std::chrono::system_clock::time_point kMorning =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 9h + 5min + 3s + 250ms;

// Takes only handlers that come from NewJsonHandler: WithAttrs and WithGroup return the base type,
// and the cast back isn't checked at run time.
std::string LineOf(const std::shared_ptr<Handler>& handler, std::vector<Attr> attrs) {
  return std::static_pointer_cast<JsonHandler>(handler)->FormatLine(
      Record{{}, kLevelInfo, "m", std::move(attrs)});
}

TEST(JsonHandler, WritesOneObjectPerLine) {
  testing::ScopedTimeZone zone("CET-1");
  testing::LineCollector lines;
  auto handler = NewJsonHandler(lines.AsSink())->WithAttrs({String("svc", "relay")});
  ASSERT_TRUE(handler
                  ->Handle(base::Background(),
                           Record{kMorning,
                                  Level(2),
                                  "a \"quoted\" word",
                                  {Int("n", -3), Uint64("u", 7), Float64("f", 0.5), Bool("b", true),
                                   Duration("d", 1500ms), Time("t", kMorning),
                                   Attr("err", base::Error::New("EIO")), Attr("nil", base::Any()),
                                   Attr("v", std::vector<int>{1, 2})}})
                  .IsNil());
  ASSERT_EQ(lines.Lines().size(), 1u);
  std::string line = lines.Lines()[0];
  // A duration is a bare number of nanoseconds, so 1500ms gives 1500000000, while the vector is
  // written as its text form in quotes.
  EXPECT_EQ(line,
            R"({"time":"2026-12-15T10:05:03.25+01:00","level":"INFO+2","msg":"a \"quoted\" word",)"
            R"("svc":"relay","n":-3,"u":7,"f":0.5,"b":true,"d":1500000000,)"
            R"("t":"2026-12-15T10:05:03.25+01:00","err":"EIO","nil":null,"v":"[1 2]"})"
            "\n");
  EXPECT_TRUE(nlohmann::json::accept(line));
}

TEST(JsonHandler, GroupsAreNestedObjectsAndEmptyOnesAreLeftOut) {
  struct Case {
    std::string name;
    std::shared_ptr<Handler> handler;
    std::vector<Attr> attrs;
    std::string_view want;
  };
  // The collector is a temporary and is gone after this statement, while its sink still points to
  // it. So root and the handlers derived from it may be used for FormatLine but not for Handle.
  auto root = NewJsonHandler(testing::LineCollector().AsSink());
  for (const Case& c : std::initializer_list<Case>{
           {"bound then grouped",
            root->WithAttrs({Int("a", 1)})->WithGroup("g")->WithAttrs({Int("b", 2)}),
            {Int("c", 3)},
            R"("a":1,"g":{"b":2,"c":3})"},
           {"bound inside a group, record without attributes",
            root->WithGroup("g")->WithAttrs({Int("b", 2)})->WithGroup("h"),
            {},
            R"("g":{"b":2})"},
           {"open group without attributes", root->WithGroup("g"), {}, ""},
           {"group attribute",
            root,
            {Group("req", {Group("peer", {Int("port", 80)})})},
            R"("req":{"peer":{"port":80}})"},
           {"empty group attribute", root, {Group("req", {})}, ""},
           {"group with empty key is inlined", root, {Group("", {Int("a", 1)})}, R"("a":1)"},
       }) {
    SCOPED_TRACE(c.name);
    std::string want = R"({"level":"INFO","msg":"m")";
    if (!c.want.empty()) want += "," + std::string(c.want);
    std::string line = LineOf(c.handler, c.attrs);
    EXPECT_EQ(line, want + "}\n");
    EXPECT_TRUE(nlohmann::json::accept(line));
  }
}

TEST(JsonHandler, FloatsAsGoWritesThem) {
  struct Case {
    double value;
    std::string_view want;
  };
  auto handler = NewJsonHandler(testing::LineCollector().AsSink());
  // The cases around 1e21 and 1e-6 pin where plain digits give way to an exponent: 1e20 and
  // 0.000001 are still written out, 1e21 and 1.5e-7 are not. NaN and the infinities have no JSON
  // number, so an error text in quotes keeps the line valid JSON.
  for (const Case& c : std::initializer_list<Case>{
           {0, "0"},
           {-0.0, "-0"},
           {123456789, "123456789"},
           {1e20, "100000000000000000000"},
           {1e21, "1e+21"},
           {0.000001, "0.000001"},
           {1.5e-7, "1.5e-7"},
           {1e-300, "1e-300"},
           {std::nan(""), R"("!ERROR:json: unsupported value: NaN")"},
           {-std::numeric_limits<double>::infinity(), R"("!ERROR:json: unsupported value: -Inf")"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(LineOf(handler, {Float64("f", c.value)}),
              R"({"level":"INFO","msg":"m","f":)" + std::string(c.want) + "}\n");
  }
}

TEST(JsonHandler, EscapesStringsButNotHtml) {
  auto handler = NewJsonHandler(testing::LineCollector().AsSink());
  EXPECT_EQ(LineOf(handler, {String("k\n", "<a>&\t\u2028\xff")}),
            R"({"level":"INFO","msg":"m","k\n":"<a>&\t\u2028\ufffd"})"
            "\n");
}

// Each record is one write(2), so lines from many threads never mix in a
// file opened for appending.
TEST(JsonHandler, ConcurrentRecordsStayWholeLines) {
  char path[] = "/tmp/slog_json_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // A second open gives the writer its own file offset, so fd still reads from the start
  // afterwards.
  int append_fd = ::open(path, O_WRONLY | O_APPEND);
  ASSERT_GE(append_fd, 0);
  auto handler = NewJsonHandler(append_fd);
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        (void)handler->Handle(base::Background(),
                              Record{{}, kLevelInfo, std::string(100, 'x'), {Int("t", t)}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(append_fd);
  ::close(fd);
  ::unlink(path);
  size_t count = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    ASSERT_TRUE(nlohmann::json::accept(text.substr(start, end - start)));
    ++count;
  }
  // 8 threads times 200 records make 1600 lines; a lost newline or a lost record would lower the
  // count.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace base::slog
