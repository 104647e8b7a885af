/*
 * Turns one line of JSON into a block of text appended to the caller's string. ProcessInputLine
 * checks the length and decodes, and PrintLogLine flattens the object, picks out level, message
 * and time, renders the main line and then renders one line per selected pair. The templates see
 * the data through two small TemplateData classes, which have to stay alive while a rendering
 * runs. A failed rendering writes its failure line and returns at once, so nothing follows it in
 * the block.
 */
#include "fblog/printer.h"

#include <algorithm>
#include <array>

#include "base/format/format.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "fblog/flatten.h"
#include "fblog/timestamp.h"
#include "fblog/visible_text.h"

namespace fblog {
namespace printer_detail {

// The members of the main line: the four printer fields first, then the
// line's own top-level members.
class MainLineData : public TemplateData {
 public:
  MainLineData(const OrderedMap& object, std::string timestamp, std::string level,
               std::string message, std::string prefix)
      : object_(object) {
    // The positions must match kNames below, as Member pairs the two arrays by index.
    fields_[0].value = std::move(timestamp);
    fields_[1].value = std::move(level);
    fields_[2].value = std::move(message);
    fields_[3].value = std::move(prefix);
  }

  const JsonValue* Member(std::string_view name) const override {
    // The printer's names are tried first, so a member of the line that is itself called
    // fblog_level is hidden by the computed level.
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return &fields_[i];
    }
    return object_.Find(name);
  }

 private:
  static constexpr std::array<std::string_view, 4> kNames = {"fblog_timestamp", "fblog_level",
                                                             "fblog_message", "fblog_prefix"};
  // Held by reference: the decoded object has to outlive this and any value that a template took
  // from it.
  const OrderedMap& object_;
  std::array<JsonValue, 4> fields_;
};

class KeyValueData : public TemplateData {
 public:
  KeyValueData(const std::string& key, const std::string& value) {
    key_.value = key;
    value_.value = value;
  }
  const JsonValue* Member(std::string_view name) const override {
    if (name == "key") return &key_;
    if (name == "value") return &value_;
    return nullptr;
  }

 private:
  JsonValue key_;
  JsonValue value_;
};

// The value of the first key of `keys` that some pair has (the last such
// pair counts), else `fallback`.
std::string ValueOrDefault(const FlatPairs& pairs, const std::vector<std::string>& keys,
                           std::string_view fallback) {
  // The order of `keys` is the priority and the order of the pairs only breaks ties. With keys a,
  // b and pairs b=1, a=2, a=3 the result is 3. The inner loop tests before it decrements, so an
  // empty list ends at once without wrapping around.
  for (const std::string& key : keys) {
    for (size_t i = pairs.size(); i-- > 0;) {
      if (pairs[i].first == key) return pairs[i].second;
    }
  }
  return std::string(fallback);
}

// Writes the failure line that replaces the rest of a block.
base::Error RenderFailure(std::string& out, const HandlebarsTemplate& tpl, std::string_view marker,
                          std::string_view what, const base::Error& err) {
  // Writes and returns in one step, so a caller can hand the result straight on. The returned
  // error matches ErrRenderFailed and also wraps the engine's error.
  out += Colorize(marker, {kRed, kBold}, tpl.ColorsOn());
  out += ' ';
  out += what;
  out += ": ";
  out += err.Message();
  out += '\n';
  return base::Errorf("%w: %w", ErrRenderFailed, err);
}

base::Result<void> AdditionalLine(std::string& out, const std::pair<std::string, std::string>& pair,
                                  const HandlebarsTemplate& tpl) {
  base::Result<std::string> rendered =
      tpl.Render("additional_value", KeyValueData(pair.first, pair.second));
  if (!rendered.ok()) {
    return RenderFailure(out, tpl, "   ??? >", "Failed to process additional value",
                         rendered.error());
  }
  // Takes the raw value, not the rendered one: its line ends decide whether anything is indented
  // at all.
  out += IndentMultilineValue(std::move(*rendered), pair.second);
  out += '\n';
  return {};
}

bool MatchesAdditional(const std::string& key, const std::string& wanted) {
  // A wanted key selects itself and what is nested below it: "user" matches "user", "user > name"
  // and "user[0]", but not "username", since the remainder must be empty or begin with a
  // separator.
  if (!key.starts_with(wanted)) return false;
  std::string_view rest = std::string_view(key).substr(wanted.size());
  return rest.empty() || rest.starts_with(" > ") || rest.starts_with("[");
}

// Removes ESC "[" digits-and-semicolons "m" sequences and counts the
// characters left (an invalid byte counts as one).
size_t VisibleWidth(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    if (text[0] == '\x1b' && text.size() >= 2 && text[1] == '[') {
      size_t end = 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
        ++end;
      }
      // Without the closing "m" this is no colour sequence, and its characters are counted like
      // ordinary ones. With it, ESC "[1;31m" followed by "ab" has width 2.
      if (end < text.size() && text[end] == 'm') {
        text.remove_prefix(end + 1);
        continue;
      }
    }
    text.remove_prefix(base::DecodeRune(text).width);
    ++width;
  }
  return width;
}

}  // namespace printer_detail

std::string IndentMultilineValue(std::string rendered, std::string_view value) {
  if (value.find('\n') == std::string_view::npos) return rendered;
  // The rendering holds the value as the template engine shows data.
  size_t at = rendered.find(VisibleText(value));
  if (at == std::string::npos) return rendered;
  size_t width = printer_detail::VisibleWidth(std::string_view(rendered).substr(0, at));
  if (width == 0) return rendered;
  size_t line_ends = static_cast<size_t>(std::count(rendered.begin(), rendered.end(), '\n'));
  // Dividing avoids a product that could overflow, and width is known to be nonzero here. With a
  // width of 1000000 the quotient is 67, so 67 line ends are still indented and 68 are not.
  if (line_ends > kMaxIndentBytes / width) return rendered;
  std::string indented;
  indented.reserve(rendered.size() + width * line_ends);
  for (char c : rendered) {
    indented += c;
    if (c == '\n') indented.append(width, ' ');
  }
  return indented;
}

base::Result<void> PrintLogLine(std::string& out, std::string_view prefix, const OrderedMap& object,
                                const LogSettings& settings, const HandlebarsTemplate& tpl) {
  using namespace printer_detail;
  // Flattening comes before the first write to `out`, which is what leaves `out` untouched when
  // the object is too large.
  FlatPairs pairs = TRY(FlattenOrdered(object));

  std::string level = ValueOrDefault(pairs, settings.LevelKeys, "unknown");
  // The lookup is made once and also applies to the fallback, so an entry for "unknown" would
  // rename a missing level. A level without an entry is kept as written.
  if (auto name = settings.LevelNames.find(level); name != settings.LevelNames.end()) {
    level = name->second;
  }
  std::string message = ValueOrDefault(pairs, settings.MessageKeys, "");
  std::string time = TryConvertTimestampToReadable(ValueOrDefault(pairs, settings.TimeKeys, ""));

  // The main line.
  MainLineData data(object, std::move(time), std::move(level), std::move(message),
                    std::string(base::TrimSpace(prefix)));
  base::Result<std::string> main = tpl.Render("main_line", data);
  if (!main.ok()) return RenderFailure(out, tpl, "??? >", "Failed to process line", main.error());
  // Render returns the complete text or an error, so a main line that fails halfway leaves no
  // fragment in the output.
  out += *main;
  out += '\n';

  // The additional lines.
  if (settings.ShowAll) {
    for (const auto& pair : pairs) {
      bool excluded = false;
      for (const std::string& key : settings.ExcludedKeys) {
        // Exclusion compares whole flattened keys: excluding "a" does not drop "a > b".
        if (pair.first == key) {
          excluded = true;
          break;
        }
      }
      if (!excluded) TRY(AdditionalLine(out, pair, tpl));
    }
    return {};
  }
  // Here the order of AdditionalValues leads, and the pairs keep their own order within each
  // entry. A pair that matches two entries, such as "a > b" under both "a" and "a > b", is printed
  // twice.
  for (const std::string& wanted : settings.AdditionalValues) {
    for (const auto& pair : pairs) {
      if (MatchesAdditional(pair.first, wanted)) TRY(AdditionalLine(out, pair, tpl));
    }
  }
  return {};
}

void PrintPlainLine(std::string& out, std::string_view line) { AppendVisibleText(out, line); }

base::Result<void> ProcessInputLine(const LogSettings& settings, std::string_view line,
                                    std::string_view prefix, const HandlebarsTemplate& tpl,
                                    std::string& out) {
  // A line of exactly 16777216 bytes is still accepted.
  if (line.size() > kMaxLineBytes) {
    return base::Errorf("%w: %d bytes, the limit is %d", ErrLineTooLong, line.size(),
                        kMaxLineBytes);
  }
  base::Result<OrderedMap> object = DecodeOrderedJSON(line);
  if (!object.ok()) return ErrInvalidJson;
  return PrintLogLine(out, prefix, *object, settings, tpl);
}

}  // namespace fblog
