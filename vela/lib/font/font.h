#pragma once
// WOFF 1.0 conversion and TrueType subsetting of the built-in faces.
//
//   std::vector<uint8_t> woff = TRY(font::SubsetWOFF(ttf, "Hello"));  // just these glyphs
//   std::vector<uint8_t> full = TRY(font::FullWOFF(ttf));             // every table, level 9
//
// Both are pure functions of their input and safe on any thread; they share
// only a pool of zlib compressors. Damaged fonts give an error, never a
// crash: every offset and component walk is bounded by the bytes it reads.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace vela::font {

// One record of an sfnt table directory.
struct TableEntry {
  uint8_t tag[4] = {};
  uint32_t check_sum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Cuts a TrueType font down to the glyphs that `characters` (UTF-8) need
// and converts the cut to WOFF at the default zlib level.
base::Result<std::vector<uint8_t>> SubsetWOFF(std::span<const uint8_t> data,
                                              std::string_view characters);
// Converts a whole sfnt font (any flavour) to WOFF at zlib level 9.
base::Result<std::vector<uint8_t>> FullWOFF(std::span<const uint8_t> data);

}  // namespace vela::font
