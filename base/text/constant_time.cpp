#include "base/text/constant_time.h"

#include <cstddef>

namespace base {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Every byte of `a` is read whatever the lengths, and differences are
  // gathered without branching, so the loop's time shows no mismatch position.
  // A volatile accumulator keeps the compiler from stopping early.
  volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char other = b.empty() ? 0 : static_cast<unsigned char>(b[i % b.size()]);
    difference = difference | (static_cast<unsigned char>(a[i]) ^ other);
  }
  return difference == 0;
}

}  // namespace base
