#include "vela/velaast/position.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/utf8.h"

namespace vela::velaast {

std::string Position::String() const {
  return std::to_string(line + 1) + ":" + std::to_string(column + 1);
}

std::string Position::Debug() const {
  return std::to_string(line) + ":" + std::to_string(column) + ":" + std::to_string(byte);
}

namespace {

base::Result<int64_t> ParseInt64(std::string_view field) {
  int64_t value = 0;
  const char* first = field.data();
  const char* last = field.data() + field.size();
  if (!field.empty() && field[0] == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range ||
      (ec == std::errc() && (value > kMaxPositionValue || value < -kMaxPositionValue))) {
    return base::Errorf("integer %s out of range", base::Quote(field));
  }
  if (field.empty() || ec != std::errc() || ptr != last || first == last) {
    return base::Errorf("invalid integer %s", base::Quote(field));
  }
  return value;
}

base::Result<void> ReadFields(Position& position, std::string_view text) {
  std::vector<std::string_view> fields = base::Split(text, ':');
  if (fields.size() != 3) return base::Error::New("expected three fields");
  position.line = TRY(ParseInt64(fields[0]));
  position.column = TRY(ParseInt64(fields[1]));
  position.byte = TRY(ParseInt64(fields[2]));
  return base::Ok();
}

}  // namespace

base::Result<void> Position::UnmarshalText(std::string_view text) {
  base::Result<void> read = ReadFields(*this, text);
  if (!read.ok())
    return base::Errorf("failed to unmarshal Position from %s: %w", base::Quote(text),
                        read.error());
  return base::Ok();
}

void Position::ThrowSubtractNewline() {
  throw std::logic_error("velaast: cannot subtract newline from Position");
}

namespace {

// `at` moved by `step` (Advance or Subtract) over each character of `utf8`.
Position Walk(Position at, std::string_view utf8, Units units,
              Position (Position::*step)(char32_t, Units) const) {
  while (!utf8.empty()) {
    base::DecodedRune decoded = base::DecodeRune(utf8);
    at = (at.*step)(decoded.rune, units);
    utf8.remove_prefix(decoded.width);
  }
  return at;
}

}  // namespace

Position Position::AdvanceString(std::string_view utf8, Units units) const {
  return Walk(*this, utf8, units, &Position::Advance);
}

Position Position::SubtractString(std::string_view utf8, Units units) const {
  return Walk(*this, utf8, units, &Position::Subtract);
}

bool Position::Before(const Position& other) const {
  if (byte != other.byte && byte != -1 && other.byte != -1) return byte < other.byte;
  if (line != other.line) return line < other.line;
  return column < other.column;
}

SourcePath::SourcePath(std::string_view text) {
  if (text.empty()) return;
  auto* shared = new Shared();
  shared->text = std::string(text);
  bits_ = reinterpret_cast<uintptr_t>(shared);
}

std::string Range::String() const {
  if (path.empty()) return start.String();
  return path.str() + ":" + start.String();
}

std::string Range::MarshalText() const {
  return path.str() + "," + start.MarshalText() + "-" + end.MarshalText();
}

namespace {

base::Result<void> ReadRange(Range& range, std::string_view text) {
  size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return base::Error::New("missing End field");
  size_t comma = text.substr(0, dash).rfind(',');
  if (comma == std::string_view::npos) return base::Error::New("missing Start field");
  range.path = std::string(text.substr(0, comma));
  TRY(range.start.UnmarshalText(text.substr(comma + 1, dash - comma - 1)));
  TRY(range.end.UnmarshalText(text.substr(dash + 1)));
  return base::Ok();
}

}  // namespace

base::Result<void> Range::UnmarshalText(std::string_view text) {
  base::Result<void> read = ReadRange(*this, text);
  if (!read.ok())
    return base::Errorf("failed to unmarshal Range from %s: %w", base::Quote(text), read.error());
  return base::Ok();
}

}  // namespace vela::velaast
