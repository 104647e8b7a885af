// SVG path data into absolute scene path commands, in one forward pass.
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsCommandLetter(char c) {
  switch (c) {
    case 'A':
    case 'C':
    case 'H':
    case 'L':
    case 'M':
    case 'Q':
    case 'S':
    case 'T':
    case 'V':
    case 'Z':
    case 'a':
    case 'c':
    case 'h':
    case 'l':
    case 'm':
    case 'q':
    case 's':
    case 't':
    case 'v':
    case 'z':
      return true;
    default:
      return false;
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class PathParser {
 public:
  PathParser(const base::Context& ctx, std::string_view source, std::string_view data,
             int64_t limit)
      : ctx_(ctx), source_(source), data_(data), limit_(limit) {}

  base::Result<void> Parse();
  std::vector<PathCommand> TakeCommands() { return std::move(commands_); }
  int64_t Count() const { return count_; }

 private:
  base::Result<void> ParseGroup(char letter);
  base::Result<Point> NumberPair();
  base::Result<double> Number();
  base::Result<bool> Flag();
  base::Result<void> Separator();
  base::Result<void> SkipWhitespace();
  base::Result<void> Append(const PathCommand& command);
  base::Result<void> ChargeCommand();
  base::Error ErrorAt(size_t offset, std::string_view message) const {
    return base::Errorf("velasvgimport: %s path byte %d: %s", source_, offset, message);
  }

  const base::Context& ctx_;
  std::string_view source_;
  std::string_view data_;
  size_t pos_ = 0;
  int64_t limit_;
  std::vector<PathCommand> commands_;
  int64_t count_ = 0;
  bool first_argument_ = false;
  Point current_;
  Point subpath_start_;
  bool has_move_ = false;
  char previous_ = 0;
  Point last_cubic_control_;
  Point last_quadratic_control_;
};

base::Result<void> PathParser::SkipWhitespace() {
  while (pos_ < data_.size() && IsSvgSpace(data_[pos_])) {
    ++pos_;
    if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
  }
  return Poll(ctx_);
}

base::Result<void> PathParser::ChargeCommand() {
  if (count_ >= limit_) {
    return ErrorAt(pos_, base::Sprintf("path command count exceeds limit %d", limit_));
  }
  ++count_;
  return {};
}

base::Result<void> PathParser::Parse() {
  char implicit = 0;
  while (true) {
    TRY(SkipWhitespace());
    if (pos_ >= data_.size()) return {};
    char c = data_[pos_];
    char letter = 0;
    if (IsCommandLetter(c)) {
      ++pos_;
      if (c == 'Z' || c == 'z') {
        if (!has_move_) return ErrorAt(pos_, "close command appears before a move");
        TRY(ChargeCommand());
        TRY(Append(PathCommand{.kind = PathCommandKind::kPathClose}));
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
    TRY(ChargeCommand());
    TRY(ParseGroup(letter));
    implicit = letter == 'M' ? 'L' : letter == 'm' ? 'l' : letter;
  }
}

base::Result<void> PathParser::ParseGroup(char letter) {
  TRY(Poll(ctx_));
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
      end = absolute(TRY(NumberPair()));
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathMove, .p1 = end}));
      subpath_start_ = end;
      has_move_ = true;
      break;
    }
    case 'L':
      end = absolute(TRY(NumberPair()));
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end}));
      break;
    case 'H': {
      double x = TRY(Number());
      end = Point{x + base.x, current_.y};
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end}));
      break;
    }
    case 'V': {
      double y = TRY(Number());
      end = Point{current_.x, y + base.y};
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end}));
      break;
    }
    case 'C': {
      Point c1 = absolute(TRY(NumberPair()));
      Point c2 = absolute(TRY(NumberPair()));
      end = absolute(TRY(NumberPair()));
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathCubic, .p1 = c1, .p2 = c2, .p3 = end}));
      last_cubic_control_ = c2;
      keep_cubic = true;
      break;
    }
    case 'S': {
      Point c2 = absolute(TRY(NumberPair()));
      end = absolute(TRY(NumberPair()));
      Point c1 = current_;
      char previous = Upper(previous_);
      if (previous == 'C' || previous == 'S') {
        c1 = Point{2 * current_.x - last_cubic_control_.x, 2 * current_.y - last_cubic_control_.y};
      }
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathCubic, .p1 = c1, .p2 = c2, .p3 = end}));
      last_cubic_control_ = c2;
      keep_cubic = true;
      break;
    }
    case 'Q': {
      Point control = absolute(TRY(NumberPair()));
      end = absolute(TRY(NumberPair()));
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end}));
      last_quadratic_control_ = control;
      keep_quadratic = true;
      break;
    }
    case 'T': {
      end = absolute(TRY(NumberPair()));
      Point control = current_;
      char previous = Upper(previous_);
      if (previous == 'Q' || previous == 'T') {
        control = Point{2 * current_.x - last_quadratic_control_.x,
                        2 * current_.y - last_quadratic_control_.y};
      }
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathQuadratic, .p1 = control, .p2 = end}));
      last_quadratic_control_ = control;
      keep_quadratic = true;
      break;
    }
    case 'A': {
      double rx = TRY(Number());
      double ry = TRY(Number());
      double angle = TRY(Number());
      bool large_arc = TRY(Flag());
      bool sweep = TRY(Flag());
      Point written = TRY(NumberPair());
      if (rx < 0 || ry < 0) return ErrorAt(pos_, "arc radii must be non-negative");
      end = absolute(written);
      if (end == current_) break;
      if (rx == 0 || ry == 0) {
        TRY(Append(PathCommand{.kind = PathCommandKind::kPathLine, .p1 = end}));
        break;
      }
      double rotation = std::remainder(angle, 360.0) / 180.0 * velaodara::kPi;
      TRY(Append(PathCommand{.kind = PathCommandKind::kPathArc,
                             .p1 = end,
                             .radius_x = rx,
                             .radius_y = ry,
                             .rotation = rotation,
                             .large_arc = large_arc,
                             .sweep = sweep}));
      break;
    }
  }
  if (!keep_cubic) last_cubic_control_ = Point{};
  if (!keep_quadratic) last_quadratic_control_ = Point{};
  current_ = end;
  previous_ = letter;
  return {};
}

base::Result<Point> PathParser::NumberPair() {
  double x = TRY(Number());
  double y = TRY(Number());
  return Point{x, y};
}

base::Result<void> PathParser::Separator() {
  if (first_argument_) {
    first_argument_ = false;
    TRY(SkipWhitespace());
    if (pos_ < data_.size() && data_[pos_] == ',') {
      return ErrorAt(pos_, "comma is not allowed before a command's first argument");
    }
    return {};
  }
  TRY(SkipWhitespace());
  if (pos_ < data_.size() && data_[pos_] == ',') {
    ++pos_;
    TRY(SkipWhitespace());
    if (pos_ < data_.size() && data_[pos_] == ',') {
      return ErrorAt(pos_, "repeated comma in path data");
    }
  }
  return {};
}

base::Result<double> PathParser::Number() {
  TRY(Separator());
  size_t start = pos_;
  if (pos_ < data_.size() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
  size_t digits = 0;
  while (pos_ < data_.size() && IsDigit(data_[pos_])) {
    ++pos_, ++digits;
    if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
  }
  if (pos_ < data_.size() && data_[pos_] == '.') {
    ++pos_;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      ++pos_, ++digits;
      if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
    }
  }
  if (digits == 0) return ErrorAt(start, "expected a finite number");
  if (pos_ < data_.size() && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    size_t exponent_at = pos_++;
    if (pos_ < data_.size() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    size_t exponent_digits = 0;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      ++pos_, ++exponent_digits;
      if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
    }
    if (exponent_digits == 0) return ErrorAt(exponent_at, "number exponent has no digits");
  }
  TRY(Poll(ctx_));
  double value = 0;
  if (!ConvertScannedNumber(data_.substr(start, pos_ - start), &value)) {
    return ErrorAt(start, "expected a finite number");
  }
  return value;
}

base::Result<bool> PathParser::Flag() {
  TRY(Separator());
  if (pos_ < data_.size() && (data_[pos_] == '0' || data_[pos_] == '1')) {
    return data_[pos_++] == '1';
  }
  return ErrorAt(pos_, "arc flag must be 0 or 1");
}

base::Result<void> PathParser::Append(const PathCommand& command) {
  bool finite = true;
  switch (command.kind) {
    case PathCommandKind::kPathMove:
    case PathCommandKind::kPathLine:
      finite = velaodara::FinitePoint(command.p1);
      break;
    case PathCommandKind::kPathQuadratic:
      finite = velaodara::FinitePoint(command.p1) && velaodara::FinitePoint(command.p2);
      break;
    case PathCommandKind::kPathCubic:
      finite = velaodara::FinitePoint(command.p1) && velaodara::FinitePoint(command.p2) &&
               velaodara::FinitePoint(command.p3);
      break;
    case PathCommandKind::kPathArc:
      finite = velaodara::FinitePoint(command.p1) && std::isfinite(command.radius_x) &&
               std::isfinite(command.radius_y) && std::isfinite(command.rotation);
      break;
    case PathCommandKind::kPathClose:
      break;
  }
  if (!finite) return ErrorAt(pos_, "path command has a non-finite derived coordinate");
  commands_.push_back(command);
  return Poll(ctx_);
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
  TRY(parser.Parse());
  ParsedPath out;
  out.commands = parser.TakeCommands();
  out.commands.shrink_to_fit();
  out.count = parser.Count();
  return out;
}

}  // namespace vela::velasvgimport
