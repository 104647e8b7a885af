#pragma once
// Decompression of gzip, zlib, raw DEFLATE and Brotli streams, handed out in
// pieces so that the caller bounds the output while it grows, and the whole
// of a small built-in Brotli asset at once.
//
//   TRY(compression::Decompress(ctx, compression::Codec::kGzip, bytes,
//       [&](std::string_view piece) -> base::Result<void> { ...append, check a limit... }));
//   std::string texture = TRY(compression::DecompressBrotli(kPaperTexture));
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace vela::compression {

enum class Codec : uint8_t { kGzip, kZlib, kRawDeflate, kBrotli };
// "gzip", "zlib", "raw deflate", "brotli".
std::string_view CodecName(Codec codec);

// Largest piece handed to the sink, and the input consumed between two
// context checks.
inline constexpr size_t kPieceBytes = 32768;

// The stream must end exactly at the end of `data`. The sink's error ends
// the work and is returned unchanged, as is the context's.
base::Result<void> Decompress(const base::Context& ctx, Codec codec, std::string_view data,
                              const std::function<base::Result<void>(std::string_view)>& sink);

// The whole Brotli stream; only for built-in assets (there is no size limit).
// Errors read "failed to decompress: <cause>".
base::Result<std::string> DecompressBrotli(std::string_view data);

}  // namespace vela::compression
