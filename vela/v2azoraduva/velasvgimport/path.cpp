// SVG path data into absolute scene path commands, in one forward pass.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "base/format/format.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/style_value.h"

namespace vela::velasvgimport {
namespace {

using velaodara::PathCommand;
using velaodara::PathCommandKind;
using velaodara::Point;

constexpr std::array<bool, 256> kCommandLetters = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("ACHLMQSTVZachlmqstvz"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsCommandLetter(char c) { return kCommandLetters[static_cast<unsigned char>(c)]; }

// The decimals converted without from_chars (see PathParser::Number): up to
// 15 digits, below 2^53, and powers of ten up to 10^15, all exact doubles.
constexpr int kExactDigits = 15;
constexpr double kExactPowersOfTen[kExactDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool Finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One parse. The steps return false on failure with the error kept in
// `error_`: numbers are the hot path, and a Result per number costs more
// than the number.
class PathParser {
 public:
  PathParser(const base::Context& ctx, std::string_view source, std::string_view data,
             int64_t limit)
      : poll_(ctx), source_(source), data_(data), limit_(limit) {}

  bool Parse();
  // Room for one command per ASCII letter other than the exponent's e
  // (implicit repetitions grow the list), within the command limit: one
  // allocation for typical data, counted in a loop the compiler vectorises
  // in byte lanes, 240 bytes at a time, so that a step takes 16 bytes and
  // widens nothing.
  void Reserve() {
    size_t letters = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data_.data());
    for (size_t left = data_.size(); left > 0;) {
      size_t block = std::min<size_t>(left, 240);
      uint8_t in_block = 0;
      for (size_t i = 0; i < block; ++i) {
        unsigned char lower = p[i] | 0x20;
        in_block += (lower >= 'a') & (lower <= 'z') & (lower != 'e');
      }
      letters += in_block;
      p += block;
      left -= block;
    }
    commands_.reserve(std::min<size_t>(letters, static_cast<size_t>(limit_)));
  }
  velaodara::PathCommands TakeCommands() { return std::move(commands_); }
  int64_t Count() const { return count_; }
  base::Error TakeError() { return std::move(error_); }

 private:
  bool ParseGroup(char letter);
  // Read into two doubles, not into the point: a point loaded whole right
  // after two 8-byte stores into it stalls on store forwarding.
  [[gnu::always_inline]] bool NumberPair(Point* p) {
    double x = 0, y = 0;
    if (!Number(&x) || !Number(&y)) return false;
    *p = Point{x, y};
    return true;
  }
  [[gnu::always_inline]] bool Number(double* out);
  bool Flag(bool* out);
  [[gnu::always_inline]] bool Separator();
  [[gnu::always_inline]] bool SkipWhitespace();
  [[gnu::always_inline]] bool Append(const PathCommand& command);
  bool ChargeCommand();
  // The signal is read at every 16th poll: an atomic load per number would
  // cost a tenth of the parse, and 16 tokens keep cancellation prompt.
  [[gnu::always_inline]] bool Poll() {
    if ((++polls_ & 15) != 0 || poll_.Live()) return true;
    error_ = poll_.Err();
    return error_.IsNil();
  }
  // Out of line: the failure paths stay out of the hot number loop.
  [[gnu::noinline, gnu::cold]] bool ErrorAt(size_t offset, std::string_view message) {
    error_ = base::Errorf("velasvgimport: %s path byte %d: %s", source_, offset, message);
    return false;
  }

  CancelPoll poll_;
  uint32_t polls_ = 0;
  std::string_view source_;
  std::string_view data_;
  size_t pos_ = 0;
  int64_t limit_;
  velaodara::PathCommands commands_;
  int64_t count_ = 0;
  bool first_argument_ = false;
  Point current_;
  Point subpath_start_;
  bool has_move_ = false;
  char previous_ = 0;
  Point last_cubic_control_;
  Point last_quadratic_control_;
  base::Error error_;
};

// Polls within long runs only: every command polls on its own (a command
// has at most seven numbers), and a poll per separator as well would cost
// more than the separator.
inline bool PathParser::SkipWhitespace() {
  while (pos_ < data_.size() && IsSvgSpace(data_[pos_])) {
    ++pos_;
    if (pos_ % kPollBytes == 0 && !Poll()) return false;
  }
  return true;
}

bool PathParser::ChargeCommand() {
  if (count_ >= limit_) {
    return ErrorAt(pos_, base::Sprintf("path command count exceeds limit %d", limit_));
  }
  ++count_;
  return true;
}

bool PathParser::Parse() {
  char implicit = 0;
  while (true) {
    if (!SkipWhitespace()) return false;
    if (pos_ >= data_.size()) return true;
    char c = data_[pos_];
    char letter = 0;
    if (IsCommandLetter(c)) {
      ++pos_;
      if (c == 'Z' || c == 'z') {
        if (!has_move_) return ErrorAt(pos_, "close command appears before a move");
        if (!ChargeCommand() || !Append(PathCommand{.kind = PathCommandKind::kPathClose})) {
          return false;
        }
        current_ = subpath_start_;
        previous_ = c;
        implicit = 0;
        continue;
      }
      letter = c;
      first_argument_ = true;
    } else if (implicit != 0) {
      letter = implicit;
      first_argument_ = false;
    } else {
      return ErrorAt(pos_, "expected a path command");
    }
    if (!ChargeCommand() || !ParseGroup(letter)) return false;
    implicit = letter == 'M' ? 'L' : letter == 'm' ? 'l' : letter;
  }
}

bool PathParser::ParseGroup(char letter) {
  if (!Poll()) return false;
  char upper = Upper(letter);
  if (upper != 'M' && !has_move_) {
    return ErrorAt(pos_, base::Sprintf("%c command appears before a move", letter));
  }
  bool relative = letter != upper;
  Point base = relative ? current_ : Point{};
  auto absolute = [&](Point p) { return Point{p.x + base.x, p.y + base.y}; };
  Point end;
  bool keep_cubic = false, keep_quadratic = false;
  switch (upper) {
    case 'M': {
      if (!NumberPair(&end)) return false;
      end = absolute(end);
      if (!Append(PathCommand{.kind = PathCommandKind::kPathMove, .p1 = end})) return false;
      subpath_start_ = end;
      has_move_ = true;
      break;
    }
    case 'L':
      if (!NumberPair(&end)) return false;
      end = absolute(end);
      if (!Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end})) return false;
      break;
    case 'H': {
      double x = 0;
      if (!Number(&x)) return false;
      end = Point{x + base.x, current_.y};
      if (!Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end})) return false;
      break;
    }
    case 'V': {
      double y = 0;
      if (!Number(&y)) return false;
      end = Point{current_.x, y + base.y};
      if (!Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end})) return false;
      break;
    }
    case 'C': {
      Point c1, c2;
      if (!NumberPair(&c1) || !NumberPair(&c2) || !NumberPair(&end)) return false;
      c1 = absolute(c1);
      c2 = absolute(c2);
      end = absolute(end);
      if (!Append(
              PathCommand{.kind = PathCommandKind::kPathCubic, .p1 = c1, .p2 = c2, .p3 = end})) {
        return false;
      }
      last_cubic_control_ = c2;
      keep_cubic = true;
      break;
    }
    case 'S': {
      Point c2;
      if (!NumberPair(&c2) || !NumberPair(&end)) return false;
      c2 = absolute(c2);
      end = absolute(end);
      Point c1 = current_;
      char previous = Upper(previous_);
      if (previous == 'C' || previous == 'S') {
        c1 = Point{2 * current_.x - last_cubic_control_.x, 2 * current_.y - last_cubic_control_.y};
      }
      if (!Append(
              PathCommand{.kind = PathCommandKind::kPathCubic, .p1 = c1, .p2 = c2, .p3 = end})) {
        return false;
      }
      last_cubic_control_ = c2;
      keep_cubic = true;
      break;
    }
    case 'Q': {
      Point control;
      if (!NumberPair(&control) || !NumberPair(&end)) return false;
      control = absolute(control);
      end = absolute(end);
      if (!Append(PathCommand{.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end})) {
        return false;
      }
      last_quadratic_control_ = control;
      keep_quadratic = true;
      break;
    }
    case 'T': {
      if (!NumberPair(&end)) return false;
      end = absolute(end);
      Point control = current_;
      char previous = Upper(previous_);
      if (previous == 'Q' || previous == 'T') {
        control = Point{2 * current_.x - last_quadratic_control_.x,
                        2 * current_.y - last_quadratic_control_.y};
      }
      if (!Append(PathCommand{.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end})) {
        return false;
      }
      last_quadratic_control_ = control;
      keep_quadratic = true;
      break;
    }
    case 'A': {
      double rx = 0, ry = 0, angle = 0;
      bool large_arc = false, sweep = false;
      Point written;
      if (!Number(&rx) || !Number(&ry) || !Number(&angle) || !Flag(&large_arc) || !Flag(&sweep) ||
          !NumberPair(&written)) {
        return false;
      }
      if (rx < 0 || ry < 0) return ErrorAt(pos_, "arc radii must be non-negative");
      end = absolute(written);
      if (end == current_) break;
      if (rx == 0 || ry == 0) {
        if (!Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end})) return false;
        break;
      }
      double rotation = std::remainder(angle, 360.0) / 180.0 * velaodara::kPi;
      if (!Append(PathCommand{.kind = PathCommandKind::kPathArc,
                              .large_arc = large_arc,
                              .sweep = sweep,
                              .p1 = end,
                              .radius_x = rx,
                              .radius_y = ry,
                              .rotation = rotation})) {
        return false;
      }
      break;
    }
  }
  if (!keep_cubic) last_cubic_control_ = Point{};
  if (!keep_quadratic) last_quadratic_control_ = Point{};
  current_ = end;
  previous_ = letter;
  return true;
}

inline bool PathParser::Separator() {
  if (first_argument_) {
    first_argument_ = false;
    if (!SkipWhitespace()) return false;
    if (pos_ < data_.size() && data_[pos_] == ',') {
      return ErrorAt(pos_, "comma is not allowed before a command's first argument");
    }
    return true;
  }
  if (!SkipWhitespace()) return false;
  if (pos_ < data_.size() && data_[pos_] == ',') {
    ++pos_;
    if (!SkipWhitespace()) return false;
    if (pos_ < data_.size() && data_[pos_] == ',') {
      return ErrorAt(pos_, "repeated comma in path data");
    }
  }
  return true;
}

inline bool PathParser::Number(double* out) {
  // The separator as Separator() reads it, on a local position: the hot
  // path stores the position once rather than at every step.
  const char* begin = data_.data();
  const char* end = begin + data_.size();
  const char* p = begin + pos_;
  auto skip_space = [&]() __attribute__((always_inline)) {
    while (p < end && IsSvgSpace(*p)) {
      ++p;
      if (static_cast<size_t>(p - begin) % kPollBytes == 0 && !Poll()) return false;
    }
    return true;
  };
  if (!skip_space()) return false;
  if (first_argument_) {
    first_argument_ = false;
    if (p < end && *p == ',') {
      return ErrorAt(p - begin, "comma is not allowed before a command's first argument");
    }
  } else if (p < end && *p == ',') {
    ++p;
    if (!skip_space()) return false;
    if (p < end && *p == ',') return ErrorAt(p - begin, "repeated comma in path data");
  }
  const size_t start = static_cast<size_t>(p - begin);
  const char* digits = p;
  if (digits < end && (*digits == '+' || *digits == '-')) ++digits;
  // The grammar's first byte after the sign: a digit, or a point and a
  // digit. This also keeps "inf" and "nan" from the conversion below.
  bool leading = digits < end && (IsAsciiDigit(*digits) ||
                                  (*digits == '.' && digits + 1 < end && IsAsciiDigit(digits[1])));
  if (!leading) return ErrorAt(start, "expected a finite number");
  // Most path numbers are short decimals without an exponent: at most 15
  // digits make an integer that a double holds exactly, and dividing it by
  // an exact power of ten rounds once, so the quotient is the correctly
  // rounded value from_chars would give, bit for bit (sign of zero too).
  {
    uint64_t mantissa = 0;
    int digit_count = 0;
    const char* q = digits;
    while (q < end && IsAsciiDigit(*q)) mantissa = mantissa * 10 + (*q++ - '0'), ++digit_count;
    int fraction = 0;
    if (q < end && *q == '.') {
      ++q;
      while (q < end && IsAsciiDigit(*q)) {
        mantissa = mantissa * 10 + (*q++ - '0');
        ++fraction;
      }
    }
    digit_count += fraction;
    if (digit_count <= kExactDigits && (q == end || (*q != 'e' && *q != 'E'))) {
      double value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
      // No poll for a short number: its command polls, and a command has
      // at most seven numbers.
      pos_ = static_cast<size_t>(q - begin);
      *out = *p == '-' ? -value : value;
      return true;
    }
  }
  // from_chars reads exactly the grammar from here (digits, one point, an
  // exponent only when it has digits); it takes "-" but not "+".
  const char* from = *p == '+' ? p + 1 : p;
  double value = 0;
  std::from_chars_result r = std::from_chars(from, end, value);
  pos_ = static_cast<size_t>(r.ptr - begin);
  if (pos_ < data_.size() && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    return ErrorAt(pos_, "number exponent has no digits");
  }
  if (!Poll()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!ConvertScannedNumber(data_.substr(start, pos_ - start), &value)) {
      return ErrorAt(start, "expected a finite number");
    }
  } else if (r.ec != std::errc() || !std::isfinite(value)) {
    return ErrorAt(start, "expected a finite number");
  }
  *out = value;
  return true;
}

bool PathParser::Flag(bool* out) {
  if (!Separator()) return false;
  if (pos_ < data_.size() && (data_[pos_] == '0' || data_[pos_] == '1')) {
    *out = data_[pos_++] == '1';
    return true;
  }
  return ErrorAt(pos_, "arc flag must be 0 or 1");
}

inline bool PathParser::Append(const PathCommand& command) {
  bool finite = true;
  switch (command.kind) {
    case PathCommandKind::kPathMove:
    case PathCommandKind::kPathLine:
      finite = Finite(command.p1);
      break;
    case PathCommandKind::kPathQuadratic:
      finite = Finite(command.p1) && Finite(command.p2);
      break;
    case PathCommandKind::kPathCubic:
      finite = Finite(command.p1) && Finite(command.p2) && Finite(command.p3);
      break;
    case PathCommandKind::kPathArc:
      finite = Finite(command.p1) && std::isfinite(command.radius_x) &&
               std::isfinite(command.radius_y) && std::isfinite(command.rotation);
      break;
    case PathCommandKind::kPathClose:
      break;
  }
  if (!finite) return ErrorAt(pos_, "path command has a non-finite derived coordinate");
  commands_.push_back(command);
  return Poll();
}

}  // namespace

base::Result<ParsedPath> ParsePathWithCount(const base::Context& ctx, std::string_view source,
                                            std::string_view data, int64_t max_bytes,
                                            int64_t max_commands) {
  TRY(Poll(ctx));
  if (max_bytes <= 0 || max_commands <= 0) {
    return base::Error::New("velasvgimport: path limits must be positive");
  }
  if (source.empty()) source = "SVG asset";
  if (static_cast<int64_t>(data.size()) > max_bytes) {
    return base::Errorf("velasvgimport: %s path data is %d bytes, exceeding limit %d", source,
                        data.size(), max_bytes);
  }
  PathParser parser(ctx, source, data, max_commands);
  parser.Reserve();
  if (!parser.Parse()) return parser.TakeError();
  ParsedPath out;
  out.commands = parser.TakeCommands();
  out.count = parser.Count();
  return out;
}

}  // namespace vela::velasvgimport
