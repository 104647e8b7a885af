/*
 * Packs sample text with zlib and Brotli directly, then checks that decompression restores it for
 * four codecs. The text must arrive through the sink in pieces no larger than kPieceBytes. Half a
 * stream must give an error, and an error returned by the sink must come back to the caller. The
 * last checks cover the one-call Brotli form and the start of its error message.
 */
#include "vela/lib/compression/compression.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace vela::compression {
namespace compression_test {

// The sign and size of `window` choose the framing zlib writes: 16 + 15 gives gzip, 15 gives zlib
// and -15 gives raw deflate with no header.
std::string DeflateWith(int window, std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
  // The single Z_FINISH call completes only if the whole output fits, hence the worst-case bound,
  // which needs the initialised stream.
  std::string out(deflateBound(&stream, uLong(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string BrotliOf(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  // `size` carries the capacity in and the compressed length out.
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(Compression, EveryCodecRoundTripsInBoundedPieces) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<rect x=\"" + std::to_string(i) + "\"/>";
  struct Case {
    Codec codec;
    std::string packed;
  };
  for (const Case& c :
       {Case{Codec::kGzip, DeflateWith(16 + 15, text)}, Case{Codec::kZlib, DeflateWith(15, text)},
        Case{Codec::kRawDeflate, DeflateWith(-15, text)}, Case{Codec::kBrotli, BrotliOf(text)}}) {
    SCOPED_TRACE(CodecName(c.codec));
    std::string out;
    size_t largest = 0;
    ASSERT_TRUE(Decompress(base::Context(), c.codec, c.packed, [&](std::string_view piece) {
                  largest = std::max(largest, piece.size());
                  out.append(piece);
                  return base::Ok();
                }).ok());
    EXPECT_EQ(out, text);
    EXPECT_LE(largest, kPieceBytes);
    // A truncated stream and a sink that stops are errors.
    EXPECT_FALSE(Decompress(base::Context(), c.codec, c.packed.substr(0, c.packed.size() / 2),
                            [](std::string_view) { return base::Ok(); })
                     .ok());
    base::Error stop = base::Error::New("stop");
    EXPECT_TRUE(base::Is(Decompress(base::Context(), c.codec, c.packed,
                                    [&](std::string_view) -> base::Result<void> { return stop; })
                             .error(),
                         stop));
  }
  EXPECT_EQ(*DecompressBrotli(BrotliOf("paper")), "paper");
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(DecompressBrotli("\xff\xff").error().Message().rfind("failed to decompress: ", 0), 0u);
}

}  // namespace compression_test
}  // namespace vela::compression
