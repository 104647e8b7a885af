/*
 * Holds exact fractions as GMP rationals and turns number text into them. Parse strips one sign,
 * then hands the rest to ReadInteger, for fractions and base-prefixed integers, or to ReadDecimal.
 * Both write straight into the GMP value inside the result. Each parsed value ends in lowest terms
 * with a positive denominator, and equality, IsInteger and printing depend on that form.
 */
#include "vela/velaast/rational.h"

#include <gmp.h>

#include <cstring>
#include <memory>
#include <new>

namespace vela::velaast {

// The GMP struct lives in the raw bytes of storage_, reached through the casts in Q, so the build
// stops if it outgrows 32 bytes or needs stricter alignment than 8.
static_assert(sizeof(mpq_t) <= 32 && alignof(__mpq_struct) <= 8);

namespace {

mpq_ptr Q(unsigned char* storage) { return reinterpret_cast<mpq_ptr>(storage); }
mpq_srcptr Q(const unsigned char* storage) { return reinterpret_cast<mpq_srcptr>(storage); }

bool IsDigitIn(char c, int base) {
  switch (base) {
    case 2:
      return c == '0' || c == '1';
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    default:
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

bool AllDigits(std::string_view digits, int base) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!IsDigitIn(c, base)) return false;
  }
  return true;
}

// An unsigned integer, decimal or with a base prefix, into `out`.
bool ReadInteger(std::string_view text, mpz_ptr out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'b' || p == 'B') base = 2;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'x' || p == 'X') base = 16;
    if (base != 10) text.remove_prefix(2);
  }
  // The size limit counts digits after the prefix is gone. The digit check must come first because
  // mpz_set_str would itself accept white space or a minus sign.
  if (text.size() > kMaxNumberDigits || !AllDigits(text, base)) return false;
  std::string digits(text);
  return mpz_set_str(out, digits.c_str(), base) == 0;
}

// Frees the integer on every way out of a function; a copy would share the same memory and clear
// it twice.
struct Mpz {
  mpz_t value;
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// A decimal number with optional fraction and exponent into `out`.
bool ReadDecimal(std::string_view text, mpq_ptr out) {
  size_t i = 0;
  std::string digits;
  while (i < text.size() && IsDigitIn(text[i], 10)) digits.push_back(text[i++]);
  int64_t scale = 0;  // digits after the point
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigitIn(text[i], 10)) {
      digits.push_back(text[i++]);
      ++scale;
    }
  }
  // Either side of the point may be empty, so "5." and ".5" pass, but "." alone does not.
  if (digits.empty() || digits.size() > kMaxNumberDigits) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Rejects "1e" and "1e+", where no exponent digit follows.
    if (i == text.size()) return false;
    while (i < text.size() && IsDigitIn(text[i], 10)) {
      exponent = exponent * 10 + (text[i++] - '0');
      // Checked after each digit, so a long run of exponent digits stops before it can overflow.
      if (exponent > kMaxDecimalExponent) return false;
    }
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // The point was dropped from the digits, so the exponent makes up for it: "12.50e1" gives digits
  // 1250, scale 2 and exponent 1 - 2 = -1, hence 1250/10, reduced to 125/1.
  exponent -= scale;
  // The usual small number without text conversions: at most 18 digits
  // fit in 64 bits, and so does 10 to the 18th.
  if (digits.size() <= 18 && exponent >= -18 && exponent <= 18) {
    uint64_t mantissa = 0;
    for (char d : digits) mantissa = mantissa * 10 + static_cast<uint64_t>(d - '0');
    uint64_t power = 1;
    for (int64_t k = 0; k < (exponent < 0 ? -exponent : exponent); ++k) power *= 10;
    mpz_set_ui(mpq_numref(out), mantissa);
    if (exponent >= 0) {
      // The product can reach nearly 10^36, beyond 64 bits, so GMP multiplies rather than the
      // machine.
      mpz_mul_ui(mpq_numref(out), mpq_numref(out), power);
      mpz_set_ui(mpq_denref(out), 1);
    } else {
      mpz_set_ui(mpq_denref(out), power);
    }
    mpq_canonicalize(out);
    return true;
  }
  Mpz mantissa, power;
  if (mpz_set_str(mantissa.value, digits.c_str(), 10) != 0) return false;
  mpz_ui_pow_ui(power.value, 10, static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
  if (exponent >= 0) {
    mpz_mul(mpq_numref(out), mantissa.value, power.value);
    mpz_set_ui(mpq_denref(out), 1);
  } else {
    mpz_set(mpq_numref(out), mantissa.value);
    mpz_set(mpq_denref(out), power.value);
  }
  mpq_canonicalize(out);
  return true;
}

}  // namespace

Rational::Rational() { mpq_init(Q(storage_)); }
Rational::Rational(int64_t value) {
  mpq_init(Q(storage_));
  // mpq_init has already set the denominator to 1, so the value is in lowest terms.
  mpz_set_si(mpq_numref(Q(storage_)), static_cast<long>(value));
}
Rational::Rational(const Rational& other) {
  mpq_init(Q(storage_));
  mpq_set(Q(storage_), Q(other.storage_));
}
Rational::Rational(Rational&& other) noexcept {
  mpq_init(Q(storage_));
  // The source is left holding 0, still valid to destroy or assign.
  mpq_swap(Q(storage_), Q(other.storage_));
}
Rational& Rational::operator=(const Rational& other) {
  mpq_set(Q(storage_), Q(other.storage_));
  return *this;
}
Rational& Rational::operator=(Rational&& other) noexcept {
  // The old value moves into the source and is freed with it.
  mpq_swap(Q(storage_), Q(other.storage_));
  return *this;
}
Rational::~Rational() { mpq_clear(Q(storage_)); }

std::optional<Rational> Rational::Parse(std::string_view text) {
  std::optional<Rational> result(std::in_place);
  // A failed parse may have half written the value, which is dropped here.
  if (!Parse(text, *result)) return std::nullopt;
  return result;
}

bool Rational::Parse(std::string_view text, Rational& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  mpq_ptr q = Q(out.storage_);
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    // Each side may carry its own prefix but no sign, point or exponent: "0x10/4" reads as 16/4
    // and becomes 4.
    if (!ReadInteger(text.substr(0, slash), mpq_numref(q))) return false;
    if (!ReadInteger(text.substr(slash + 1), mpq_denref(q))) return false;
    // Must precede mpq_canonicalize, which would divide by zero.
    if (mpz_sgn(mpq_denref(q)) == 0) return false;
    mpq_canonicalize(q);
  } else if (text.size() > 2 && text[0] == '0' && std::strchr("bBoOxX", text[1]) != nullptr) {
    if (!ReadInteger(text, mpq_numref(q))) return false;
    // The caller's value may still hold an earlier denominator.
    mpz_set_ui(mpq_denref(q), 1);
  } else if (!ReadDecimal(text, q)) {
    return false;
  }
  if (negative) mpq_neg(q, q);
  return true;
}

std::string Rational::String() const {
  // GMP allocates the text, so it goes back through GMP's own free function, which expects the
  // size including the terminator.
  std::unique_ptr<char, void (*)(char*)> text(mpq_get_str(nullptr, 10, Q(storage_)), [](char* p) {
    void (*free_function)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(p, std::strlen(p) + 1);
  });
  return std::string(text.get());
}

// mpq_get_d truncates toward zero instead of rounding to nearest.
double Rational::ToDouble() const { return mpq_get_d(Q(storage_)); }

bool Rational::IsInteger() const { return mpz_cmp_ui(mpq_denref(Q(storage_)), 1) == 0; }

bool operator==(const Rational& a, const Rational& b) {
  return mpq_equal(Q(a.storage_), Q(b.storage_)) != 0;
}

std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
  // mpq_cmp promises only the sign of its result, not -1 or 1.
  int c = mpq_cmp(Q(a.storage_), Q(b.storage_));
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace vela::velaast
