/*
 * Renders short templates over small JSON objects and compares the exact bytes, colour sequences
 * included. RenderWith builds a template set around one text and renders it with ObjectData, which
 * answers member lookups from a decoded object. Errors can come from two steps, building the set
 * or rendering it, and both are expected to match ErrTemplate. The remaining checks cover the
 * default templates and the handling of the final line end.
 */
#include "fblog/handlebars.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/text/utf8.h"
#include "fblog/config.h"

namespace fblog {
namespace handlebars_test {

// Owns the decoded object, so the pointers Member returns stay valid as long as this object lives.
// A name that is absent gives null, which the template sees as the missing value.
class ObjectData : public TemplateData {
 public:
  // The decoding result is dereferenced unchecked, so `json` must be a valid object.
  explicit ObjectData(std::string_view json) : object_(*DecodeOrderedJSON(json)) {}
  const JsonValue* Member(std::string_view name) const override { return object_.Find(name); }

 private:
  OrderedMap object_;
};

// Renders `tpl` as the main-line template of a fresh set.
base::Result<std::string> RenderWith(std::string_view tpl, std::string_view json, Colors colors) {
  HandlebarsTemplate set = TRY(FblogHandlebarRegistry(tpl, "", colors));
  // The temporary data lives until the end of this full expression, so its members can be read
  // throughout Render.
  return set.Render("main_line", ObjectData(json));
}

// Each template is rendered with both colour decisions. fixed_size pads on the left or cuts to a
// byte count, while min_size pads but leaves longer text whole. With size 5, "straße é" keeps
// "stra" and the first of the two bytes of "ß". Bold ends with its own code 22 and the colours
// with 0, so the nested call closes the inner one first.
TEST(Handlebars, FunctionsWithColourOffAndOn) {
  const std::string_view data = R"({"s":"info","w":" WARNING ","u":"straße é","n":1})";
  struct Case {
    std::string_view tpl, off, on;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{{bold .s}}", "info", "\x1b[1minfo\x1b[22m"},
           {"{{cyan .s}}", "info", "\x1b[36minfo\x1b[0m"},
           {"{{yellow .s}}", "info", "\x1b[33minfo\x1b[0m"},
           {"{{red .s}}", "info", "\x1b[31minfo\x1b[0m"},
           {"{{blue .s}}", "info", "\x1b[34minfo\x1b[0m"},
           {"{{purple .s}}", "info", "\x1b[35minfo\x1b[0m"},
           {"{{green .s}}", "info", "\x1b[32minfo\x1b[0m"},
           {"{{bold (cyan .s)}}", "info", "\x1b[1m\x1b[36minfo\x1b[0m\x1b[22m"},
           // color_rgb writes its sequence whatever the colour decision.
           {"{{color_rgb 150 150 150 .s}}", "\x1b[38;2;150;150;150minfo\x1b[0m",
            "\x1b[38;2;150;150;150minfo\x1b[0m"},
           {"{{uppercase .u}}", "STRAßE É", "STRAßE É"},  // ß has no simple mapping
           {"{{level_style .s}}", "info", "\x1b[32;1minfo\x1b[0;22m"},
           {"{{level_style .w}}", " WARNING ", "\x1b[33;1m WARNING \x1b[0;22m"},
           {"{{fixed_size 5 .s}}", " info", " info"},
           {"{{fixed_size 2 .s}}", "in", "in"},
           {"{{fixed_size 0 .s}}", "", ""},
           {"{{fixed_size 5 .u}}", "stra\xc3", "stra\xc3"},  // a cut may split a character
           {"{{min_size 6 .s}}", "  info", "  info"},
           {"{{min_size 2 .s}}", "info", "info"},
           {"{{min_size -3 .s}}", "info", "info"},
       }) {
    SCOPED_TRACE(c.tpl);
    base::Result<std::string> off = RenderWith(c.tpl, data, Colors::kOff);
    ASSERT_TRUE(off.ok()) << off.error().Message();
    EXPECT_EQ(*off, c.off);
    base::Result<std::string> on = RenderWith(c.tpl, data, Colors::kOn);
    ASSERT_TRUE(on.ok()) << on.error().Message();
    EXPECT_EQ(*on, c.on);
  }
}

// Case and surrounding blanks don't matter, but the word must match whole: "WARNI", a cut
// "WARNING", gets the colour of unknown words.
TEST(Handlebars, LevelStyleColourFollowsTheLevelWord) {
  struct Case {
    std::string_view level;
    int colour;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"err", kRed},
           {"Error", kRed},
           {"FATAL", kRed},
           {"warn", kYellow},
           {"WARNI", kMagenta},
           {"Warning", kYellow},
           {" INFO", kGreen},
           {"debug", kBlue},
           {"trace", kCyan},
           {"UNKNO", kMagenta},
           {"note", kMagenta},
           {"", kMagenta},
       }) {
    SCOPED_TRACE(c.level);
    // The level is pasted in unescaped, so a case must not hold quotes, backslashes or control
    // characters.
    std::string json = "{\"l\":\"" + std::string(c.level) + "\"}";
    base::Result<std::string> got = RenderWith("{{level_style .l}}", json, Colors::kOn);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got,
              "\x1b[" + std::to_string(c.colour) + ";1m" + std::string(c.level) + "\x1b[0;22m");
  }
}

TEST(Handlebars, UppercaseFollowsTheSimpleMappingOfUnicodeData) {
  // Every character with a simple upper-case mapping in the Unicode
  // character database (field 12 of UnicodeData.txt), upper-cased at once.
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(data) << "UnicodeData.txt (package unicode-data) is missing";
  std::string in = "{\"s\":\"", want;
  std::string line;
  size_t mapped = 0;
  while (std::getline(data, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Collects the fields that end in a semicolon; text after the last one is left out, which
    // doesn't matter for field 12.
    for (size_t at; (at = line.find(';', start)) != std::string::npos; start = at + 1) {
      fields.push_back(line.substr(start, at - start));
    }
    if (fields.size() < 13 || fields[12].empty()) continue;
    char32_t from = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
    char32_t to = static_cast<char32_t>(std::stoul(fields[12], nullptr, 16));
    std::string encoded = base::EncodeRune(from);
    // Either character would need an escape inside the JSON text. Skipping comes before both
    // appends, so `in` and `want` stay in step.
    if (from == '"' || from == '\\') continue;
    in += encoded;
    want += base::EncodeRune(to);
    ++mapped;
  }
  in += "\"}";
  // Without this floor, a file that yields no mappings would compare two empty texts and pass.
  ASSERT_GT(mapped, 1000u);
  base::Result<std::string> got = RenderWith("{{uppercase .s}}", in, Colors::kOff);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, want);
}

// The names and argument counts are valid, so these templates parse and it is the functions that
// refuse. A size must be an integer literal: the member `.n` is refused although it holds 1.
TEST(Handlebars, FunctionErrorsFailTheRendering) {
  for (std::string_view tpl :
       {"{{fixed_size -1 .s}}", "{{fixed_size 1 .n}}", "{{fixed_size .n .s}}", "{{bold .n}}",
        "{{bold .missing}}", "{{uppercase .nil}}", "{{fixed_size 100000 .s}}",
        "{{min_size 100000 .s}}", "{{color_rgb 1 2 .s .s}}"}) {
    SCOPED_TRACE(tpl);
    base::Result<std::string> got = RenderWith(tpl, R"({"s":"x","n":1,"nil":null})", Colors::kOff);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrTemplate));
  }
}

TEST(Handlebars, RegistryReportsWhichTemplateDoesNotParse) {
  base::Result<HandlebarsTemplate> main = FblogHandlebarRegistry("{{nope}}", "ok");
  ASSERT_FALSE(main.ok());
  EXPECT_TRUE(main.error().Message().starts_with("failed to parse main_line template: "));
  EXPECT_TRUE(base::Is(main.error(), ErrTemplate));
  base::Result<HandlebarsTemplate> additional = FblogHandlebarRegistry("ok", "{{if .x}}");
  ASSERT_FALSE(additional.ok());
  EXPECT_TRUE(
      additional.error().Message().starts_with("failed to parse additional_value template: "));
  PrinterConfig config = NewDefaultConfig();
  // The byte counts pin the default templates, so a deliberate change to either text has to change
  // its number here too.
  EXPECT_EQ(config.MainLineTemplate.size(), 174u);
  EXPECT_EQ(config.AdditionalValueTemplate.size(), 63u);
  EXPECT_TRUE(FblogHandlebarRegistry(config.MainLineTemplate, config.AdditionalValueTemplate).ok());
}

TEST(Handlebars, RenderDropsOneFinalLineEnd) {
  HandlebarsTemplate set = *FblogHandlebarRegistry("{{.s}}\n\n", "{{.s}}", Colors::kOff);
  // The value's own line end counts as well: the rendering is "a" with three line ends, and one is
  // dropped.
  EXPECT_EQ(*set.Render("main_line", ObjectData(R"({"s":"a\n"})")), "a\n\n");
  EXPECT_FALSE(set.Render("other", ObjectData("{}")).ok());
}

}  // namespace handlebars_test
}  // namespace fblog
