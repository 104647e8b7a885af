#include "vantic/shaper/core/stream_scanner.h"

#include "base/format/format.h"

namespace vantic::shaper {

namespace {

constexpr std::string_view kStartMarker = "\"items\": [";

}  // namespace

base::Result<std::vector<std::string>> StreamScanner::Feed(std::string_view chunk) {
  std::vector<std::string> items;
  buffer_.append(chunk);
  if (!started_) {
    // Only the last marker-length bytes before this chunk can hold a marker
    // split across chunks, so the search starts there.
    size_t from = scanned_ >= kStartMarker.size() ? scanned_ - kStartMarker.size() + 1 : 0;
    size_t at = buffer_.find(kStartMarker, from);
    if (at == std::string::npos) {
      scanned_ = buffer_.size();
      if (buffer_.size() > max_item_bytes_) {
        return base::Errorf("%w: no item array in %d bytes", ErrStreamItemTooLarge, buffer_.size());
      }
      return items;
    }
    buffer_.erase(0, at + kStartMarker.size());
    started_ = true;
    scanned_ = 0;
    depth_ = 0;
  }
  size_t item_start = 0;
  for (; scanned_ < buffer_.size(); ++scanned_) {
    char c = buffer_[scanned_];
    if (c == '{') {
      if (depth_ == 0) item_start = scanned_;
      ++depth_;
    } else if (c == '}' && depth_ > 0) {
      if (--depth_ == 0) {
        items.push_back(buffer_.substr(item_start, scanned_ + 1 - item_start));
      }
    }
  }
  // Keep only the item in progress; separators and a stray '}' fall away.
  if (depth_ > 0) {
    // item_start is 0 when the item began in an earlier chunk.
    buffer_.erase(0, item_start);
    scanned_ = buffer_.size();
  } else {
    buffer_.clear();
    scanned_ = 0;
  }
  if (buffer_.size() > max_item_bytes_) {
    return base::Errorf("%w: %d bytes without its end", ErrStreamItemTooLarge, buffer_.size());
  }
  return items;
}

}  // namespace vantic::shaper
