#pragma once
// Decodes the parser's input into code points: UTF-8 with U+FFFD for
// invalid bytes, or UTF-16 little-endian after the mark FF FE. Characters
// are decoded at byte offsets counted from the start of the input, so the
// parser can look ahead and go back by moving an offset instead of keeping
// the characters. Text in memory is decoded in place; a stream is read in
// chunks of 4096 bytes into a buffer that keeps the bytes from the parser's
// committed offset on (see KeepFrom).
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "vela/velaparser/parser.h"

namespace vela::velaparser::internal {

class CharSource {
 public:
  static constexpr size_t kChunkBytes = 4096;

  explicit CharSource(std::string_view text);
  explicit CharSource(ByteSource* stream);

  // When the input begins with FF FE: switches to UTF-16 and answers true;
  // the text then starts at Start(), after the mark.
  bool DetectUtf16Mark();
  size_t Start() const { return start_; }

  // The character at `offset` (a character boundary) and its width in
  // bytes; false at the end of the input or when the stream failed there.
  bool Decode(size_t offset, char32_t& c, size_t& width) {
    if (!utf16_ && offset < end_) {
      auto byte = static_cast<unsigned char>(data_[offset - base_]);
      if (byte < 0x80) {
        c = byte;
        width = 1;
        return true;
      }
    }
    return DecodeSlow(offset, c, width);
  }
  // The width in bytes of `c`, the character that ends at `offset`.
  size_t WidthBefore(size_t offset, char32_t c) const {
    if (!utf16_ && c < 0x80) return 1;
    return WidthBeforeSlow(offset, c);
  }

  // Undecoded UTF-8 bytes from `offset` already in memory (empty in UTF-16
  // mode), for callers that take runs of ASCII characters at once.
  std::string_view BufferedFrom(size_t offset) const {
    if (utf16_ || offset >= end_) return {};
    return std::string_view(data_ + (offset - base_), end_ - offset);
  }

  // For streams: the buffer keeps the bytes from *committed minus one
  // character on; `committed` stays valid for the source's life.
  void KeepFrom(const size_t* committed) { committed_ = committed; }

  // The stream's failure, once Decode answered false because of it.
  const base::Error& failure() const { return failure_; }
  // True once the input was found longer than kMaxInputBytes; Decode ends
  // there.
  bool too_large() const { return too_large_; }

 private:
  bool DecodeSlow(size_t offset, char32_t& c, size_t& width);
  size_t WidthBeforeSlow(size_t offset, char32_t c) const;
  // Makes at least `need` bytes from `offset` available unless the stream
  // ends first; answers how many are available.
  size_t Fill(size_t offset, size_t need);

  const char* data_ = nullptr;  // the byte at offset base_
  size_t base_ = 0;
  size_t end_ = 0;    // offset just after the last byte in memory
  size_t start_ = 0;  // offset of the first character of the text
  ByteSource* stream_ = nullptr;
  std::vector<char> buffer_;  // streams only
  const size_t* committed_ = nullptr;
  bool stream_done_ = false;
  bool utf16_ = false;
  bool too_large_ = false;
  base::Error failure_;
};

}  // namespace vela::velaparser::internal
