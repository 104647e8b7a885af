#pragma once
// An exact arbitrary-precision rational number: the value of a Vela number
// literal. GMP stays inside rational.cpp.
//
//   auto r = velaast::Rational::Parse("3/10");  // exactly three tenths
//   r->String();                                // "3/10"
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vela::velaast {

// Exponents of decimal literals beyond this magnitude are not read as
// numbers: 1e1000000000 would need gigabytes of digits.
inline constexpr int64_t kMaxDecimalExponent = 10000;
// Longer digit runs are not read as numbers either: the value of a diagram
// attribute never needs them, and they would cost quadratic time.
inline constexpr size_t kMaxNumberDigits = 10000;

class Rational {
 public:
  Rational();  // zero
  explicit Rational(int64_t value);
  Rational(const Rational& other);
  Rational(Rational&& other) noexcept;
  Rational& operator=(const Rational& other);
  Rational& operator=(Rational&& other) noexcept;
  ~Rational();

  // Reads the whole text as a number: an optional sign, then a decimal
  // number with optional fraction and exponent (1, 2.5, .5, 1e3, 1E-2), an
  // integer with a 0b, 0o or 0x prefix, or a fraction a/b of two such
  // integers (b not zero). Anything else is not a number.
  static std::optional<Rational> Parse(std::string_view text);
  // The same into `out`, without the copies of a returned value; `out`
  // holds some other number when the text is not one.
  static bool Parse(std::string_view text, Rational& out);

  // "n" for an integer, else "n/d" in lowest terms.
  std::string String() const;
  double ToDouble() const;
  bool IsInteger() const;

  friend bool operator==(const Rational& a, const Rational& b);
  friend std::strong_ordering operator<=>(const Rational& a, const Rational& b);

 private:
  // Holds an mpq_t, constructed in place; rational.cpp checks size and
  // alignment.
  alignas(8) unsigned char storage_[32];
};

}  // namespace vela::velaast
