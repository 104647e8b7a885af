#pragma once
// Decodes the parser's input into code points: UTF-8 with U+FFFD for
// invalid bytes, or UTF-16 little-endian after the mark FF FE. Text in
// memory is decoded in place; a stream is read through a 4096-byte buffer.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/errors/error.h"
#include "vela/velaparser/parser.h"

namespace vela::velaparser::internal {

class CharSource {
 public:
  static constexpr size_t kBufferBytes = 4096;

  explicit CharSource(std::string_view text);
  explicit CharSource(ByteSource* stream);

  // When the input begins with FF FE: skips the mark, switches to UTF-16
  // and answers true. Consumes nothing otherwise.
  bool DetectUtf16Mark();

  enum class Status : uint8_t { kOk, kEnd, kFailed };
  Status Next(char32_t& c) {
    if (!utf16_ && cur_ < end_ && static_cast<unsigned char>(*cur_) < 0x80) {
      c = static_cast<unsigned char>(*cur_++);
      return Status::kOk;
    }
    return NextSlow(c);
  }
  // Undecoded UTF-8 bytes already in memory (empty in UTF-16 mode), for
  // callers that take runs of ASCII characters at once; Skip consumes them.
  std::string_view Buffered() const {
    return utf16_ ? std::string_view() : std::string_view(cur_, static_cast<size_t>(end_ - cur_));
  }
  void Skip(size_t bytes) { cur_ += bytes; }

  // The stream's failure after Next answered kFailed.
  const base::Error& failure() const { return failure_; }

 private:
  Status NextSlow(char32_t& c);
  // Makes at least `need` bytes available unless the stream ends first;
  // answers how many are available.
  size_t Fill(size_t need);

  const char* cur_;
  const char* end_;
  ByteSource* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // kBufferBytes, for streams only
  bool stream_done_ = false;
  bool utf16_ = false;
  base::Error failure_;
};

}  // namespace vela::velaparser::internal
