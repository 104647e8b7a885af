#include "vela/internal/bundledfont/bundled_font.h"

#include <unordered_map>

namespace vela::bundledfont {
namespace {

// Address of the first byte to length. Written only during the built-in
// families' one-time registration, which happens before any reader runs
// (function-local statics of the families publish it).
std::unordered_map<const uint8_t*, size_t>& Arrays() {
  static std::unordered_map<const uint8_t*, size_t> arrays;
  return arrays;
}

}  // namespace

void Register(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  Arrays()[bytes.data()] = bytes.size();
}

bool Is(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  auto found = Arrays().find(bytes.data());
  return found != Arrays().end() && found->second == bytes.size();
}

}  // namespace vela::bundledfont
