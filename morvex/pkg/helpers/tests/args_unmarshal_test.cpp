#include "morvex/pkg/helpers/args_unmarshal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace morvex::helpers {
namespace {

struct ARemote : machine::ArgsBase {
  std::string ArgsPrefix() const { return "remote"; }
};

struct AConnect : ARemote {
  std::string ArgsState() const { return "Connect"; }
  std::string addr;
  std::string user;
  std::string secret;
  int port = 0;
  LARIMO_RECORD(AConnect, "helpers_test.AConnect", LARIMO_EMBED(ARemote),
                LARIMO_FIELD(addr, R"(json:"addr" log:"addr")"),
                LARIMO_FIELD(user, R"(json:"user,omitempty")"), LARIMO_FIELD(secret, R"(json:"-")"),
                LARIMO_FIELD(port, R"(json:"port")"))
};

struct ANote : ARemote {
  std::string ArgsState() const { return "Note"; }
  std::string Text;
  LARIMO_RECORD(ANote, "helpers_test.ANote", LARIMO_EMBED(ARemote), LARIMO_FIELD(Text))
};

// Prints, but has no JSON form.
struct Opaque {
  std::string String() const { return "opaque"; }
  bool operator==(const Opaque&) const = default;
};

struct AOpaque : ARemote {
  std::string ArgsState() const { return "Opaque"; }
  Opaque value;
  LARIMO_RECORD(AOpaque, "helpers_test.AOpaque", LARIMO_EMBED(ARemote), LARIMO_FIELD(value))
};

struct ANaN : ARemote {
  std::string ArgsState() const { return "NaN"; }
  double ratio = std::nan("");
  LARIMO_RECORD(ANaN, "helpers_test.ANaN", LARIMO_EMBED(ARemote), LARIMO_FIELD(ratio))
};

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ArgsNames, ListsTheEncodedJsonNamesOfEveryTemplate) {
  base::Result<std::vector<std::string>> names = ArgsNames({AConnect{}, ANote{}});
  ASSERT_TRUE(names.ok()) << names.error().Message();
  // "user" is empty and omitted, "secret" is never encoded.
  EXPECT_EQ(Sorted(*names),
            (std::vector<std::string>{"Connect.addr", "Connect.port", "Note.Text"}));

  names = ArgsNames({AConnect{.user = "u"}});
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(Sorted(*names),
            (std::vector<std::string>{"Connect.addr", "Connect.port", "Connect.user"}));
}

TEST(ArgsNames, AnUnencodableFieldFailsTheCall) {
  for (const ArgsTemplate& bad : std::initializer_list<ArgsTemplate>{AOpaque{}, ANaN{}}) {
    SCOPED_TRACE(bad.State());
    base::Result<std::vector<std::string>> names = ArgsNames({ANote{}, bad});
    ASSERT_FALSE(names.ok());
    EXPECT_TRUE(base::Is(names.error(), ErrArgsJson));
  }
}

TEST(ArgsUnmarshal, FillsTextFieldsFromKeysOfItsState) {
  AConnect tmpl{.user = "default"};
  machine::A args{{"Connect.addr", base::Any(std::string("127.0.0.1:80"))},
                  {"Other.addr", base::Any(std::string("other"))},
                  {"Connect.user", base::Any(42)},  // not a text: ignored
                  {"Connect.secret", base::Any(std::string("s"))},
                  {"connect.addr", base::Any(std::string("wrong state case"))}};
  machine::A out = ArgsUnmarshal(tmpl, args);
  ASSERT_EQ(out.size(), 1u);
  auto [record, ok] = machine::ParseArgsCheck<AConnect>(out);
  ASSERT_TRUE(ok);
  EXPECT_EQ(record->addr, "127.0.0.1:80");
  EXPECT_EQ(record->user, "default");
  EXPECT_EQ(record->secret, "");
  EXPECT_EQ(tmpl.addr, "");  // the template is untouched
}

TEST(ArgsUnmarshal, KeysMatchWithoutRegardToCase) {
  machine::A out = ArgsUnmarshal(ANote{}, machine::A{{"Note.text", base::Any(std::string("hi"))}});
  auto [record, ok] = machine::ParseArgsCheck<ANote>(out);
  ASSERT_TRUE(ok);
  EXPECT_EQ(record->Text, "hi");
}

TEST(ArgsUnmarshal, ATextForANumberYieldsNoRecord) {
  machine::A out =
      ArgsUnmarshal(AConnect{}, machine::A{{"Connect.port", base::Any(std::string("80"))}});
  EXPECT_TRUE(out.empty());
}

TEST(NewArgsUnmarshaller, MergesTemplatesAndDropsForeignEntries) {
  auto decode = NewArgsUnmarshaller({AConnect{}, ANote{}});
  machine::A out = decode(machine::A{{"Connect.addr", base::Any(std::string("a"))},
                                     {"Note.Text", base::Any(std::string("n"))},
                                     {"loose", base::Any(std::string("dropped"))}});
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out.count("loose"), 0u);
  EXPECT_EQ(machine::ParseArgsCheck<AConnect>(out).first->addr, "a");
  EXPECT_EQ(machine::ParseArgsCheck<ANote>(out).first->Text, "n");
  // Decoded records show in logs by their log tags.
  EXPECT_EQ(LogArgs(out), (LogMap{{"addr", "a"}}));
}

TEST(NewArgsUnmarshaller, ConcurrentCallsMakeIndependentRecords) {
  auto decode = NewArgsUnmarshaller({AConnect{}});
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      machine::A out = decode(
          machine::A{{"Connect.addr", base::Any(std::string(1, static_cast<char>('a' + i)))}});
      got[i] = machine::ParseArgsCheck<AConnect>(out).first->addr;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], std::string(1, static_cast<char>('a' + i)));
}

}  // namespace
}  // namespace morvex::helpers
