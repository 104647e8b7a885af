#pragma once
// Package-private pieces of patternassets, reachable by its tests.
#include <string>
#include <string_view>

namespace vela::patternassets::internal {

// The text of a built-in Brotli stream; a stream that does not decompress
// raises vela::panic::InvariantViolation with "patternassets: decompress
// canonical paper texture: <cause>".
std::string DecompressPaperTexture(std::string_view packed);

}  // namespace vela::patternassets::internal
