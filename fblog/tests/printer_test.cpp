/*
 * Feeds single log lines to ProcessInputLine and compares the whole printed block byte for byte. A
 * block is a main line with time, level, prefix and message, followed by one line for each
 * additional value the settings select. Print is the path for lines that must succeed; Shown also
 * covers text that is not an object, which goes on to PrintPlainLine. Error cases look at both the
 * returned error and what was left in the output. The last tests call IndentMultilineValue
 * directly, which lines up values that span several lines.
 */
#include "fblog/printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fblog/flatten.h"
#include "fblog/timestamp.h"

namespace fblog {
namespace printer_test {

// The sequence around additional keys. It is expected with colour off too, because color_rgb
// writes it whatever the colour decision.
const std::string kGrey = "\x1b[38;2;150;150;150m";
const std::string kReset = "\x1b[0m";

// The settings the `log` command prints with.
LogSettings CommandSettings() {
  LogSettings settings = NewDefaultLogSettings();
  settings.ShowAll = true;
  // The names the main line normally shows. They are compared with the whole flattened key, so
  // "msg > text" and "message" still get lines of their own.
  settings.ExcludedKeys = {"msg", "time", "level"};
  return settings;
}

HandlebarsTemplate DefaultTemplates(Colors colors) {
  // Dereferenced unchecked, so both default templates must parse.
  return *FblogHandlebarRegistry(kDefaultMainLineTemplate, kDefaultAdditionalValueTemplate, colors);
}

// For lines that must print without error. The default settings are built anew for each call, so a
// test can't change them for another.
std::string Print(std::string_view line, const LogSettings& settings = CommandSettings(),
                  Colors colors = Colors::kOff, std::string_view prefix = "") {
  std::string out;
  base::Result<void> result =
      ProcessInputLine(settings, line, prefix, DefaultTemplates(colors), out);
  // An EXPECT, since a fatal assertion can't be used in a function that returns a value. The
  // output is returned even after a failure.
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return out;
}

// An additional line with colour off: the key right-aligned to 25 bytes.
std::string Extra(std::string_view key, std::string_view value) {
  // The sizes are unsigned, so the comparison has to come first: a key over 25 bytes would wrap to
  // a huge count. "message" has 7 bytes and gets 18 blanks.
  std::string padded(key.size() < 25 ? 25 - key.size() : 0, ' ');
  // The blanks stand inside the grey sequence, before the key.
  return kGrey + padded + std::string(key) + kReset + ": " + std::string(value) + "\n";
}

// The time takes 19 columns, which cuts the fraction and the zone, and the level takes 5 after a
// blank, so "WARNING" shows as "WARNI". When several names could supply a field, one wins: "level"
// over "severity" and "timestamp" over "time". The loser is an additional value unless it is
// excluded, as "time" is. A continued line gets 27 blanks: 25 for the key and 2 for ": ".
TEST(Printer, CommandSettingsWithColourOff) {
  // What a missing time leaves: as many blanks as "2025-06-01T10:20:30" has characters.
  const std::string blank_time(19, ' ');
  struct Case {
    std::string_view line;
    std::string want;
  };
  const std::string main_hello = "2025-06-01T10:20:30  INFO: hello\n";
  for (
      const Case& c : std::vector<Case>{
          {R"({"time":"2025-06-01T10:20:30.123456789+02:00","level":"INFO","msg":"hello","mach_ev":{"a":1}})",
           main_hello + kGrey + std::string(14, ' ') + "mach_ev > a" + kReset + ": 1\n"},
          {"{}", blank_time + " UNKNO: \n"},
          {R"({"level":"info","message":"hi"})",
           blank_time + "  INFO: hi\n" + Extra("message", "hi")},
          {R"({"level":"WARNING"})", blank_time + " WARNI: \n"},
          {R"({"level":"warn"})", blank_time + "  WARN: \n"},
          {R"({"level":"Error"})", blank_time + " ERROR: \n"},
          {R"({"severity":"debug","level":"err"})",
           blank_time + "   ERR: \n" + Extra("severity", "debug")},
          {R"({"time":1700000000,"msg":"m"})", std::string(12, ' ') + "1.7e+09 UNKNO: m\n"},
          {R"({"timestamp":"2020-01-01T00:00:00Z","time":"later"})",
           "2020-01-01T00:00:00 UNKNO: \n" + Extra("timestamp", "2020-01-01T00:00:00Z")},
          {R"({"msg":{"text":"nested"}})",
           blank_time + " UNKNO: \n" + Extra("msg > text", "nested")},
          {R"({"a":null,"b":[null]})", blank_time + " UNKNO: \n" + Extra("b[0]", "<nil>")},
          {R"({"a":[[5,6]],"e":[],"o":{}})",
           blank_time + " UNKNO: \n" + Extra("a[0][1]", "5") + Extra("a[0][2]", "6")},
          {R"({"x":1,"y":true,"x":"two"})",
           blank_time + " UNKNO: \n" + Extra("x", "two") + Extra("y", "true") + Extra("x", "two")},
          {R"({"t":"one\ntwo\nthree"})", blank_time + " UNKNO: \n" + kGrey + std::string(24, ' ') +
                                             "t" + kReset + ": one\n" + std::string(27, ' ') +
                                             "two\n" + std::string(27, ' ') + "three\n"},
          {R"({"msg":"a"} this is ignored)", blank_time + " UNKNO: a\n"},
          {R"({"a_key_longer_than_twenty_five":"v"})",
           blank_time + " UNKNO: \n" + kGrey + "a_key_longer_than_twenty_five" + kReset + ": v\n"},
      }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Print(c.line), c.want);
  }
}

TEST(Printer, TimesOfTenAndThirteenDigits) {
  // The current time is used because the unit of a bare number is chosen by which reading lies
  // nearer to now; a fixed number would tie the result to the day of the run.
  const auto now = std::chrono::system_clock::now();
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string iso = TryConvertTimestampToReadable(std::to_string(seconds));
  // Date, time, three fraction digits and "Z" make 24 characters. The check also keeps the substr
  // below within the text.
  ASSERT_EQ(iso.size(), 24u);
  const std::string shown = iso.substr(0, 19) + "  INFO: m\n";
  EXPECT_EQ(
      Print("{\"time\":\"" + std::to_string(seconds) + "\",\"level\":\"info\",\"msg\":\"m\"}"),
      shown);
  // Three more digits turn the seconds into milliseconds within the same second, and the cut to 19
  // characters drops the 123.
  EXPECT_EQ(
      Print("{\"time\":\"" + std::to_string(seconds) + "123\",\"level\":\"info\",\"msg\":\"m\"}"),
      shown);
  // As a JSON number the ten digits arrive in exponent form and stay as they are.
  std::string exponent = NumberText(static_cast<double>(seconds));
  EXPECT_NE(exponent.find("e+09"), std::string::npos);
  EXPECT_EQ(Print("{\"time\":" + std::to_string(seconds) + ",\"level\":\"info\",\"msg\":\"m\"}"),
            std::string(19 - exponent.size(), ' ') + exponent + "  INFO: m\n");
  // A smaller whole number is converted: 86400 seconds lie nearer to now
  // than 86400 milliseconds.
  EXPECT_EQ(Print(R"({"time":86400})"), "1970-01-02T00:00:00 UNKNO: \n");
}

// Styles go around text that is already padded or cut, so the blanks lie inside the sequences. The
// key has two layers, with bold outside and grey inside, closed in reverse order.
TEST(Printer, ColourOnWrapsTimeLevelAndKeys) {
  EXPECT_EQ(Print(R"({"time":"2025-06-01T10:20:30Z","level":"INFO","msg":"hello","k":"v"})",
                  CommandSettings(), Colors::kOn),
            "\x1b[1m2025-06-01T10:20:30\x1b[22m \x1b[32;1m INFO\x1b[0;22m: hello\n"
            "\x1b[1m" +
                kGrey + std::string(24, ' ') + "k" + kReset + "\x1b[22m: v\n");
  // The colour is chosen from the cut word "WARNI", which is no known level, so it gets the
  // magenta of unknown levels.
  EXPECT_EQ(Print(R"({"level":"WARNING"})", CommandSettings(), Colors::kOn),
            "\x1b[1m" + std::string(19, ' ') + "\x1b[22m \x1b[35;1mWARNI\x1b[0;22m: \n");
  // "WARN" fits in five columns and stays a known word, so it is yellow; the blank in front of it
  // doesn't matter.
  EXPECT_EQ(Print(R"({"level":"warn"})", CommandSettings(), Colors::kOn),
            "\x1b[1m" + std::string(19, ' ') + "\x1b[22m \x1b[33;1m WARN\x1b[0;22m: \n");
  EXPECT_EQ(Print("{}", CommandSettings(), Colors::kOn),
            "\x1b[1m" + std::string(19, ' ') + "\x1b[22m \x1b[35;1mUNKNO\x1b[0;22m: \n");
  // A multi-line value still lines up under its first character: escape
  // sequences take no room.
  EXPECT_EQ(Print(R"({"t":"a\nb"})", CommandSettings(), Colors::kOn),
            "\x1b[1m" + std::string(19, ' ') + "\x1b[22m \x1b[35;1mUNKNO\x1b[0;22m: \n" +
                "\x1b[1m" + kGrey + std::string(24, ' ') + "t" + kReset + "\x1b[22m: a\n" +
                std::string(27, ' ') + "b\n");
}

// Blanks, tabs and line ends around the prefix are removed, and one blank separates it from the
// message.
TEST(Printer, PrefixIsTrimmedAndShownInBoldCyan) {
  EXPECT_EQ(Print(R"({"level":"info","msg":"m"})", CommandSettings(), Colors::kOff, "  svc \n"),
            std::string(19, ' ') + "  INFO: svc m\n");
  EXPECT_EQ(Print(R"({"level":"info","msg":"m"})", CommandSettings(), Colors::kOn, "svc"),
            "\x1b[1m" + std::string(19, ' ') +
                "\x1b[22m \x1b[32;1m INFO\x1b[0;22m: \x1b[1m\x1b[36msvc\x1b[0m\x1b[22m m\n");
  // A prefix with nothing left after trimming adds no text and no separating blank.
  EXPECT_EQ(Print(R"({"msg":"m"})", CommandSettings(), Colors::kOff, " \t "),
            std::string(19, ' ') + " UNKNO: m\n");
}

TEST(Printer, OtherSettings) {
  const std::string blank_time(19, ' ');
  LogSettings only = NewDefaultLogSettings();
  // An entry selects the key itself and what lies below it, that is, keys going on with " > " or
  // "[". "mach_evx" merely starts with the same letters and is left out. All the names in this
  // line are literal top-level names, which shows that the flattened key's text decides.
  only.AdditionalValues = {"mach_ev"};
  EXPECT_EQ(Print(R"({"msg":"m","mach_ev":"v","mach_ev > a":"w","mach_ev[0]":"z","mach_evx":"no"})",
                  only),
            blank_time + " UNKNO: m\n" + Extra("mach_ev", "v") + Extra("mach_ev > a", "w") +
                Extra("mach_ev[0]", "z"));
  // A pair that matches two entries is shown twice.
  only.AdditionalValues = {"a", "a"};
  EXPECT_EQ(Print(R"({"a":{"b":1}})", only),
            blank_time + " UNKNO: \n" + Extra("a > b", "1") + Extra("a > b", "1"));
  // Without ShowAll and AdditionalValues, only the main line.
  EXPECT_EQ(Print(R"({"msg":"m","k":"v"})", NewDefaultLogSettings()), blank_time + " UNKNO: m\n");

  LogSettings renamed = CommandSettings();
  // The replacement goes through the same steps as a level from the line: "note" is upper-cased
  // and padded to five.
  renamed.LevelNames = {{"INFO", "note"}};
  EXPECT_EQ(Print(R"({"level":"INFO"})", renamed), blank_time + "  NOTE: \n");
  // The colour follows the new name: "NOTE" is no known level, so it is magenta where "INFO" would
  // be green.
  EXPECT_EQ(Print(R"({"level":"INFO"})", renamed, Colors::kOn),
            "\x1b[1m" + blank_time + "\x1b[22m \x1b[35;1m NOTE\x1b[0;22m: \n");

  // "log.level" is a top-level name; a level inside "log" is "log > level".
  EXPECT_EQ(Print(R"({"log.level":"error"})", NewDefaultLogSettings()), blank_time + " ERROR: \n");
  EXPECT_EQ(Print(R"({"log":{"level":"error"}})", NewDefaultLogSettings()),
            blank_time + " UNKNO: \n");
  // A level holding an object counts as missing.
  EXPECT_EQ(Print(R"({"level":{"x":1}})", NewDefaultLogSettings()), blank_time + " UNKNO: \n");
}

// The printer's own "fblog_message" takes precedence over a member of that name in the line, so a
// line can't replace what the template shows as its message. Other members are read straight from
// the line.
TEST(Printer, MainLineSeesTheLineMembers) {
  HandlebarsTemplate tpl = *FblogHandlebarRegistry(
      "{{.fblog_message}}|{{.custom}}|{{.n}}|{{.missing}}", "", Colors::kOff);
  std::string out;
  ASSERT_TRUE(ProcessInputLine(NewDefaultLogSettings(),
                               R"({"msg":"m","custom":"c","n":2,"fblog_message":"replaced"})", "",
                               tpl, out)
                  .ok());
  // The template has no line end; the printer adds it.
  EXPECT_EQ(out, "m|c|2|<no value>\n");
}

// What the fblog program writes for one line: the printed block, or a line
// that is not an object as it is.
std::string Shown(std::string_view line) {
  // Starts empty and is untouched when the line is refused as invalid, so what PrintPlainLine
  // appends is then the whole result.
  std::string out;
  base::Result<void> result =
      ProcessInputLine(CommandSettings(), line, "", DefaultTemplates(Colors::kOff), out);
  if (!result.ok()) {
    EXPECT_TRUE(base::Is(result.error(), ErrInvalidJson)) << result.error().Message();
    PrintPlainLine(out, line);
  }
  return out;
}

TEST(Printer, LoggedControlCharactersShowAsEscapes) {
  const std::string blank_time(19, ' ');
  const std::string main = blank_time + " UNKNO: ";
  struct Case {
    std::string_view line;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           // A clipboard write (OSC 52) in a message.
           {R"({"msg":"copy \u001b]52;c;ZXZpbA==\u0007 done"})",
            main + R"(copy \u001b]52;c;ZXZpbA==\u0007 done)" + "\n"},
           // Level and time are cut to their width after escaping; the level
           // is upper-cased as any level is.
           {R"({"level":"\u001b[2J"})", blank_time + R"( \U001: )" + "\n"},
           {R"({"time":"\u001b]0;pwned\u0007"})", R"(\u001b]0;pwned\u000 UNKNO: )"
                                                  "\n"},
           // An additional value, a key, a nested member and an array element.
           {R"({"k":"\u001b[31mred\u001b[0m"})",
            main + "\n" + Extra("k", R"(\u001b[31mred\u001b[0m)")},
           {R"({"\u001b[8mhidden":"v"})", main + "\n" + Extra(R"(\u001b[8mhidden)", "v")},
           {R"({"page":{"title\u0007":"\u001b]0;x\u0007"}})",
            main + "\n" + Extra(R"(page > title\u0007)", R"(\u001b]0;x\u0007)")},
           {R"({"a":["\u001b[2J"]})", main + "\n" + Extra("a[0]", R"(\u001b[2J)")},
           // Other C0 controls, DEL (escaped and raw) and C1 controls (escaped
           // and raw UTF-8); U+00A0 just past them stays.
           {R"({"msg":"100%\r\u0008\u0000\u001fdone"})",
            main + R"(100%\u000d\u0008\u0000\u001fdone)" + "\n"},
           {"{\"msg\":\"a\\u007fb\x7f"
            "c\"}",
            main + R"(a\u007fb\u007fc)" + "\n"},
           {"{\"msg\":\"\\u009b2J \xc2\x9d"
            "0;t\xc2\x9c \xc2\x80\xc2\x9f\xc2\xa0\"}",
            main + R"(\u009b2J \u009d0;t\u009c \u0080\u009f)" + "\xc2\xa0\n"},
           // A byte that is not UTF-8 (a lone 8-bit CSI) is U+FFFD.
           {"{\"msg\":\"\x9b"
            "2J\"}",
            main + "\xEF\xBF\xBD"
                   "2J\n"},
           // Tab and line feed stay; the continuation still lines up under
           // the escaped value.
           {R"({"msg":"a\tb"})", main + "a\tb\n"},
           {R"({"t":"one\n\u001b[2Jtwo"})", main + "\n" + kGrey + std::string(24, ' ') + "t" +
                                                kReset + ": one\n" + std::string(27, ' ') +
                                                R"(\u001b[2Jtwo)" + "\n"},
           // Text that already reads as an escape, and other text, as it is.
           {R"({"msg":"\\u001b[2J C:\\dir é€"})", main + R"(\u001b[2J C:\dir é€)" + "\n"},
           // Lines that are not objects pass through with the same escapes.
           {"plain \x1b[2J text\x07\tend\n", R"(plain \u001b[2J text\u0007)"
                                             "\tend\n"},
           {"not json \xc2\x9b"
            "2J \x9b"
            "2J\r\n",
            R"(not json \u009b2J )"
            "\xEF\xBF\xBD"
            R"(2J\u000d)"
            "\n"},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Shown(c.line), c.want);
  }
}

// The value of "k" is itself a reset sequence. Shown as text it can't end a colour, and the real
// sequences around it remain those of the templates.
TEST(Printer, OwnColourSequencesStayAroundEscapedText) {
  EXPECT_EQ(Print(R"({"level":"info","msg":"\u001b[5mblink","k":"\u001b[0m"})", CommandSettings(),
                  Colors::kOn),
            "\x1b[1m" + std::string(19, ' ') +
                "\x1b[22m \x1b[32;1m INFO\x1b[0;22m: " + R"(\u001b[5mblink)" + "\n\x1b[1m" + kGrey +
                std::string(24, ' ') + "k" + kReset + "\x1b[22m: " + R"(\u001b[0m)" + "\n");
  // A template that shows the line's own members, objects included.
  HandlebarsTemplate tpl = *FblogHandlebarRegistry("{{.custom}}|{{.o}}|{{.a}}", "", Colors::kOff);
  std::string out;
  // Here objects and arrays are printed whole instead of flattened, so escaping has to reach their
  // keys and nested values as well.
  ASSERT_TRUE(ProcessInputLine(NewDefaultLogSettings(),
                               R"({"custom":"\u001b]0;t\u0007","o":{"\u001bk":"\u009bv"},)"
                               R"("a":["\u0007",{"x":"\u001b"}]})",
                               "", tpl, out)
                  .ok());
  // An object prints as "map[key:value]" and an array as its elements in brackets, separated by
  // blanks.
  EXPECT_EQ(out, R"(\u001b]0;t\u0007|map[\u001bk:\u009bv]|[\u0007 map[x:\u001b]])"
                 "\n");
}

// Whatever the decoder found, the message is the same short text and the output stays as it was. A
// caller can therefore print the original line itself, as Shown does.
TEST(Printer, LinesThatAreNotObjectsAreInvalidJson) {
  for (std::string_view line :
       {"", "\n", "[1]", "\"text\"", "x{\"a\":1}", "{\"a\":", "{\"a\"}", "null", "{\"a\":1e999}"}) {
    SCOPED_TRACE(line);
    // Text from earlier lines, which must survive a refused line: the function appends and may not
    // clear.
    std::string out = "before";
    base::Result<void> result =
        ProcessInputLine(CommandSettings(), line, "", DefaultTemplates(Colors::kOff), out);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(base::Is(result.error(), ErrInvalidJson));
    EXPECT_EQ(result.error().Message(), "invalid json");
    EXPECT_EQ(out, "before");
  }
}

TEST(Printer, OverlongLinesAreRefused) {
  // The quotes, braces and name add 8 bytes to the limit. The line is valid JSON, so its length is
  // the one reason to refuse it.
  std::string line = "{\"a\":\"" + std::string(kMaxLineBytes, 'x') + "\"}";
  std::string out;
  base::Result<void> result =
      ProcessInputLine(CommandSettings(), line, "", DefaultTemplates(Colors::kOff), out);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(base::Is(result.error(), ErrLineTooLong));
  EXPECT_TRUE(out.empty());
}

// The templates parse, and fail when a function refuses its argument: a negative size, or a
// missing member given to bold. A failure in the main line leaves just the failure line, while a
// failure in an additional value comes after a finished main line. The colour of the failure mark
// follows the template set, the one argument here that carries a colour decision.
TEST(Printer, RenderFailuresWriteTheFailureLine) {
  struct Case {
    std::string_view main, additional;
    Colors colors;
    std::string want_start;
  };
  for (const Case& c : std::vector<Case>{
           {"{{fixed_size -1 .fblog_level}}", "", Colors::kOff, "??? > Failed to process line: "},
           {"{{fixed_size -1 .fblog_level}}", "", Colors::kOn,
            "\x1b[31;1m??? >\x1b[0;22m Failed to process line: "},
           {"main", "{{bold .nope}}", Colors::kOff,
            "main\n   ??? > Failed to process additional value: "},
           {"main", "{{bold .nope}}", Colors::kOn,
            "main\n\x1b[31;1m   ??? >\x1b[0;22m Failed to process additional value: "},
       }) {
    SCOPED_TRACE(c.main);
    HandlebarsTemplate tpl = *FblogHandlebarRegistry(c.main, c.additional, c.colors);
    std::string out;
    base::Result<void> result =
        ProcessInputLine(CommandSettings(), R"({"level":"info","k":"v","j":"w"})", "", tpl, out);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(base::Is(result.error(), ErrRenderFailed));
    EXPECT_TRUE(out.starts_with(c.want_start)) << out;
    // The failure line is the last: nothing of the block follows it.
    EXPECT_EQ(out.find('\n', c.want_start.size()), out.size() - 1) << out;
  }
}

// The width is the number of visible characters in front of the value, and that many blanks follow
// each line end in it. "é: " is 3 characters in 4 bytes and gives 3 blanks. The colour sequences
// around "k" count as nothing, but "\x1b[x" is no colour sequence, so its 3 characters count and
// the width is 6.
TEST(Printer, IndentMultilineValue) {
  struct Case {
    std::string_view rendered, value, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"k: one", "one", "k: one"},      // no line end in the value
           {"k: a\nb", "zz\nq", "k: a\nb"},  // value not found
           {"a\nb", "a\nb", "a\nb"},         // width 0
           {"\x1b[1;2mk\x1b[0m: a\nb", "a\nb", "\x1b[1;2mk\x1b[0m: a\n   b"},
           {"é: a\nb\nc", "a\nb\nc", "é: a\n   b\n   c"},     // characters, not bytes
           {"\x1b[xk: a\nb", "a\nb", "\x1b[xk: a\n      b"},  // not a colour sequence
       }) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(IndentMultilineValue(std::string(c.rendered), c.value), c.want);
  }
}

TEST(Printer, IndentingPastTheLimitLeavesTheValueAsItIs) {
  // A 4 KB key over 20,000 line ends would add 80 MB of blanks; 1,000
  // line ends add 4 MB.
  const std::string key(4096, 'k');
  for (size_t line_ends : {size_t{1000}, size_t{20000}}) {
    SCOPED_TRACE(line_ends);
    // Each line end gets the blanks, even with nothing after it, so the added size is simply line
    // ends times width.
    std::string value = "a" + std::string(line_ends, '\n');
    std::string rendered = key + ": " + value;
    std::string indented = IndentMultilineValue(rendered, value);
    // The width is 4096 + 2 = 4098: 1,000 line ends add 4,098,000 bytes and 20,000 would add
    // 81,960,000. The limit applies to the blanks added, not to the length of the text.
    if (line_ends * (key.size() + 2) <= kMaxIndentBytes) {
      EXPECT_EQ(indented.size(), rendered.size() + line_ends * (key.size() + 2));
    } else {
      // Past the limit no line is indented at all, rather than the first ones up to the limit.
      EXPECT_EQ(indented, rendered);
    }
  }
}

}  // namespace printer_test
}  // namespace fblog
