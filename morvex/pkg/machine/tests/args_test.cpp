/*
 * Checks the round trip of typed argument records through the string-keyed map A, and the text a
 * log line gets from such a map. Pass files a record under the key that ArgIndex computes,
 * ParseArgsCheck looks it up by record type, and LogArgsMapper turns the tagged fields of the
 * records it finds into name and text pairs. The mapper depends on record types having been
 * registered, and that registration is shared by the whole process, so state can carry over from
 * one test to the next.
 */
#include "morvex/pkg/machine/args.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/format/format.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::machine {
namespace {

// A package's base record and two of its state records.
struct ATest : ArgsBase {
  // ArgIndex joins this prefix, two underscores and the state, as in "test__Fetch". Records
  // derived from here share the prefix, so only a distinct ArgsState keeps their keys apart.
  std::string ArgsPrefix() const { return "test"; }
  LARIMO_RECORD(ATest, "test.ATest", LARIMO_EMBED(ArgsBase))
};

struct AFetch : ATest {
  std::string ArgsState() const { return "Fetch"; }
  std::string url;
  int attempt = 0;
  bool fresh = false;
  base::Error err;
  S states;
  std::string secret;  // never logged: no log tag
  // Stays null in these tests, so no expected map has a "note" entry although the field is tagged.
  std::shared_ptr<std::string> note;
  LARIMO_RECORD(AFetch, "test.AFetch", LARIMO_EMBED(ATest), LARIMO_FIELD(url, R"(log:"url")"),
                LARIMO_FIELD(attempt, R"(log:"attempt")"), LARIMO_FIELD(fresh, R"(log:"fresh")"),
                LARIMO_FIELD(err, R"(log:"err")"), LARIMO_FIELD(states, R"(log:"states")"),
                LARIMO_FIELD(secret), LARIMO_FIELD(note, R"(log:"note")"))
};

struct AStore : ATest {
  std::string ArgsState() const { return "Store"; }
  std::string path;
  LARIMO_RECORD(AStore, "test.AStore", LARIMO_EMBED(ATest), LARIMO_FIELD(path, R"(log:"path")"))
};

// Declares neither a prefix nor a state, so both halves of its key come from the defaults in
// ArgsBase.
struct ABare : ArgsBase {
  LARIMO_RECORD(ABare, "test.ABare", LARIMO_EMBED(ArgsBase))
};

TEST(ArgIndex, JoinsPrefixAndState) {
  EXPECT_EQ(ArgIndex(AException{}), "_sm__Exception");
  EXPECT_EQ(ArgIndex(ACheck{}), "_sm__Any");
  // ACheck and Args share this key, so one map can hold an entry for only one of them.
  EXPECT_EQ(ArgIndex(Args{}), "_sm__Any");
  EXPECT_EQ(ArgIndex(AFetch{}), "test__Fetch");
  // A shared pointer gives the key of the record it points to, the same as passing the record by
  // value.
  EXPECT_EQ(ArgIndex(std::make_shared<AStore>()), "test__Store");
}

TEST(ArgIndex, DefaultPrefixIsAShortHashNamingTheCaller) {
  std::string first = ArgIndex(ABare{});
  // Ten characters of hash plus the five of "__Any". The size is asserted first because substr(10)
  // throws on a string shorter than ten.
  ASSERT_EQ(first.size(), 10u + 5u);
  EXPECT_EQ(first.substr(10), "__Any");
  // The first character that is no lowercase hex digit is the underscore at index 10, so the ten
  // before it all are.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), 10u);
  EXPECT_EQ(ArgIndex(ABare{}), first);  // the same caller, the same prefix
}

TEST(Pass, RecordsWithTheDefaultPrefixRoundTrip) {
  A args = Pass(ABare{}, std::make_shared<AStore>());
  EXPECT_TRUE(ParseArgsCheck<ABare>(args).second);
  EXPECT_TRUE(ParseArgsCheck<AStore>(args).second);
  // The default prefix depends on the caller, yet the key stored by Pass has to equal the one
  // computed here, or lookups from user code would miss.
  EXPECT_TRUE(args.contains(ArgIndex(ABare{})));
}

TEST(Pass, TypedRecordsRoundTripUnderTheirIndexKeys) {
  AFetch fetch;
  fetch.url = "/a";
  fetch.attempt = 2;
  AStore store;
  store.path = "/tmp/x";
  A args = Pass(fetch, store);
  EXPECT_EQ(args.size(), 2u);
  EXPECT_TRUE(args.contains("test__Fetch"));
  EXPECT_TRUE(args.contains("test__Store"));

  auto [got_fetch, fetch_ok] = ParseArgsCheck<AFetch>(args);
  ASSERT_TRUE(fetch_ok);
  EXPECT_EQ(got_fetch->url, "/a");
  EXPECT_EQ(got_fetch->attempt, 2);
  auto [got_store, store_ok] = ParseArgsCheck<AStore>(args);
  ASSERT_TRUE(store_ok);
  EXPECT_EQ(got_store->path, "/tmp/x");
  // A copy: writes do not reach the map.
  got_store->path = "changed";
  EXPECT_EQ(ParseArgsCheck<AStore>(args).first->path, "/tmp/x");
}

TEST(Pass, LaterRecordOfTheSameKeyWins) {
  AStore first, second;
  first.path = "1";
  second.path = "2";
  // Both records index as "test__Store", so the second overwrites the first and a single entry is
  // left.
  A args = Pass(first, second);
  EXPECT_EQ(args.size(), 1u);
  EXPECT_EQ(ParseArgsCheck<AStore>(args).first->path, "2");
  // "a" is in both maps and takes the right-hand value 2, while "b" is only in the left one and
  // keeps 1.
  A merged = PassMerge(A{{"a", base::Any(1)}, {"b", base::Any(1)}}, A{{"a", base::Any(2)}});
  EXPECT_TRUE(merged.at("a") == base::Any(2));
  EXPECT_TRUE(merged.at("b") == base::Any(1));
}

TEST(ParseArgsCheck, SharesARecordStoredByPointer) {
  auto check = std::make_shared<ACheck>();
  A args = Pass(check);
  auto [got, ok] = ParseArgsCheck<ACheck>(args);
  ASSERT_TRUE(ok);
  // Compares addresses, not contents: a record passed as a shared pointer comes back as the same
  // object. That is why the writes below show through `check`, unlike a record passed by value.
  EXPECT_EQ(got, check);
  got->canceled = true;
  got->check_done.Close();
  EXPECT_TRUE(check->canceled);
  EXPECT_TRUE(check->check_done.IsClosed());
}

TEST(ParseArgsCheck, MissingOrMistypedEntriesGiveAZeroRecord) {
  struct Case {
    const char* name;
    A args;
  };
  // In the last three rows the key is right and the value is at fault: another type, an empty Any,
  // and a null pointer of the right type.
  for (const Case& c : std::initializer_list<Case>{
           {"empty map", A{}},
           {"a number under the key", A{{"_sm__Exception", base::Any(5)}}},
           {"an empty value", A{{"_sm__Exception", base::Any()}}},
           {"an empty pointer", A{{"_sm__Exception", base::Any(std::shared_ptr<AException>())}}},
       }) {
    SCOPED_TRACE(c.name);
    auto [got, ok] = ParseArgsCheck<AException>(c.args);
    EXPECT_FALSE(ok);
    // Callers may dereference the result without looking at the flag, so a failed lookup still has
    // to give a record, here one with no error set.
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(got->err);
  }
}

TEST(MutationFormatArgs, SortsKeysInParentheses) {
  EXPECT_EQ(MutationFormatArgs(std::nullopt), "");
  EXPECT_EQ(MutationFormatArgs(std::map<std::string, std::string>{}), "");
  // The leading space belongs to the result, so the text can be appended straight to a log line;
  // with nothing to show, even the parentheses are gone.
  EXPECT_EQ(MutationFormatArgs(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}),
            " (a=1 b=2)");
}

TEST(NewLogArgsMapper, ShowsListedPlainKeysCutToLength) {
  LogArgsMapperFn mapper = NewLogArgsMapper(kLogArgsMaxLen, kLogArgs);
  A args{{"url", base::Any(std::string("abcdefghijklmnopqrstuvwxyz"))},
         {"id", base::Any(std::string("abcdefghijklmnopqrst"))},
         {"title", base::Any(std::string("hidden"))},
         {"port", base::Any(8080)}};
  // Twenty characters is the longest text shown whole. The 20 letters of "id" stay as they are,
  // while the 26 of "url" become the first 17 plus three dots, 20 again.
  std::map<std::string, std::string> shown = *mapper(args);
  EXPECT_EQ(shown, (std::map<std::string, std::string>{{"url", "abcdefghijklmnopq..."},
                                                       {"id", "abcdefghijklmnopqrst"},
                                                       {"port", "8080"}}));
  // An empty list of names gives no map at all, while a mapper with names but no matching
  // arguments gives an empty map.
  EXPECT_EQ(NewLogArgsMapper(kLogArgsMaxLen, {})(args), std::nullopt);
  EXPECT_EQ(*mapper(A{}), (std::map<std::string, std::string>{}));
}

TEST(LogArgsMapper, ShowsOnlyLogTaggedNonZeroFieldsCut) {
  AFetch fetch;
  fetch.url = "https://example.com/a/very/long/path";
  fetch.attempt = 0;  // zero: left out
  fetch.fresh = true;
  // The line break comes out as a space, which keeps a log entry on one line.
  fetch.err = base::Error::New("line one\nline two");
  // The names are joined first and the cut applies to the joined text: "Connecting, Ready" is 17
  // characters, then come the dots.
  fetch.states = S{"Connecting", "ReadyForever", "C"};
  fetch.secret = "hunter2";
  auto store = std::make_shared<AStore>();
  store->path = "/tmp";
  A args = Pass(fetch, store);
  // Without a record behind it, this entry neither appears nor replaces the "url" that comes from
  // the fetch record's field.
  args.insert_or_assign("url", base::Any(std::string("plain keys are not shown")));
  std::map<std::string, std::string> shown = *LogArgsMapper(args);
  EXPECT_EQ(shown, (std::map<std::string, std::string>{
                       {"url", "https://example.c..."},
                       {"fresh", "true"},
                       {"err", "line one line two"},
                       {"states", "Connecting, Ready..."},
                       {"path", "/tmp"},
                   }));
}

TEST(LogArgsMapper, ShowsTheLibrarysOwnRecords) {
  AException exception;
  exception.err = base::Error::New("boom");
  exception.fn = "Fetch";
  exception.err_trace = "not shown";
  A args = Pass(exception);
  EXPECT_EQ(*LogArgsMapper(args),
            (std::map<std::string, std::string>{{"err", "boom"}, {"fn", "Fetch"}}));
  // The mutation runs the mapper over its own arguments and formats the pairs in the parenthesized
  // form, with "err" before "fn".
  Mutation m(MutationType::kAdd, {0}, args);
  EXPECT_EQ(m.LogArgs(LogArgsMapper), " (err=boom fn=Fetch)");
}

// A field whose value has a text of its own (an enumeration record, a
// result) shows that text; an empty text counts as zero.
TEST(LogArgsMapper, ShowsTheTextOfValuesThatHaveOne) {
  struct Mode {
    std::string value;
    std::string String() const { return value; }
  };
  struct ASwitch : ATest {
    std::string ArgsState() const { return "Switch"; }
    Mode mode;
    // The mapper follows the pointer and prints the text of the Mode behind it, "off".
    std::shared_ptr<Mode> last;
    Mode unset;
    LARIMO_RECORD(ASwitch, "test.ASwitch", LARIMO_EMBED(ATest), LARIMO_FIELD(mode, R"(log:"mode")"),
                  LARIMO_FIELD(last, R"(log:"last")"), LARIMO_FIELD(unset, R"(log:"unset")"))
  };
  ASwitch change;
  change.mode = Mode{"a rather long mode name"};
  change.last = std::make_shared<Mode>(Mode{"off"});
  EXPECT_EQ(*LogArgsMapper(Pass(change)), (std::map<std::string, std::string>{
                                              {"mode", "a rather long mod..."}, {"last", "off"}}));
}

TEST(LogArgsMapper, FindsRegisteredRecordsPutInDirectly) {
  // Local to this test, so no other test can name the type and register it earlier.
  struct ANote : ATest {
    std::string ArgsState() const { return "Note"; }
    std::string text;
    LARIMO_RECORD(ANote, "test.ANote", LARIMO_EMBED(ATest), LARIMO_FIELD(text, R"(log:"text")"))
  };
  ANote note;
  note.text = "hello";
  // The map is built by hand because going through Pass could make the record known to the mapper
  // before the first check.
  A args{{ArgIndex(note), base::Any(note)}};
  // A registration lasts for the process, so only the first run of this
  // test in a process (not a repeat) sees the record unregistered.
  static bool first_run = true;
  // Returns the old flag and clears it in one step, so a repeated run skips the check that expects
  // an empty map.
  if (std::exchange(first_run, false)) {
    EXPECT_EQ(*LogArgsMapper(args), (std::map<std::string, std::string>{}));
  }
  RegisterArgsRecord<ANote>();
  EXPECT_EQ(*LogArgsMapper(args), (std::map<std::string, std::string>{{"text", "hello"}}));
}

}  // namespace
}  // namespace morvex::machine
