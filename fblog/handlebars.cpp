/*
 * Provides the functions that templates can call and holds the two parsed templates behind a
 * HandlebarsTemplate. FblogHandlebarRegistry settles the colour choice, builds the function table
 * with it and parses both texts, so a bad template is reported before any line is rendered. Each
 * function checks the kind of its arguments through TextArg, IntArg or SizeArg and returns an
 * error on a mismatch. Render then picks one of the templates by name and runs it on the data of a
 * line.
 */
#include "fblog/handlebars.h"

#include <utf8proc.h>

#include "base/format/format.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"

namespace fblog {
namespace handlebars_detail {

using Args = std::span<const TemplateValue>;

const char* KindName(TemplateValue::Kind kind) {
  switch (kind) {
    case TemplateValue::Kind::kMissing:
      return "no value";
    case TemplateValue::Kind::kNull:
      return "null";
    case TemplateValue::Kind::kBool:
      return "boolean";
    case TemplateValue::Kind::kNumber:
      return "number";
    case TemplateValue::Kind::kInteger:
      return "integer";
    case TemplateValue::Kind::kText:
      return "text";
    case TemplateValue::Kind::kObject:
      return "object";
    case TemplateValue::Kind::kArray:
      return "array";
  }
  return "?";
}

// The view points into the argument, so it is valid only as long as `args` is. The index must be
// in range, which is why the count registered for a function has to cover the highest index it
// reads. Messages count from 1: index 0 is reported as "argument 1".
base::Result<std::string_view> TextArg(Args args, size_t i) {
  if (args[i].kind != TemplateValue::Kind::kText) {
    return base::Errorf("argument %d: expected text, got %s", i + 1, KindName(args[i].kind));
  }
  return std::string_view(args[i].text);
}

// Accepts kInteger alone; a value of kind kNumber is refused, not rounded.
base::Result<int64_t> IntArg(Args args, size_t i) {
  if (args[i].kind != TemplateValue::Kind::kInteger) {
    return base::Errorf("argument %d: expected integer, got %s", i + 1, KindName(args[i].kind));
  }
  return args[i].integer;
}

// The result lies between 0 and kMaxFieldBytes, so it can be cast to size_t and used as a padding
// length without a huge allocation.
base::Result<int64_t> SizeArg(Args args, size_t i) {
  int64_t size = TRY(IntArg(args, i));
  if (size < 0) return base::Errorf("negative size %d", size);
  if (size > kMaxFieldBytes)
    return base::Errorf("size %d above the limit %d", size, kMaxFieldBytes);
  return size;
}

// The lambda captures both values by copy because it is called long after this function has
// returned.
TemplateFunc ColorFunc(int attribute, bool on) {
  return {1, [attribute, on](Args args) -> base::Result<TemplateValue> {
            std::string_view text = TRY(TextArg(args, 0));
            return TemplateValue::Text(Colorize(text, {attribute}, on));
          }};
}

// Arguments are read from left to right, so the first one of the wrong kind is the one reported.
// With 150 150 150 and "k" the result is ESC "[38;2;150;150;150m", "k", ESC "[0m".
base::Result<TemplateValue> ColorRgb(Args args) {
  int64_t red = TRY(IntArg(args, 0));
  int64_t green = TRY(IntArg(args, 1));
  int64_t blue = TRY(IntArg(args, 2));
  std::string_view text = TRY(TextArg(args, 3));
  return TemplateValue::Text(
      base::Sprintf("\x1b[38;2;%d;%d;%dm%s\x1b[0m", red, green, blue, std::string(text)));
}

// Simple (one-to-one) upper-case mapping per character; bytes that are not
// valid UTF-8 are kept as they are.
base::Result<TemplateValue> Uppercase(Args args) {
  std::string_view text = TRY(TextArg(args, 0));
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune rune = base::DecodeRune(text);
    if (!rune.valid) {
      out.append(text.data(), rune.width);
    } else if (rune.rune < 0x80) {
      // ASCII letters are shifted directly, without a utf8proc lookup.
      char c = static_cast<char>(rune.rune);
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    } else if (rune.rune == U'ß') {
      // No simple upper-case mapping (only the full one, "SS"); utf8proc
      // gives the capital sharp s, which the simple mapping does not.
      base::AppendRune(out, rune.rune);
    } else {
      base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(rune.rune)));
    }
    text.remove_prefix(rune.width);
  }
  return TemplateValue::Text(std::move(out));
}

// Trimming and lower-casing let this work on text that was already padded and upper-cased by the
// other functions: " INFO" becomes "info" and gives green. A name not listed here, or an empty
// one, gives magenta.
int LevelColor(std::string_view text) {
  std::string level(base::TrimSpace(text));
  for (char& c : level) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (level == "err" || level == "error" || level == "fatal") return kRed;
  if (level == "warn" || level == "warning") return kYellow;
  if (level == "info") return kGreen;
  if (level == "debug") return kBlue;
  if (level == "trace") return kCyan;
  return kMagenta;
}

// The result is exactly `size` bytes: longer text keeps its beginning, shorter text gets spaces on
// the left. With size 5, "critical" gives "criti" and "info" gives " info".
base::Result<TemplateValue> FixedSize(Args args) {
  int64_t size = TRY(SizeArg(args, 0));
  std::string_view text = TRY(TextArg(args, 1));
  size_t want = static_cast<size_t>(size);
  if (text.size() >= want) return TemplateValue::Text(std::string(text.substr(0, want)));
  return TemplateValue::Text(std::string(want - text.size(), ' ') + std::string(text));
}

// Never cuts: with size 25 a 3-byte key gets 22 spaces in front, and a 30-byte key is returned
// whole. Unlike fixed_size, it takes a negative size and treats it as no minimum, hence IntArg
// instead of SizeArg.
base::Result<TemplateValue> MinSize(Args args) {
  int64_t size = TRY(IntArg(args, 0));
  std::string_view text = TRY(TextArg(args, 1));
  if (size > kMaxFieldBytes)
    return base::Errorf("size %d above the limit %d", size, kMaxFieldBytes);
  // The sign test has to come first, because a negative size cast to size_t would turn into an
  // enormous one.
  if (size <= 0 || text.size() >= static_cast<size_t>(size)) {
    return TemplateValue::Text(std::string(text));
  }
  return TemplateValue::Text(std::string(static_cast<size_t>(size) - text.size(), ' ') +
                             std::string(text));
}

}  // namespace handlebars_detail

// The names are what template texts refer to, the default templates included, so renaming an entry
// breaks the templates that use it.
TemplateFuncs FblogTemplateFuncs(bool on) {
  using namespace handlebars_detail;
  TemplateFuncs funcs;
  funcs["bold"] = ColorFunc(kBold, on);
  funcs["cyan"] = ColorFunc(kCyan, on);
  funcs["yellow"] = ColorFunc(kYellow, on);
  funcs["red"] = ColorFunc(kRed, on);
  funcs["blue"] = ColorFunc(kBlue, on);
  funcs["purple"] = ColorFunc(kMagenta, on);
  funcs["green"] = ColorFunc(kGreen, on);
  funcs["color_rgb"] = {4, ColorRgb};
  funcs["uppercase"] = {1, Uppercase};
  // Not made with ColorFunc, since the colour depends on the text of each call.
  funcs["level_style"] = {
      1, [on](Args args) -> base::Result<TemplateValue> {
        std::string_view text = TRY(TextArg(args, 0));
        return TemplateValue::Text(Colorize(text, {LevelColor(text), kBold}, on));
      }};
  funcs["fixed_size"] = {2, FixedSize};
  funcs["min_size"] = {2, MinSize};
  return funcs;
}

// Filled once by FblogHandlebarRegistry and const from then on, so rendering never changes it.
struct HandlebarsTemplate::Impl {
  bool colors_on = false;
  Template main_line;
  Template additional_value;
};

base::Result<HandlebarsTemplate> FblogHandlebarRegistry(std::string_view main_line,
                                                        std::string_view additional_value,
                                                        Colors colors) {
  // Resolved once, so the value kept for HandlebarsTemplate::ColorsOn is the same one the
  // functions captured.
  bool on = ColorsOn(colors);
  TemplateFuncs funcs = FblogTemplateFuncs(on);
  base::Result<Template> main = Template::Parse("main_line", main_line, funcs);
  // The %w keeps the parse error inside the new one, where base::Is can still find it.
  if (!main.ok()) return base::Errorf("failed to parse main_line template: %w", main.error());
  base::Result<Template> additional = Template::Parse("additional_value", additional_value, funcs);
  if (!additional.ok()) {
    return base::Errorf("failed to parse additional_value template: %w", additional.error());
  }
  auto impl = std::make_shared<const HandlebarsTemplate::Impl>(
      HandlebarsTemplate::Impl{on, std::move(*main), std::move(*additional)});
  return HandlebarsTemplate(std::move(impl));
}

bool HandlebarsTemplate::ColorsOn() const { return impl_->colors_on; }

base::Result<std::string> HandlebarsTemplate::Render(std::string_view name,
                                                     const TemplateData& data) const {
  const Template* tpl = nullptr;
  if (name == "main_line") {
    tpl = &impl_->main_line;
  } else if (name == "additional_value") {
    tpl = &impl_->additional_value;
  } else {
    return base::Errorf("%w: no template named \"%s\"", ErrTemplate, std::string(name));
  }
  std::string out;
  // On failure the error is returned and whatever was already written to `out` is dropped with it.
  TRY(tpl->Execute(data, out));
  // Removes a single line end, so a template text that ends in a newline renders like one that
  // does not; "a\n\n" still keeps one.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace fblog
