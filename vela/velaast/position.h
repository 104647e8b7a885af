#pragma once
// Source positions and ranges of Vela syntax nodes, and the located error
// record of the syntax tree.
//
//   velaast::Position p;                       // 0:0:0, prints "1:1"
//   p = p.Advance(U'é', Units::kUtf8);          // column 2, byte 2
//   velaast::Range r{"a.vela", {}, p};
//   r.String();                                 // "a.vela:1:1"
//   r.MarshalText();                            // "a.vela,0:0:0-0:2:2"
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace vela::velaast {

// What a column and a byte offset count.
enum class Units : uint8_t {
  kUtf8,   // bytes of the UTF-8 text
  kUtf16,  // UTF-16 code units (input that began with the mark FF FE)
};

struct Position {
  int64_t line = 0;    // 0-based
  int64_t column = 0;  // 0-based, in the mode's units
  int64_t byte = 0;    // 0-based offset in the mode's units; -1 when unknown

  // 1-based "line:column".
  std::string String() const;
  // 0-based "line:column:byte", also the lossless text form.
  std::string Debug() const;
  std::string MarshalText() const { return Debug(); }
  // Reads the Debug form. On failure the fields read before the bad one keep
  // their new values; callers discard the position.
  base::Result<void> UnmarshalText(std::string_view text);

  // The position just after (before) `c`. Subtracting a line feed is a
  // programming error and throws std::logic_error.
  Position Advance(char32_t c, Units units) const;
  Position Subtract(char32_t c, Units units) const;
  Position AdvanceString(std::string_view utf8, Units units) const;
  Position SubtractString(std::string_view utf8, Units units) const;

  // Source order: by byte offset when both are known and differ, else by
  // line, then column.
  bool Before(const Position& other) const;

  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

// Width of `c` in the given units; -1 for a value with no UTF-8 encoding
// (negative, a surrogate, above U+10FFFF) in byte mode.
inline int CodePointWidth(char32_t c, Units units) {
  if (units == Units::kUtf16) return (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return -1;
  if (c < 0x10000) return 3;
  if (c <= 0x10FFFF) return 4;
  return -1;
}

inline Position Position::Advance(char32_t c, Units units) const {
  int width = CodePointWidth(c, units);
  if (c == U'\n') return Position{line + 1, 0, byte + width};
  return Position{line, column + width, byte + width};
}

struct Range {
  std::string path;
  Position start;
  Position end;

  // "path:line:column" of the start (1-based); without "path:" when the path
  // is empty.
  std::string String() const;
  bool OneLine() const { return start.line == end.line; }
  // "path,line:column:byte-line:column:byte", 0-based.
  std::string MarshalText() const;
  // Reads the MarshalText form; the last '-' and the last ',' before it
  // separate the fields, so a path may hold both.
  base::Result<void> UnmarshalText(std::string_view text);
  bool Before(const Range& other) const { return start.Before(other.start); }

  friend bool operator==(const Range&, const Range&) = default;
  friend auto operator<=>(const Range&, const Range&) = default;
};

// A located syntax error. Its message already begins with the location.
struct Error {
  Range range;
  std::string message;

  const std::string& String() const { return message; }

  friend bool operator==(const Error&, const Error&) = default;
  friend auto operator<=>(const Error&, const Error&) = default;
};

}  // namespace vela::velaast

// Errors are hashed by all their fields, so they can be kept in hash sets.
template <>
struct std::hash<vela::velaast::Error> {
  size_t operator()(const vela::velaast::Error& e) const noexcept {
    size_t h = std::hash<std::string>()(e.message);
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(e.range.path));
    for (const vela::velaast::Position* p : {&e.range.start, &e.range.end}) {
      mix(std::hash<int64_t>()(p->line));
      mix(std::hash<int64_t>()(p->column));
      mix(std::hash<int64_t>()(p->byte));
    }
    return h;
  }
};
