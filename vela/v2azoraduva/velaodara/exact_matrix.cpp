/*
 * Decides whether a transform can be inverted and computes its inverse, with plain doubles where
 * they settle the answer and GMP rationals where they don't. Both entry points turn away
 * non-finite input before building a rational. The exact path forms the determinant and numerators
 * without rounding, so each entry is rounded just once, when its quotient is turned back into a
 * double.
 */
#include "vela/v2azoraduva/velaodara/exact_matrix.h"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vela::velaodara {
namespace {

// RAII over an mpq_t.
class ExactRational {
 public:
  ExactRational() { mpq_init(q_); }
  // `v` must be finite: GMP has no rational for NaN or infinity.
  explicit ExactRational(double v) {
    mpq_init(q_);
    mpq_set_d(q_, v);  // exact: every finite double is a dyadic rational
  }
  ~ExactRational() { mpq_clear(q_); }
  ExactRational(const ExactRational&) = delete;
  ExactRational& operator=(const ExactRational&) = delete;
  mpq_ptr get() { return q_; }
  mpq_srcptr get() const { return q_; }

 private:
  mpq_t q_;
};

// The double nearest to q (ties to even); infinite beyond the double range.
double ExactNearestDouble(mpq_srcptr q) {
  int sign = mpq_sgn(q);
  if (sign == 0) return 0;
  mpz_t num, den, quotient, remainder, low;
  mpz_inits(num, den, quotient, remainder, low, nullptr);
  mpz_abs(num, mpq_numref(q));
  mpz_set(den, mpq_denref(q));
  // Scale by 2^shift so that the quotient has 54 or 55 bits, but never make
  // the last bit finer than the smallest subnormal, 2^-1074.
  long shift =
      54 - (static_cast<long>(mpz_sizeinbase(num, 2)) - static_cast<long>(mpz_sizeinbase(den, 2)));
  // For 1/3 the shift is 54 - (1 - 2) = 55 and the quotient has 54 bits. The cap can leave a tiny
  // value with 53 bits or fewer, which the else branch below rounds by the remainder alone.
  if (shift > 1074) shift = 1074;
  if (shift >= 0) {
    mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(shift));
  } else {
    mpz_mul_2exp(den, den, static_cast<mp_bitcnt_t>(-shift));
  }
  mpz_tdiv_qr(quotient, remainder, num, den);
  bool exact_below = mpz_sgn(remainder) == 0;
  long extra = static_cast<long>(mpz_sizeinbase(quotient, 2)) - 53;
  bool up;
  if (extra > 0) {
    // Round the dropped low bits: above half up, below down, a tie to even.
    mpz_tdiv_r_2exp(low, quotient, static_cast<mp_bitcnt_t>(extra));
    mpz_tdiv_q_2exp(quotient, quotient, static_cast<mp_bitcnt_t>(extra));
    shift -= extra;
    mpz_t half;
    mpz_init_set_ui(half, 1);
    mpz_mul_2exp(half, half, static_cast<mp_bitcnt_t>(extra - 1));
    int cmp = mpz_cmp(low, half);
    mpz_clear(half);
    // A nonzero remainder lies below the dropped bits, so what looks like a tie is then really
    // above half.
    up = cmp > 0 || (cmp == 0 && (!exact_below || mpz_tstbit(quotient, 0)));
  } else {
    mpz_mul_2exp(remainder, remainder, 1);
    int cmp = mpz_cmp(remainder, den);
    up = cmp > 0 || (cmp == 0 && mpz_tstbit(quotient, 0));
  }
  if (up) mpz_add_ui(quotient, quotient, 1);
  double mantissa = mpz_get_d(quotient);  // exact: at most 2^53
  mpz_clears(num, den, quotient, remainder, low, nullptr);
  // The clamp keeps the narrowing to int in range; a nonzero mantissa times 2^100000 is infinite
  // anyway.
  double v = std::ldexp(mantissa, static_cast<int>(std::max(-100000L, std::min(100000L, -shift))));
  return sign < 0 ? -v : v;
}

}  // namespace

base::Result<std::optional<Matrix>> FiniteAffineInverse(const Matrix& m) {
  if (!m.IsFinite()) return base::Error::New("non-finite transform");
  base::Result<Matrix> fast = m.Inverse();
  // Scale(1e200, 1e200) falls through here: its determinant overflows, yet the inverse's 1e-200 is
  // an ordinary double.
  if (fast.ok() && fast->IsFinite()) return std::optional<Matrix>(*fast);
  ExactRational a(m.a), b(m.b), c(m.c), d(m.d), e(m.e), f(m.f);
  ExactRational det, t1, t2;
  mpq_mul(t1.get(), a.get(), d.get());
  mpq_mul(t2.get(), b.get(), c.get());
  mpq_sub(det.get(), t1.get(), t2.get());
  // Has to precede the first entry() call, which divides by det.
  if (mpq_sgn(det.get()) == 0) return std::optional<Matrix>();
  auto entry = [&](mpq_srcptr numerator) {
    ExactRational q;
    mpq_div(q.get(), numerator, det.get());
    return ExactNearestDouble(q.get());
  };
  ExactRational neg_b, neg_c, ee, ff;
  mpq_neg(neg_b.get(), b.get());
  mpq_neg(neg_c.get(), c.get());
  mpq_mul(t1.get(), c.get(), f.get());
  mpq_mul(t2.get(), d.get(), e.get());
  mpq_sub(ee.get(), t1.get(), t2.get());
  mpq_mul(t1.get(), b.get(), e.get());
  mpq_mul(t2.get(), a.get(), f.get());
  mpq_sub(ff.get(), t1.get(), t2.get());
  Matrix inv{entry(d.get()), entry(neg_b.get()), entry(neg_c.get()),
             entry(a.get()), entry(ee.get()),    entry(ff.get())};
  if (!inv.IsFinite()) return base::Error::New("inverse is outside the finite numeric domain");
  return std::optional<Matrix>(inv);
}

bool FiniteLinearTransformInvertible(const Matrix& m) {
  if (!m.IsFinite()) return false;
  if ((m.a == 0 && m.c == 0) || (m.b == 0 && m.d == 0)) return false;
  double p = m.a * m.d, q = m.b * m.c;
  // Rounding is monotonic, so equal exact products give equal doubles, and differing doubles prove
  // the products differ. Equal doubles prove nothing: with a = d = 1e-200 and b = c = 0 both
  // products are 0, though the matrix is invertible.
  if (std::isfinite(p) && std::isfinite(q) && p != q) return true;
  ExactRational a(m.a), b(m.b), c(m.c), d(m.d), ad, bc;
  mpq_mul(ad.get(), a.get(), d.get());
  mpq_mul(bc.get(), b.get(), c.get());
  return !mpq_equal(ad.get(), bc.get());
}

}  // namespace vela::velaodara
