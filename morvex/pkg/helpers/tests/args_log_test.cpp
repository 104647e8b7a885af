#include "morvex/pkg/helpers/args_log.h"

#include <gtest/gtest.h>

namespace morvex::helpers {
namespace {

using std::chrono::milliseconds;

struct ATest : machine::ArgsBase {
  std::string ArgsPrefix() const { return "test"; }
};

// Prints through String(); an empty text counts as nothing.
struct Named {
  std::string name;
  std::string String() const { return name; }
};

struct ALog : ATest {
  std::string ArgsState() const { return "Log"; }

  int count = 0;
  uint64_t big = 0;
  std::string text;
  bool flag = false;
  std::chrono::nanoseconds delay{0};
  std::vector<bool> bits;
  std::vector<int64_t> numbers;
  std::vector<std::string> names;
  std::vector<Named> named;
  std::shared_ptr<Named> pointer;
  Named value;
  base::Error err;
  std::string untagged = "never shown";
  std::map<std::string, int> map_field;

  LARIMO_RECORD(ALog, "helpers_test.ALog", LARIMO_EMBED(ATest),
                LARIMO_FIELD(count, R"(log:"count")"), LARIMO_FIELD(big, R"(log:"big")"),
                LARIMO_FIELD(text, R"(log:"text")"), LARIMO_FIELD(flag, R"(log:"flag")"),
                LARIMO_FIELD(delay, R"(log:"delay")"), LARIMO_FIELD(bits, R"(log:"bits")"),
                LARIMO_FIELD(numbers, R"(log:"numbers")"), LARIMO_FIELD(names, R"(log:"names")"),
                LARIMO_FIELD(named, R"(log:"named")"), LARIMO_FIELD(pointer, R"(log:"ptr")"),
                LARIMO_FIELD(value, R"(log:"value")"), LARIMO_FIELD(err, R"(log:"err")"),
                LARIMO_FIELD(untagged), LARIMO_FIELD(map_field, R"(log:"map")"))
};

std::vector<std::string> Texts(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::string(1, static_cast<char>('a' + i)));
  return out;
}

TEST(ArgsToLogMap, ZeroValuesAddNothing) {
  ALog record;
  record.untagged = "set but untagged";
  EXPECT_TRUE(ArgsToLogMap(record).empty());
  EXPECT_TRUE(ArgsToLogMap(std::shared_ptr<ALog>()).empty());
  EXPECT_TRUE(ArgsToLogMap(42).empty());  // not a record
}

TEST(ArgsToLogMap, EachFieldTypeHasItsText) {
  ALog record;
  record.count = -3;
  record.big = 18446744073709551615u;
  record.text = "plain";
  record.flag = true;
  record.delay = milliseconds(1500);
  record.bits = {true, false};
  record.numbers = {1, 2, 3};
  record.names = {"a", "b"};
  record.named = {Named{"x"}, Named{""}, Named{"y"}};
  record.pointer = std::make_shared<Named>(Named{"behind"});
  record.value = Named{"stringer"};
  record.err = base::Error::New("boom");
  record.map_field = {{"k", 1}};
  LogMap want{{"count", "-3"},          {"big", "18446744073709551615"},
              {"text", "plain"},        {"flag", "true"},
              {"delay", "1.5s"},        {"bits", "true false"},
              {"numbers", "1 2 3"},     {"names", R"("a", "b")"},
              {"named", R"("x", "y")"}, {"ptr", "behind"},
              {"value", "stringer"},    {"err", "boom"}};
  EXPECT_EQ(ArgsToLogMap(record, 0), want);
  EXPECT_EQ(ArgsToLogMap(&record, 0), want);  // one pointer is followed
}

TEST(ArgsToLogMap, TextsAreCutAndNewlinesBecomeSpaces) {
  struct Case {
    std::string_view name;
    std::string text;
    int max_len;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"30 bytes", std::string(30, 'x'), 0, std::string(17, 'x') + "..."},
           {"exactly the limit", std::string(20, 'x'), 0, std::string(20, 'x')},
           {"newlines then cut", "ab\ncd\n" + std::string(20, 'e'), 0, "ab cd eeeeeeeeeee..."},
           {"limit 4 has no dots", "0123456789", 4, "0123"},
           {"limit 5 has dots", "0123456789", 5, "01..."},
       }) {
    SCOPED_TRACE(c.name);
    ALog record;
    record.text = c.text;
    EXPECT_EQ(ArgsToLogMap(record, c.max_len).at("text"), c.want);
  }
}

TEST(ArgsToLogMap, QuotedListsShowHalfTheLimitOfItems) {
  struct Case {
    int count;
    std::string_view suffix;
  };
  for (const Case& c :
       std::initializer_list<Case>{{10, ""}, {11, " ... (1 more)"}, {12, " ... (2 more)"}}) {
    SCOPED_TRACE(c.count);
    ALog record;
    record.names = Texts(c.count);
    std::string want = R"("a", "b", "c", "d", "e", "f", "g", "h", "i", "j")";
    want += c.suffix;
    EXPECT_EQ(ArgsToLogMap(record).at("names"), want);
  }
}

TEST(ArgsToLogMap, ListItemsAreCutToHalfTheLimit) {
  ALog record;
  record.names = {std::string(15, 'n'), "short"};
  record.text = std::string(30, 't');  // placed after the list: still cut
  LogMap got = ArgsToLogMap(record);
  EXPECT_EQ(got.at("names"), R"("nnnnnnn...", "short")");
  EXPECT_EQ(got.at("text"), std::string(17, 't') + "...");
}

TEST(ArgsToLogMap, IntegerListsAreCutAsAWhole) {
  ALog record;
  for (int i = 0; i < 40; ++i) record.numbers.push_back(i);
  EXPECT_EQ(ArgsToLogMap(record).at("numbers"), "0 1 2 3 4 5 6 7 8...");
}

TEST(ArgsToLogMap, StringerListSkipsSilentItemsButCountsTheirPositions) {
  ALog record;
  // Half of 8 is 4: positions 0-3 may be shown; "b" sits at position 5.
  record.named = {Named{"a"}, Named{}, Named{}, Named{}, Named{}, Named{"b"}, Named{"c"}};
  EXPECT_EQ(ArgsToLogMap(record, 8).at("named"), R"("a" ... (2 more))");
  record.named = {Named{}, Named{}};
  EXPECT_EQ(ArgsToLogMap(record, 8).count("named"), 0u);
}

// Values held in an argument map must print, so this record has no
// duration field (the formatter has no form for durations).
struct AShort : ATest {
  std::string ArgsState() const { return "Short"; }
  int count = 0;
  std::string text;
  LARIMO_RECORD(AShort, "helpers_test.AShort", LARIMO_EMBED(ATest),
                LARIMO_FIELD(count, R"(log:"count")"), LARIMO_FIELD(text, R"(log:"text")"))
};

TEST(LogArgs, MergesRegisteredRecordsAndIgnoresPlainValues) {
  RegisterArgsType<AShort>();
  AShort record;
  record.text = "hello";
  auto pointer = std::make_shared<AShort>();
  pointer->count = 7;
  machine::A args{
      {"a", base::Any(record)}, {"b", base::Any(pointer)}, {"plain", base::Any(std::string("x"))}};
  EXPECT_EQ(LogArgs(args), (LogMap{{"text", "hello"}, {"count", "7"}}));
  EXPECT_EQ(LogArgsMapper(args), (LogMap{{"text", "hello"}, {"count", "7"}}));
  EXPECT_TRUE(
      LogArgs(machine::A{{"plain", base::Any(1)}, {"name", base::Any(std::string("n"))}}).empty());
}

TEST(LogArgs, RecordsPassedToTheMachineAreFoundToo) {
  struct AOnlyPassed : ATest {
    std::string ArgsState() const { return "Passed"; }
    std::string addr;
    LARIMO_RECORD(AOnlyPassed, "helpers_test.AOnlyPassed", LARIMO_EMBED(ATest),
                  LARIMO_FIELD(addr, R"(log:"addr")"))
  };
  machine::A args = machine::Pass(AOnlyPassed{.addr = "127.0.0.1:1"});
  EXPECT_EQ(LogArgs(args), (LogMap{{"addr", "127.0.0.1:1"}}));
}

}  // namespace
}  // namespace morvex::helpers
