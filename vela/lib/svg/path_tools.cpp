/*
 * Computes dash lengths, cuts cubic curves and divides path text in two. SplitPath reads the text
 * through Tokens and walks it twice, once to check the commands and measure the length, once to
 * share them out between the halves. Only the command at the split point is rewritten with six
 * decimals; the others keep their numbers as written. BezierCurveSegment supplies both halves of a
 * cut curve.
 */
#include "vela/lib/svg/path_tools.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/format/format.h"

namespace vela::svg {

std::pair<double, double> GetStrokeDashAttributes(double stroke_width, double dash_gap_size) {
  double dash = dash_gap_size * stroke_width;
  // At width 1 the logarithm is taken of 10, so log10 is about 1 and the gap equals the dash.
  // Narrower strokes get a gap longer than the dash.
  double log10 = std::log(10.6 - 0.6 * stroke_width) * 0.4342944819032518;
  double gap = dash_gap_size * stroke_width * (0.5 * log10 + 0.5);
  return {dash, gap};
}

std::array<double, 8> BezierCurveSegment(const geo::Point& p0, const geo::Point& p1,
                                         const geo::Point& p2, const geo::Point& p3, double t0,
                                         double t1) {
  // Row i of the table takes t1 for i of its three parameters and t0 for the rest, so row 0 is the
  // point at t0 and row 3 the point at t1. For t0 = 0 and t1 = 0.5, row 1 is 0.5, 0.5, 0, 0: the
  // midpoint of p0 and p1.
  double s = 1 - t0;
  double r = 1 - t1;
  // Factors of p0..p3 for each of the four result points (the blossoms).
  const double factors[4][4] = {
      {s * s * s, 3 * t0 * s * s, 3 * t0 * t0 * s, t0 * t0 * t0},
      {s * s * r, s * s * t1 + 2 * t0 * s * r, 2 * s * t0 * t1 + t0 * t0 * r, t0 * t0 * t1},
      {s * r * r, t0 * r * r + 2 * s * t1 * r, s * t1 * t1 + 2 * t0 * t1 * r, t0 * t1 * t1},
      {r * r * r, 3 * t1 * r * r, 3 * t1 * t1 * r, t1 * t1 * t1},
  };
  std::array<double, 8> out;
  for (int i = 0; i < 4; ++i) {
    const double* f = factors[i];
    out[2 * i] = f[0] * p0.x + f[1] * p1.x + f[2] * p2.x + f[3] * p3.x;
    out[2 * i + 1] = f[0] * p0.y + f[1] * p1.y + f[2] * p2.y + f[3] * p3.y;
  }
  return out;
}

namespace {

// A decimal number token; anything that does not read whole counts as 0.
double ReadNumber(std::string_view token) {
  // std::from_chars does not accept a leading plus sign.
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // A partly read token such as 10px counts as 0, not as 10.
  if (error != std::errc() || end != token.data() + token.size()) return 0;
  return value;
}

// The straight-line distance.
double Distance(const geo::Point& a, const geo::Point& b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Fixed point with six decimals.
std::string Fixed(double v) { return base::FormatFixed(v, 6); }

struct Command {
  char letter;
  size_t arguments;   // number tokens after the letter
  size_t end_offset;  // offset of the end point's x from the letter
};

// For C the tokens are the letter, two control points and the end, which puts the end's x at
// offset 5. On false, command is left untouched.
bool LookUp(std::string_view token, Command& command) {
  if (token == "M" || token == "L") {
    command = {token[0], 2, 1};
  } else if (token == "C") {
    command = {'C', 6, 5};
  } else if (token == "S") {
    command = {'S', 4, 3};
  } else {
    return false;
  }
  return true;
}

// The tokens are views into the path text, which must outlive this object.
class Tokens {
 public:
  explicit Tokens(std::string_view path) {
    size_t at = 0;
    while (true) {
      // Each single space separates, so a doubled or trailing space yields an empty token, and an
      // empty path yields one. In the place of a command letter, an empty token makes SplitPath
      // return its error. The halves SplitPath returns end in a space, so they need trimming
      // before being split again.
      size_t space = path.find(' ', at);
      tokens_.push_back(path.substr(at, space == std::string_view::npos ? space : space - at));
      if (space == std::string_view::npos) break;
      at = space + 1;
    }
  }
  size_t size() const { return tokens_.size(); }
  // Missing tokens of a truncated command read as empty.
  std::string_view operator[](size_t i) const { return i < tokens_.size() ? tokens_[i] : ""; }
  double Number(size_t i) const { return ReadNumber((*this)[i]); }
  // The letter and its number tokens as written, each followed by a space.
  std::string Own(size_t i, const Command& command) const {
    std::string out;
    for (size_t k = 0; k <= command.arguments; ++k) {
      out += (*this)[i + k];
      out += ' ';
    }
    return out;
  }

 private:
  std::vector<std::string_view> tokens_;
};

}  // namespace

base::Result<PathHalves> SplitPath(std::string_view path, double fraction) {
  Tokens tokens(path);

  // Total length; curves count by their chord.
  double total = 0;
  geo::Point previous;
  for (size_t i = 0; i < tokens.size();) {
    Command command;
    if (!LookUp(tokens[i], command)) {
      return base::Errorf("unknown svg path command \"%s\"", tokens[i]);
    }
    geo::Point end{tokens.Number(i + command.end_offset),
                   tokens.Number(i + command.end_offset + 1)};
    // A move adds no length but still sets where the next chord begins.
    if (command.letter != 'M') total += Distance(previous, end);
    previous = end;
    i += command.arguments + 1;
  }

  // Walk again up to the split point.
  double target = fraction * total;
  double sum = 0;
  bool split = false;
  previous = geo::Point{};
  PathHalves out;
  for (size_t i = 0; i < tokens.size();) {
    Command command;
    // The result needs no check, because the first walk has already returned on any unknown
    // command.
    LookUp(tokens[i], command);
    size_t e = i + command.end_offset;
    geo::Point end{tokens.Number(e), tokens.Number(e + 1)};
    double length = command.letter == 'M' ? 0 : Distance(previous, end);
    sum += length;
    if (split) {
      out.second += tokens.Own(i, command);
    } else if (target > sum) {
      out.first += tokens.Own(i, command);
    } else {
      split = true;
      switch (command.letter) {
        // Only a move that opens the path can land here, when the target is not above zero,
        // because a later move adds nothing to sum. The first half is then empty.
        case 'M':
          out.second += base::Sprintf("M %s %s ", tokens[e], tokens[e + 1]);
          break;
        case 'L': {
          // The share of this line that lies before the target: with sum 30, length 20 and target
          // 15 it is (15 - 10) / 20 = 0.25. After an opening move, length is above zero here,
          // since a command without length cannot bring sum up to the target.
          double u = (target - (sum - length)) / length;
          geo::Point at{previous.x + (end.x - previous.x) * u,
                        previous.y + (end.y - previous.y) * u};
          out.first += "L " + Fixed(at.x) + " " + Fixed(at.y) + " ";
          out.second += "M " + Fixed(at.x) + " " + Fixed(at.y) + " L " + Fixed(end.x) + " " +
                        Fixed(end.y) + " ";
          break;
        }
        case 'C': {
          geo::Point control1{tokens.Number(i + 1), tokens.Number(i + 2)};
          geo::Point control2{tokens.Number(i + 3), tokens.Number(i + 4)};
          std::array<double, 8> head =
              BezierCurveSegment(previous, control1, control2, end, 0, 0.5);
          std::array<double, 8> tail =
              BezierCurveSegment(previous, control1, control2, end, 0.5, 1);
          out.first += "C";
          // The curve's own start, head[0] and head[1], is left out because the pen is already
          // there. The second half has no pen position yet, so it opens with a move to the cut.
          for (int k = 2; k < 8; ++k) out.first += " " + Fixed(head[k]);
          out.first += " ";
          out.second += "M " + Fixed(tail[0]) + " " + Fixed(tail[1]) + " C";
          for (int k = 2; k < 8; ++k) out.second += " " + Fixed(tail[k]);
          out.second += " ";
          break;
        }
        default:  // 'S': kept whole in the first part
          out.first += tokens.Own(i, command);
          // The second half starts at the curve's end, so the commands after it continue from the
          // right place.
          out.second += base::Sprintf("M %s %s ", tokens[e], tokens[e + 1]);
          break;
      }
    }
    previous = end;
    i += command.arguments + 1;
  }
  return out;
}

}  // namespace vela::svg
