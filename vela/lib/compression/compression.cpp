/*
 * Decodes compressed bytes with the streaming interfaces of zlib and Brotli, passing output to a
 * sink one buffer at a time. Both decoders run the same loop: check the context, refill the input
 * once it is used up, decode into a reused buffer, hand over what was produced, then judge the
 * status. Decompress chooses the decoder by codec, while DecompressBrotli runs the Brotli loop
 * with a sink that gathers everything into one string.
 */
#include "vela/lib/compression/compression.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "base/format/format.h"

namespace vela::compression {
namespace {

// Codecs other than gzip and zlib get the raw DEFLATE window, so Brotli has to be sorted out by
// the caller first.
base::Result<void> InflateZlib(const base::Context& ctx, Codec codec, std::string_view data,
                               const std::function<base::Result<void>(std::string_view)>& sink) {
  z_stream stream{};
  // 16+: gzip only; 15: zlib only; -15: raw DEFLATE.
  int window = codec == Codec::kGzip   ? 16 + MAX_WBITS
               : codec == Codec::kZlib ? MAX_WBITS
                                       : -MAX_WBITS;
  if (inflateInit2(&stream, window) != Z_OK) return base::Error::New("inflate: cannot start");
  // Set up only after inflateInit2 succeeded, so that inflateEnd runs on each later return,
  // including the early ones through TRY.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::vector<unsigned char> out(kPieceBytes);
  size_t at = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (base::Error err = ctx.Err()) return err;
    // `at` counts bytes handed to zlib, not bytes it has used. For 100000 bytes the input goes in
    // as three pieces of 32768 and one of 1696.
    if (stream.avail_in == 0 && at < data.size()) {
      size_t piece = std::min(kPieceBytes, data.size() - at);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
      stream.avail_in = uInt(piece);
      at += piece;
    }
    // The buffer is overwritten on each pass, so the view given to the sink holds good only during
    // that call.
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_NEED_DICT) return base::Error::New("zlib: stream needs a preset dictionary");
    // Z_BUF_ERROR means that inflate could make no progress. That is harmless while input remains
    // to be handed over; with none left the stream was cut short, which is also how empty input
    // ends.
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && at < data.size())) {
      if (status == Z_BUF_ERROR) return base::Error::New("unexpected EOF");
      return base::Errorf("%s: %s", CodecName(codec), stream.msg ? stream.msg : "invalid data");
    }
    size_t produced = out.size() - stream.avail_out;
    if (produced > 0) {
      TRY(sink(std::string_view(reinterpret_cast<char*>(out.data()), produced)));
    }
  }
  // Bytes may be left in the current piece or in pieces not yet handed over, so both are checked.
  // A second gzip member after the first is refused here too.
  if (stream.avail_in != 0 || at != data.size()) {
    return base::Errorf("%s: data after the end of the stream", CodecName(codec));
  }
  return base::Ok();
}

base::Result<void> DecodeBrotli(const base::Context& ctx, std::string_view data,
                                const std::function<base::Result<void>(std::string_view)>& sink) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return base::Error::New("brotli: cannot start");
  std::vector<uint8_t> out(kPieceBytes);
  size_t at = 0;
  size_t available_in = 0;
  const uint8_t* next_in = nullptr;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    if (available_in == 0 && at < data.size()) {
      size_t piece = std::min(kPieceBytes, data.size() - at);
      next_in = reinterpret_cast<const uint8_t*>(data.data() + at);
      available_in = piece;
      at += piece;
    }
    size_t available_out = out.size();
    uint8_t* next_out = out.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    size_t produced = out.size() - available_out;
    // Output is delivered before the result is examined, so the sink may already have received
    // data when an error is returned.
    if (produced > 0) TRY(sink(std::string_view(reinterpret_cast<char*>(out.data()), produced)));
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0 || at != data.size()) {
        return base::Error::New("brotli: data after the end of the stream");
      }
      return base::Ok();
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      return base::Errorf("brotli: %s",
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
    // Needing more input is an error only when nothing is left to give. Otherwise the loop goes
    // round to refill, or to empty a full output buffer.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && at >= data.size() &&
        available_in == 0) {
      return base::Error::New("unexpected EOF");
    }
  }
}

}  // namespace

std::string_view CodecName(Codec codec) {
  switch (codec) {
    case Codec::kGzip:
      return "gzip";
    case Codec::kZlib:
      return "zlib";
    case Codec::kRawDeflate:
      return "raw deflate";
    case Codec::kBrotli:
      return "brotli";
  }
  // Reached only for a value that is not one of the enumerators.
  return "unknown";
}

base::Result<void> Decompress(const base::Context& ctx, Codec codec, std::string_view data,
                              const std::function<base::Result<void>(std::string_view)>& sink) {
  if (codec == Codec::kBrotli) return DecodeBrotli(ctx, data, sink);
  return InflateZlib(ctx, codec, data, sink);
}

base::Result<std::string> DecompressBrotli(std::string_view data) {
  std::string out;
  base::Result<void> done = DecodeBrotli(base::Background(), data, [&](std::string_view piece) {
    out.append(piece);
    return base::Ok();
  });
  // On failure the pieces gathered so far are dropped and only the error is returned.
  if (!done.ok()) return base::Errorf("failed to decompress: %w", done.error());
  return out;
}

}  // namespace vela::compression
