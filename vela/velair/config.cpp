// Readers of diagram settings: millisecond timings, integers and floats as
// the settings accept them.
#include "vela/velair/config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/text/ascii.h"
#include "base/timex/duration.h"
#include "vela/velair/velair.h"

namespace vela::velair {

std::optional<bool> ParseConfigBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False")
    return false;
  return std::nullopt;
}

std::optional<int64_t> ParseConfigInt(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number so that the smallest value fits.
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (n < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    n = n * 10 - d;
  }
  if (!negative) {
    if (n == std::numeric_limits<int64_t>::min()) return std::nullopt;
    n = -n;
  }
  return n;
}

std::optional<double> ParseConfigFloat(std::string_view text) {
  // Decimal and hexadecimal notation, "Inf", "Infinity" and "NaN" in any
  // case, an optional sign; no blanks. Out-of-range values are refused.
  if (text.empty() || text.size() > 512) return std::nullopt;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0')
      return std::nullopt;
  }
  std::string copy(text);
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  auto lower_eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (base::LowerAscii(a[i]) != b[i]) return false;
    }
    return true;
  };
  if (lower_eq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (lower_eq(body, "inf") || lower_eq(body, "infinity")) {
    return text[0] == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  }
  // strtod also reads "infinite" prefixes and "nan(...)": only numbers remain here.
  for (char c : body) {
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x' || c == 'X' ||
          c == 'p' || c == 'P' || c == '+' || c == '-')) {
      return std::nullopt;
    }
  }
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X') &&
      body.find_first_of("pP") == std::string_view::npos) {
    return std::nullopt;  // a hexadecimal float needs its binary exponent
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseAnimateInterval(std::string_view text) {
  std::string t(text);
  if (ParseConfigInt(text).has_value()) t += "ms";
  auto d = base::ParseDuration(t);
  if (!d.ok()) return std::nullopt;
  int64_t ns = d->count();
  if (ns < 0 || ns % 1000000 != 0) return std::nullopt;
  if (ns == 0 && t.find_first_of("123456789") != std::string::npos) return std::nullopt;
  return ns / 1000000;
}

}  // namespace vela::velair
