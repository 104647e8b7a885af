/*
 * Turns byte offsets into characters for the parser, from text in memory or from a stream.
 * Decode's slow path asks Fill for up to four bytes, enough for the longest character in either
 * encoding, and decodes what it gets. Fill moves a window over the stream: base_ and end_ are
 * input offsets, and data_ points at the byte for base_. Text in memory starts with stream_done_
 * set, so Fill never touches its window. DetectUtf16Mark has to run before decoding starts, since
 * it changes both the encoding and Start().
 */
#include "vela/velaparser/internal/char_source.h"

#include <algorithm>

#include "base/text/utf8.h"
#include "vela/velaast/list.h"

namespace vela::velaparser::internal {

CharSource::CharSource(std::string_view text)
    : data_(text.data()),
      end_(std::min(text.size(), kMaxInputBytes)),
      stream_done_(true),
      too_large_(text.size() > kMaxInputBytes) {}

CharSource::CharSource(ByteSource* stream) : stream_(stream) {}

size_t CharSource::Fill(size_t offset, size_t need) {
  size_t have = end_ > offset ? end_ - offset : 0;
  if (have >= need || stream_done_) return have;
  // Drop what the parser can no longer go back to: everything before the
  // character that ends at its committed offset.
  size_t keep = offset;
  // Four bytes is the longest character, so stepping back over the last consumed one still lands
  // inside the buffer.
  if (committed_ != nullptr) keep = std::min(keep, *committed_ >= 4 ? *committed_ - 4 : 0);
  keep = std::max(keep, base_);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(keep - base_));
  base_ = keep;
  while (have < need && !stream_done_) {
    size_t used = end_ - base_;
    buffer_.resize(used + kChunkBytes);
    // The reader's own code builds nothing in the parse's memory.
    const velaast::ListMemoryScope outside_parse(nullptr);
    base::Result<size_t> got = stream_->Read(std::span<char>(buffer_.data() + used, kChunkBytes));
    if (!got.ok()) {
      failure_ = got.error();
      stream_done_ = true;
    } else if (*got == 0) {
      stream_done_ = true;
    } else {
      end_ += std::min(*got, kChunkBytes);
      // Input of exactly kMaxInputBytes passes; one more byte sets too_large_ and is cut off.
      if (end_ > kMaxInputBytes) {
        end_ = kMaxInputBytes;
        too_large_ = true;
        stream_done_ = true;
      }
    }
    buffer_.resize(end_ - base_);
    have = end_ > offset ? end_ - offset : 0;
  }
  // Erasing and resizing may move the bytes, so data_ is set again before anyone reads through it.
  data_ = buffer_.data();
  return have;
}

bool CharSource::DetectUtf16Mark() {
  if (Fill(0, 2) < 2) return false;
  if (static_cast<unsigned char>(data_[0 - base_]) != 0xFF ||
      static_cast<unsigned char>(data_[1 - base_]) != 0xFE) {
    return false;
  }
  start_ = 2;
  utf16_ = true;
  return true;
}

bool CharSource::DecodeSlow(size_t offset, char32_t& c, size_t& width) {
  size_t have = Fill(offset, 4);
  if (have == 0) return false;
  const char* at = data_ + (offset - base_);
  if (!utf16_) {
    base::DecodedRune decoded = base::DecodeRune(std::string_view(at, std::min<size_t>(have, 4)));
    c = decoded.rune;
    width = decoded.width;
    return true;
  }
  auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(at[i]) |
                                 (static_cast<unsigned char>(at[i + 1]) << 8));
  };
  if (have < 2) {  // an odd byte at the end
    c = base::kRuneError;
    width = 1;
    return true;
  }
  char32_t first = unit(0);
  // Bytes 3D D8 00 DE give units D83D and DE00, hence 0x10000 + 0xF400 + 0x200 = U+1F600. An
  // unpaired surrogate becomes U+FFFD with width 2, leaving the next unit to be decoded by itself.
  if (first >= 0xD800 && first <= 0xDBFF && have >= 4) {
    char32_t second = unit(2);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      c = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      width = 4;
      return true;
    }
  }
  c = (first >= 0xD800 && first <= 0xDFFF) ? base::kRuneError : first;
  width = 2;
  return true;
}

size_t CharSource::WidthBeforeSlow(size_t offset, char32_t c) const {
  if (utf16_) {
    if (c >= 0x10000) return 4;
    // With start_ at 2, whole units end at even offsets; in a five-byte input the last byte ends
    // at 5, and (5 - 2) % 2 gives width 1.
    return (offset - start_) % 2 == 1 ? 1 : 2;  // the odd byte at the end
  }
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000 && c != base::kRuneError) return 3;
  if (c != base::kRuneError) return 4;
  // U+FFFD stands for one invalid byte unless its own encoding is there.
  if (offset - base_ >= 3) {
    const auto* at = reinterpret_cast<const unsigned char*>(data_ + (offset - base_) - 3);
    if (at[0] == 0xEF && at[1] == 0xBF && at[2] == 0xBD) return 3;
  }
  return 1;
}

}  // namespace vela::velaparser::internal
