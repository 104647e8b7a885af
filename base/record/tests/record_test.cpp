/*
 * Checks tag parsing, field visiting and method tables against small records declared here. Args
 * embeds BaseArgs and Handlers inherits the table of BaseHandlers, so one pair shows how base
 * fields are placed and the other how overrides are ordered. The handlers log to a shared vector,
 * which lets a test compare the exact order of calls.
 */
#include "base/record/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

struct BaseArgs {
  int id = 0;
  LARIMO_RECORD(BaseArgs, "test.BaseArgs", LARIMO_FIELD(id, R"(log:"id")"))
};

struct Args : BaseArgs {
  std::string addr;
  bool verbose = false;
  LARIMO_RECORD(Args, "test.Args", LARIMO_EMBED(BaseArgs),
                LARIMO_FIELD(addr, R"(log:"addr" json:"address,omitempty")"), LARIMO_FIELD(verbose))
};

TEST(Tag, LooksUpQuotedValuesByKey) {
  struct Case {
    std::string_view raw, key, want;
    bool has;
  };
  // In the `broken` row the name runs up to the first colon, giving `broken log`, so `log` is not
  // found. The empty `json` value is why Has is checked beside Get: both absent and empty answer
  // an empty view.
  for (const Case& c : std::initializer_list<Case>{
           {R"(json:"a,omitempty" log:"b")", "json", "a,omitempty", true},
           {R"(json:"a,omitempty" log:"b")", "log", "b", true},
           {R"(json:"a")", "log", "", false},
           {R"(json:"")", "json", "", true},
           {R"(json:"a\"b" x:"y")", "x", "y", true},
           {R"(broken log:"b")", "log", "", false},
           {"", "json", "", false},
       }) {
    SCOPED_TRACE(c.raw);
    Tag tag(c.raw);
    EXPECT_EQ(tag.Get(c.key), c.want);
    EXPECT_EQ(tag.Has(c.key), c.has);
  }
  EXPECT_EQ(TagName("address,omitempty"), "address");
  EXPECT_TRUE(TagHasOption("address,string,omitempty", "omitempty"));
  // A lone item is the name, so it does not count as an option.
  EXPECT_FALSE(TagHasOption("omitempty", "omitempty"));
}

TEST(Record, FieldsComeInOrderWithEmbeddedBases) {
  Args args;
  args.id = 3;
  args.addr = "x";
  std::vector<std::string> names;
  ForEachField(args, [&](const FieldInfo& info, const auto&) { names.emplace_back(info.name); });
  EXPECT_EQ(names, (std::vector<std::string>{"BaseArgs", "addr", "verbose"}));

  names.clear();
  std::vector<std::string> logs;
  // The flat walk puts `id` where `BaseArgs` stood; `verbose` has no tag, so its log name comes
  // out empty.
  ForEachFlatField(args, [&](const FieldInfo& info, auto&) {
    names.emplace_back(info.name);
    logs.emplace_back(info.tag.Get("log"));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"id", "addr", "verbose"}));
  EXPECT_EQ(logs, (std::vector<std::string>{"id", "addr", ""}));
  EXPECT_EQ(RecordName<Args>(), "test.Args");
  EXPECT_EQ(FieldCount<Args>(), 3u);
}

TEST(Record, FieldsAreWritable) {
  Args args;
  ForEachFlatField(args, [](const FieldInfo& info, auto& value) {
    // The visitor is instantiated for the string and bool fields too; the type test keeps the
    // write to `id`, reached by reference through the embedded base.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int>) value = 9;
  });
  EXPECT_EQ(args.id, 9);
}

struct BaseHandlers {
  // Has no default, so it must be set before a handler runs.
  std::vector<std::string>* calls;
  void StartState(int) { calls->push_back("base start"); }
  void ReadyState(int) { calls->push_back("base ready"); }
  LARIMO_METHODS(BaseHandlers, LARIMO_METHOD(StartState), LARIMO_METHOD(ReadyState))
};

struct Handlers : BaseHandlers {
  void StartState(int value) {
    calls->push_back("derived start");
    BaseHandlers::StartState(value);
  }
  LARIMO_METHODS(Handlers, LARIMO_METHOD(StartState), LARIMO_INHERIT(BaseHandlers))
};

TEST(Record, MethodTablesChainAndOverridesComeFirst) {
  std::vector<std::string> calls;
  Handlers handlers;
  handlers.calls = &calls;
  std::vector<std::string> seen;
  ForEachMethod<Handlers>([&](std::string_view name, auto pointer) {
    // StartState arrives twice, from Handlers and then from BaseHandlers. Without this check the
    // second pointer would run the base version again and log an extra "base start".
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return;  // first wins
    seen.emplace_back(name);
    (handlers.*pointer)(1);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"StartState", "ReadyState"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"derived start", "base start", "base ready"}));
}

}  // namespace
}  // namespace base
