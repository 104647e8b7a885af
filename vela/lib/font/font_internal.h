#pragma once
// The cut and the WOFF writer, exposed to the package's tests.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/result.h"

namespace vela::font {

// Big-endian helpers.
inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Sum of big-endian 32-bit words of the bytes zero-padded to a multiple of
// 4, modulo 2^32.
uint32_t GenerateChecksum(std::span<const uint8_t> bytes);

// The cut sfnt, or none when the font lacks what a cut needs (a missing
// Unicode cmap or an unknown loca format also print one diagnostic line).
std::optional<std::vector<uint8_t>> CutFont(std::span<const uint8_t> data,
                                            std::string_view characters);

// A reusable zlib compressor.
struct WoffCompression {
  std::vector<uint8_t> buffer;
  struct Stream;
  std::unique_ptr<Stream> writer;  // absent until first use
  int level = -1;                  // zlib level of a new writer (-1: default, 6)
  WoffCompression();
  ~WoffCompression();
  // The zlib stream of `table`; valid until the next use.
  base::Result<std::span<const uint8_t>> CompressTableMode(std::span<const uint8_t> table);
};

std::unique_ptr<WoffCompression> AcquireWoffCompression();
void ReleaseWoffCompression(std::unique_ptr<WoffCompression> compression);

// The WOFF form of an sfnt; a null compressor takes one from the pool.
base::Result<std::vector<uint8_t>> Sfnt2Woff(std::span<const uint8_t> sfnt,
                                             WoffCompression* compressor);

}  // namespace vela::font
