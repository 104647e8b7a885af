#include "vela/velaparser/internal/char_source.h"

#include <cstring>

#include "base/text/utf8.h"

namespace vela::velaparser::internal {

CharSource::CharSource(std::string_view text)
    : cur_(text.data()), end_(text.data() + text.size()), stream_done_(true) {}

CharSource::CharSource(ByteSource* stream)
    : stream_(stream), buffer_(std::make_unique<char[]>(kBufferBytes)) {
  cur_ = end_ = buffer_.get();
}

size_t CharSource::Fill(size_t need) {
  size_t have = static_cast<size_t>(end_ - cur_);
  if (have >= need || stream_done_) return have;
  // Keep the unread tail at the front so that a sequence split between two
  // reads is decoded whole.
  std::memmove(buffer_.get(), cur_, have);
  cur_ = buffer_.get();
  end_ = cur_ + have;
  while (have < need && !stream_done_) {
    base::Result<size_t> got =
        stream_->Read(std::span<char>(buffer_.get() + have, kBufferBytes - have));
    if (!got.ok()) {
      failure_ = got.error();
      stream_done_ = true;
    } else if (*got == 0) {
      stream_done_ = true;
    } else {
      have += *got;
      end_ = cur_ + have;
    }
  }
  return have;
}

bool CharSource::DetectUtf16Mark() {
  if (Fill(2) < 2) return false;
  if (static_cast<unsigned char>(cur_[0]) != 0xFF || static_cast<unsigned char>(cur_[1]) != 0xFE) {
    return false;
  }
  cur_ += 2;
  utf16_ = true;
  return true;
}

CharSource::Status CharSource::NextSlow(char32_t& c) {
  size_t have = Fill(4);
  if (have == 0) return failure_ ? Status::kFailed : Status::kEnd;
  if (!utf16_) {
    base::DecodedRune decoded = base::DecodeRune(std::string_view(cur_, have));
    c = decoded.rune;
    cur_ += decoded.width;
    return Status::kOk;
  }
  auto unit = [&](size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(cur_[at]) |
                                 (static_cast<unsigned char>(cur_[at + 1]) << 8));
  };
  if (have < 2) {  // an odd byte at the end
    ++cur_;
    c = base::kRuneError;
    return Status::kOk;
  }
  char32_t first = unit(0);
  if (first >= 0xD800 && first <= 0xDBFF && have >= 4) {
    char32_t second = unit(2);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      c = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      cur_ += 4;
      return Status::kOk;
    }
  }
  cur_ += 2;
  c = (first >= 0xD800 && first <= 0xDFFF) ? base::kRuneError : first;
  return Status::kOk;
}

}  // namespace vela::velaparser::internal
