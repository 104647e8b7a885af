/*
 * Supports reading, dumping and formatting configuration as KDL. The dump helpers turn field tags
 * and values into KDL text; the ReadScalar overloads go the other way, from a parsed value to a
 * typed field. FormatWithNames parses a text and lays it out again from the parsed nodes, with
 * names put in their canonical spelling. WriteTemplate joins a hand-written part with a fresh dump
 * below a marker and replaces the file only when the result differs.
 */
#include "vantic/shared/kdl_config.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/file/atomic_write.h"
#include "base/text/quote.h"
#include "base/timex/duration.h"
#include "base/timex/rfc3339.h"

namespace vantic::shared::kdl_internal {

// ---- field descriptions ----

FieldKdl ReadFieldKdl(const base::FieldInfo& info) {
  // An empty name in the tag, as in ",omitempty", falls back to the field's own name. A "-" marks
  // the field as skipped and also leaves it the field's name, so "-" never becomes a node name.
  FieldKdl kdl;
  std::string_view tag = info.tag.Get("kdl");
  std::string_view first = base::TagName(tag);
  kdl.skip = first == "-";
  kdl.name = first.empty() || kdl.skip ? info.name : first;
  kdl.omitempty = base::TagHasOption(tag, "omitempty");
  kdl.doc = info.tag.Get("doc");
  return kdl;
}

// Folds ASCII letters only and leaves other bytes alone, so UTF-8 text survives and the result
// does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- the dump ----

void Dumper::Line(int depth, std::string_view text) {
  // Two spaces per level; the depth must not be negative, as the cast would turn it into a huge
  // count.
  out_.append(static_cast<size_t>(depth) * 2, ' ');
  out_ += text;
  out_ += '\n';
}

void Dumper::Doc(int depth, std::string_view doc) {
  // Doc texts are tag values: a two-character "\n" separates lines.
  std::string text;
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\\' && i + 1 < doc.size() && doc[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += doc[i];
    }
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    size_t end = line.find_last_not_of(" \t\r");
    std::string_view trimmed = std::string_view(line).substr(start, end - start + 1);
    if (trimmed.rfind("TODO", 0) == 0) continue;
    Line(depth, "// " + std::string(trimmed));
  }
}

// Whole hours get a short form: 48 hours gives "48h". Zero and anything with a remainder, such as
// 90 minutes, go to FormatDuration. The quotes are part of the result.
std::string DurationForm(std::chrono::nanoseconds duration) {
  using std::chrono::hours;
  if (duration.count() != 0 && duration % hours(1) == std::chrono::nanoseconds(0)) {
    return base::Sprintf("\"%dh\"", duration / hours(1));
  }
  return "\"" + base::FormatDuration(duration) + "\"";
}

std::string QuoteForDump(std::string_view text) { return base::Quote(text); }

// Writes the shortest digits that read back as the same value, without an exponent. 1.0 comes out
// as 1, which KDL reads as an integer; the double overload of ReadScalar accepts that.
std::string FloatForm(double value) {
  char buffer[400];  // the longest fixed form of a double is 300-odd characters
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return base::Sprintf("%v", value);
  return std::string(buffer, end);
}

std::string IntegerForm(int64_t value) { return base::Sprintf("%d", value); }
std::string UnsignedForm(uint64_t value) { return base::Sprintf("%d", value); }
std::string AnyForm(const std::string& default_text) { return base::Quote(default_text); }

// ---- the formatter ----

namespace {

// Looks up the lower-cased name, so the map's keys must be lower case. With reqlimit mapped to
// ReqLimit, REQLIMIT gives ReqLimit; an unknown name such as foo only gets its first letter
// raised, giving Foo.
std::string ResolveName(const NameMap& names, std::string_view name) {
  auto found = names.find(Lower(name));
  if (found != names.end()) return found->second;
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string FormatValue(const base::KdlValue& value) {
  switch (value.kind()) {
    case base::KdlValue::Kind::kNull:
      return "null";
    case base::KdlValue::Kind::kBool:
      return value.Bool() ? "true" : "false";
    case base::KdlValue::Kind::kInt:
      return base::Sprintf("%d", value.Int());
    case base::KdlValue::Kind::kFloat: {
      // The shortest g-style form; with ".0" added where that form would
      // read back as an integer ("1", "-0"), so a float stays a float.
      std::string text = base::Sprintf("%v", value.Float());
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return text;
    }
    case base::KdlValue::Kind::kString:
      return base::KdlQuote(value.Text());
    case base::KdlValue::Kind::kNumberText:
      return base::KdlQuote(value.Text());
  }
  return "null";
}

// Writes only the name, arguments, properties and children, so comments in the source do not reach
// the output. Properties become child lines ahead of the real children: a x=1 { b; } turns into a
// block A holding X 1 and then B.
void FormatNode(std::string& out, const NameMap& names, const base::KdlNode& node, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::string name = base::KdlIdentifier(ResolveName(names, node.name));
  // A node with an empty block also takes this path and loses its braces.
  if (node.children.empty() && node.props.empty()) {
    out += indent + name;
    for (const base::KdlValue& arg : node.args) out += " " + FormatValue(arg);
    out += '\n';
    return;
  }
  // A block. Arguments stay arguments: each on a line of its own, joined to
  // the node by line continuations, so the text reads back the same.
  out += indent + name;
  // For a 1 { b; } this writes A and a backslash, then 1 on the next line, followed by the opening
  // brace.
  for (const base::KdlValue& arg : node.args) out += " \\\n" + indent + "  " + FormatValue(arg);
  out += " {\n";
  std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
  for (const auto& [key, value] : node.props) {
    out += inner + base::KdlIdentifier(ResolveName(names, key)) + " " + FormatValue(value) + "\n";
  }
  for (const base::KdlNode& child : node.children) FormatNode(out, names, child, depth + 1);
  out += indent + "}\n";
}

}  // namespace

// On a parse failure the message goes both into the error and into the returned text, so callers
// must look at the error before using the result. On success the error is left untouched and has
// to be empty beforehand.
std::string FormatWithNames(std::string_view src, const NameMap& names, base::Error* error) {
  base::Result<base::KdlDocument> doc = base::ParseKdl(src);
  if (!doc.ok()) {
    *error = base::Errorf("kdlfmt: parse error: %w", doc.error());
    return base::Sprintf("kdlfmt: parse error: %v\n", doc.error());
  }
  std::string out;
  for (const base::KdlNode& node : doc->nodes) FormatNode(out, names, node, 0);
  return out;
}

// ---- the template ----

namespace {

constexpr std::string_view kMarker = "// ///// DEFAULT VALUES";
// A new template holds no secret: anyone may read it.
constexpr mode_t kTemplateFileMode = 0644;
constexpr std::string_view kBannerLine = "// /////";

// Returns a view into the caller's text; text of nothing but blanks gives an empty view.
std::string_view TrimEnd(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

// Text above the marker belongs to the user and is kept; everything from the marker on is rebuilt
// from the dump at each call, so edits made there are lost.
base::Result<void> WriteTemplate(const std::string& path, std::string_view tpl,
                                 std::string_view dump) {
  std::string file;
  bool read = false;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      if (!in.bad()) {
        file = buffer.str();
        // An existing empty file counts as read, so it gets the default values but not the
        // template.
        read = true;
      }
    }
  }
  std::string_view text = read ? std::string_view(file) : tpl;
  size_t marker = text.find(kMarker);
  if (marker != std::string_view::npos) {
    // The banner line above the marker was written by the previous call. It is removed here
    // because it is written again below; otherwise each run would add one more.
    text = TrimEnd(text.substr(0, marker));
    if (text.size() >= kBannerLine.size() &&
        text.substr(text.size() - kBannerLine.size()) == kBannerLine) {
      text.remove_suffix(kBannerLine.size());
    }
  }
  std::string next(TrimEnd(text));
  next += "\n\n";
  next += kBannerLine;
  next += "\n";
  next += kMarker;
  next += "\n";
  next += kBannerLine;
  next += "\n\n";
  next += dump;
  // An unchanged file is not rewritten, which also leaves its modification time alone.
  if (read && next == file) return base::Ok();

  // Beside the file and renamed over it: a write cut short (a full disk)
  // leaves the file, and its hand-written part, as it was. A file that
  // exists keeps its mode, as it would written in place: a private one
  // (a configuration used as its own template) stays private.
  struct stat existing {};
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  const mode_t mode =
      ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : kTemplateFileMode;
  base::Result<void> written = base::WriteFileAtomic(path, next, mode);
  if (!written.ok()) return base::Errorf("write %s: %w", path, written.error());
  return base::Ok();
}

// ---- reading ----

namespace {
// Gives messages of the form "want an integer, got" followed by the value's text.
base::Error KindError(const base::KdlValue& value, std::string_view wanted) {
  return base::Errorf("want %s, got %s", wanted, base::KdlValueText(value));
}
}  // namespace

// The overload is chosen by the type of the target. In each of them the target is assigned only on
// success, so a refused value leaves the earlier setting in place.
base::Result<void> ReadScalar(const base::KdlValue& value, std::string* out) {
  if (!value.IsString()) return KindError(value, "a string");
  *out = value.Text();
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, bool* out) {
  if (!value.IsBool()) return KindError(value, "true or false");
  *out = value.Bool();
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, int64_t* out) {
  if (!value.IsInt()) return KindError(value, "an integer");
  *out = value.Int();
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, uint64_t* out) {
  if (!value.IsInt() || value.Int() < 0) return KindError(value, "a non-negative integer");
  *out = static_cast<uint64_t>(value.Int());
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, double* out) {
  // Whole numbers are accepted for a double, so 5 need not be written as 5.0; beyond 2^53 the
  // conversion may round.
  if (value.IsInt()) {
    *out = static_cast<double>(value.Int());
  } else if (value.IsFloat()) {
    *out = value.Float();
  } else {
    return KindError(value, "a number");
  }
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, std::chrono::nanoseconds* out) {
  // A bare number is refused because it names no unit.
  if (!value.IsString()) return KindError(value, "a duration such as \"1m0s\"");
  *out = TRY(base::ParseDuration(value.Text()));
  return base::Ok();
}

base::Result<void> ReadScalar(const base::KdlValue& value, base::slog::Level* out) {
  // Numbers allow levels between the named ones. The range is checked first because Level is built
  // from an int and the cast could otherwise change the value.
  if (value.IsInt()) {
    int64_t level = value.Int();
    if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max()) {
      return base::Errorf("%d is out of range", level);
    }
    *out = base::slog::Level(static_cast<int>(level));
    return base::Ok();
  }
  if (value.IsString()) {
    // Names match in any ASCII case, so WARN and warn are equal. An unknown name leaves the loop
    // and gets the same error as a value of the wrong kind.
    std::string name = Lower(value.Text());
    const std::pair<const char*, base::slog::Level> levels[] = {{"debug", base::slog::kLevelDebug},
                                                                {"info", base::slog::kLevelInfo},
                                                                {"warn", base::slog::kLevelWarn},
                                                                {"error", base::slog::kLevelError}};
    for (const auto& [level_name, level] : levels) {
      if (name == level_name) {
        *out = level;
        return base::Ok();
      }
    }
  }
  return KindError(value, "DEBUG, INFO, WARN or ERROR");
}

base::Result<void> ReadScalar(const base::KdlValue& value,
                              std::chrono::system_clock::time_point* out) {
  if (!value.IsString()) return KindError(value, "an RFC 3339 time");
  *out = TRY(base::ParseRfc3339(value.Text())).time;
  return base::Ok();
}

// Adds the path of the setting in front and wraps the cause, which stays reachable in the error
// chain.
base::Error NodeError(std::string_view path, const base::Error& cause) {
  return base::Errorf("config %s: %w", path, cause);
}

base::Error UnknownNode(std::string_view path) {
  return base::Errorf("config %s: no such setting", path);
}

// Without exact, dbport matches DBPort; with it, the spelling must be identical.
bool NameMatches(std::string_view field, std::string_view node, bool exact) {
  if (exact) return field == node;
  return Lower(field) == Lower(node);
}

}  // namespace vantic::shared::kdl_internal
