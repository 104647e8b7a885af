#pragma once
// Source positions and ranges of Vela syntax nodes, and the located error
// record of the syntax tree.
//
//   velaast::Position p;                       // 0:0:0, prints "1:1"
//   p = p.Advance(U'é', Units::kUtf8);          // column 2, byte 2
//   velaast::Range r{"a.vela", {}, p};
//   r.String();                                 // "a.vela:1:1"
//   r.MarshalText();                            // "a.vela,0:0:0-0:2:2"
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/result.h"

namespace vela::velaast {

// The largest line, column or offset a position holds. Text is read only up
// to this many bytes, so positions and sums of two of them stay in range.
inline constexpr int64_t kMaxPositionValue = (int64_t{1} << 30) - 1;

// What a column and a byte offset count.
enum class Units : uint8_t {
  kUtf8,   // bytes of the UTF-8 text
  kUtf16,  // UTF-16 code units (input that began with the mark FF FE)
};

// Every node keeps two positions, so a position is packed into 12 bytes:
// each field reads and writes as an int64_t but holds 32 bits, which the
// parser's limit on the size of its input (kMaxPositionValue) keeps far
// from overflowing.
struct __attribute__((packed, aligned(4))) Position {
  int64_t line : 32 = 0;    // 0-based
  int64_t column : 32 = 0;  // 0-based, in the mode's units
  int64_t byte : 32 = 0;    // 0-based offset in the mode's units; -1 when unknown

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

  friend bool operator==(const Position& a, const Position& b) {
    return a.line == b.line && a.column == b.column && a.byte == b.byte;
  }
  // Field by field, as the members are declared.
  friend std::strong_ordering operator<=>(const Position& a, const Position& b) {
    if (auto c = int64_t{a.line} <=> int64_t{b.line}; c != 0) return c;
    if (auto c = int64_t{a.column} <=> int64_t{b.column}; c != 0) return c;
    return int64_t{a.byte} <=> int64_t{b.byte};
  }

 private:
  [[noreturn]] static void ThrowSubtractNewline();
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

// The path of a source file, shared by the ranges of every node parsed from
// it: one text per file, one 4-byte handle per range. A SourcePath is a
// value: copies share the text and count their references atomically, so
// they may be kept and released on any thread. A handle made by BorrowFrom
// does not count; it is only ever placed inside a node whose owner keeps the
// text alive (a parse's node arena), and any copy or move of it counts
// again.
//
// The texts live in one process-wide table of counted slots (position.cpp);
// a slot is reused once its last handle is gone. At most kMaxSourcePaths
// texts are alive at once; making one more throws std::bad_alloc.
class SourcePath {
 public:
  static constexpr uint32_t kMaxSourcePaths = (uint32_t{1} << 24) - 1;

  SourcePath() = default;
  SourcePath(std::string_view text);  // NOLINT: implicit, a path stands for its text
  SourcePath(const std::string& text) : SourcePath(std::string_view(text)) {}  // NOLINT
  SourcePath(const char* text) : SourcePath(std::string_view(text)) {}         // NOLINT
  SourcePath(const SourcePath& other) : bits_(other.bits_ & ~kBorrowed) { Retain(); }
  SourcePath(SourcePath&& other) noexcept : bits_(other.bits_) {
    if ((bits_ & kBorrowed) != 0) {
      bits_ &= ~kBorrowed;
      Retain();
    } else {
      other.bits_ = 0;
    }
  }
  SourcePath& operator=(SourcePath other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~SourcePath() { Release(); }

  // Makes this a handle that does not count; `owner` keeps the text alive
  // for as long as this handle exists.
  void BorrowFrom(const SourcePath& owner) {
    Release();
    bits_ = (owner.bits_ & ~kBorrowed) | (owner.bits_ != 0 ? kBorrowed : 0);
  }

  std::string_view view() const { return bits_ != 0 ? Text(bits_ >> 1) : std::string_view(); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit
  std::string str() const { return std::string(view()); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const SourcePath& a, const SourcePath& b) {
    return (a.bits_ >> 1) == (b.bits_ >> 1) || a.view() == b.view();
  }
  friend bool operator==(const SourcePath& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SourcePath& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SourcePath& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SourcePath& a, const SourcePath& b) {
    return a.view().compare(b.view()) <=> 0;
  }

 private:
  static constexpr uint32_t kBorrowed = 1;

  // The text, and the reference count, of the slot at `index` (not 0).
  static std::string_view Text(uint32_t index);
  static void RetainSlot(uint32_t index);
  static void ReleaseSlot(uint32_t index);
  void Retain() {
    if (bits_ != 0) RetainSlot(bits_ >> 1);
  }
  void Release() {
    if (bits_ == 0 || (bits_ & kBorrowed) != 0) return;
    ReleaseSlot(bits_ >> 1);
  }

  // The slot's index shifted left by one, the low bit set for a borrowed
  // handle; 0 for the empty path.
  uint32_t bits_ = 0;
};

inline Position Position::Subtract(char32_t c, Units units) const {
  if (c == U'\n') ThrowSubtractNewline();
  int width = CodePointWidth(c, units);
  return Position{line, column - width, byte - width};
}

struct Range {
  SourcePath path;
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

static_assert(sizeof(Position) == 12 && sizeof(Range) == 28, "ranges are packed");

namespace internal {
class NodeArena;
}  // namespace internal
class NodeRange;

// The members of a node's range read and written as in a Range:
// `node.range.path`, `node.range.start = p`. They stand for parts of the
// range they are declared in and cannot be copied out on their own.
class RangePathRef {
 public:
  RangePathRef(const RangePathRef&) = delete;
  operator SourcePath() const;  // NOLINT: implicit, as the member it stands for
  RangePathRef& operator=(const SourcePath& path);
  RangePathRef& operator=(const RangePathRef& other) { return *this = SourcePath(other); }
  std::string str() const { return SourcePath(*this).str(); }
  bool empty() const { return SourcePath(*this).empty(); }
  friend bool operator==(const RangePathRef& a, std::string_view b) {
    return SourcePath(a).view() == b;
  }

 private:
  friend class NodeRange;
  RangePathRef() = default;
  const NodeRange& range() const;
  NodeRange& range();
};

class RangeStartRef {
 public:
  RangeStartRef(const RangeStartRef&) = delete;
  operator Position() const;  // NOLINT: implicit, as the member it stands for
  RangeStartRef& operator=(const Position& at);
  RangeStartRef& operator=(const RangeStartRef& other) { return *this = Position(other); }

 private:
  friend class NodeRange;
  RangeStartRef() = default;
};

class RangeEndRef {
 public:
  RangeEndRef(const RangeEndRef&) = delete;
  operator Position() const;  // NOLINT: implicit, as the member it stands for
  RangeEndRef& operator=(const Position& at);
  RangeEndRef& operator=(const RangeEndRef& other) { return *this = Position(other); }

 private:
  friend class NodeRange;
  RangeEndRef() = default;
};

// The range of a node, in 8 bytes. A parsed node keeps the byte offsets of
// its start and end and finds its path, lines and columns in its parse's
// arena (velaast/arena.h), which holds where each line of the file begins.
// Any other range (made or changed by code, or a position that does not fit
// the parse's lines) is kept whole in memory of its own.
//
// Reads and writes go through a Range: `Range r = node.range;`,
// `node.range = r;`, `node.range.Start().line`; `path`, `start` and `end`
// also read and assign as members do.
class NodeRange {
 public:
  [[no_unique_address]] RangePathRef path;
  [[no_unique_address]] RangeStartRef start;
  [[no_unique_address]] RangeEndRef end;

  NodeRange() noexcept {}
  NodeRange(const NodeRange& other) : NodeRange() { Set(other.Get()); }
  NodeRange& operator=(const NodeRange& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  NodeRange& operator=(const Range& range) {
    Set(range);
    return *this;
  }
  ~NodeRange() {
    if (!packed() && bits_ != 0) Clear();
  }

  Range Get() const;
  operator Range() const { return Get(); }  // NOLINT: implicit, a node's range is a Range
  void Set(const Range& range);
  Position Start() const;
  Position End() const;
  SourcePath Path() const { return Get().path; }
  void SetStart(Position at);
  void SetEnd(Position at);
  void SetPath(const SourcePath& path);

  // As Range's.
  std::string String() const { return Get().String(); }
  std::string MarshalText() const { return Get().MarshalText(); }
  bool OneLine() const { return Start().line == End().line; }
  bool Before(const NodeRange& other) const { return Start().Before(other.Start()); }
  friend bool operator==(const NodeRange& a, const NodeRange& b) { return a.Get() == b.Get(); }
  friend bool operator==(const NodeRange& a, const Range& b) { return a.Get() == b; }

  // The parser's writes: positions of the parse that `arena` records are
  // kept as offsets. Only the parser that fills `arena` calls these.
  void SetParsedStart(internal::NodeArena& arena, Position at);
  void SetParsedEnd(internal::NodeArena& arena, Position at);
  void SetParsedStartSlow(internal::NodeArena& arena, Position at);
  void SetParsedEndSlow(internal::NodeArena& arena, Position at);

  // The state, public only so that the members above can find their range
  // (a standard-layout class shares its address with its first member):
  // low bit set, the start's code (offset + 1, or 0 for the zero position)
  // in bits 1 to 31 and the end's in bits 32 to 63; else a pointer to a
  // whole Range, null for the zero range.
  uint64_t bits_ = 0;

 private:
  static constexpr uint64_t kPacked = 1;
  bool packed() const { return (bits_ & kPacked) != 0; }
  Range* whole() const { return packed() ? nullptr : reinterpret_cast<Range*>(bits_); }
  // The range kept whole, made from the current one when packed or zero.
  Range& Whole();
  void Clear();
  Position Decode(uint32_t code) const;
};

static_assert(sizeof(NodeRange) == 8);

inline const NodeRange& RangePathRef::range() const {
  return *reinterpret_cast<const NodeRange*>(this);
}
inline NodeRange& RangePathRef::range() { return *reinterpret_cast<NodeRange*>(this); }
inline RangePathRef::operator SourcePath() const { return range().Path(); }
inline RangePathRef& RangePathRef::operator=(const SourcePath& path) {
  range().SetPath(path);
  return *this;
}
inline RangeStartRef::operator Position() const {
  return reinterpret_cast<const NodeRange*>(this)->Start();
}
inline RangeStartRef& RangeStartRef::operator=(const Position& at) {
  reinterpret_cast<NodeRange*>(this)->SetStart(at);
  return *this;
}
inline RangeEndRef::operator Position() const {
  return reinterpret_cast<const NodeRange*>(this)->End();
}
inline RangeEndRef& RangeEndRef::operator=(const Position& at) {
  reinterpret_cast<NodeRange*>(this)->SetEnd(at);
  return *this;
}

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
    mix(std::hash<std::string_view>()(e.range.path.view()));
    for (const vela::velaast::Position* p : {&e.range.start, &e.range.end}) {
      mix(std::hash<int64_t>()(p->line));
      mix(std::hash<int64_t>()(p->column));
      mix(std::hash<int64_t>()(p->byte));
    }
    return h;
  }
};
