#pragma once
// The identity of the built-in font byte arrays: which arrays are the
// embedded font files themselves (not copies, not slices).
//
//   bundledfont::Register(bytes);  // once, at start-up
//   if (bundledfont::Is(bytes)) { /* may cache per built-in font */ }
//
// Filled once by the built-in font families before any reader runs; no lock
// is taken afterwards.
#include <cstdint>
#include <span>

namespace vela::bundledfont {

// Remembers the array's first-byte address with its length.
void Register(std::span<const uint8_t> bytes);

// True when `bytes` is non-empty and is exactly a registered array: same
// first byte, same length. Never reads the bytes.
bool Is(std::span<const uint8_t> bytes);

}  // namespace vela::bundledfont
