#include "vantic/shaper/core/stream_scanner.h"

#include "base/format/format.h"

namespace vantic::shaper {

namespace {

constexpr std::string_view kStreamScannerStartMarker = "\"items\": [";

}  // namespace

void StreamScanner::Append(std::string_view chunk) {
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    scanned_ -= consumed_;
    consumed_ = 0;
  }
  buffer_.append(chunk);
}

base::Result<void> StreamScanner::Scan(std::vector<std::string_view>* items) {
  if (!started_) {
    // Only the last marker-length bytes before this pass can hold a marker
    // split across chunks, so the search starts there.
    size_t from = scanned_ >= kStreamScannerStartMarker.size()
                      ? scanned_ - kStreamScannerStartMarker.size() + 1
                      : 0;
    size_t at = buffer_.find(kStreamScannerStartMarker, from);
    if (at == std::string::npos) {
      scanned_ = buffer_.size();
      if (buffer_.size() > max_item_bytes_) {
        return base::Errorf("%w: no item array in %d bytes", ErrStreamItemTooLarge, buffer_.size());
      }
      return base::Ok();
    }
    started_ = true;
    scanned_ = at + kStreamScannerStartMarker.size();
    consumed_ = scanned_;
    depth_ = 0;
  }
  // consumed_ is where the item in progress starts, when there is one.
  size_t item_start = consumed_;
  const char* text = buffer_.data();
  const size_t size = buffer_.size();
  size_t at = scanned_;
  int depth = depth_;
  for (; at < size; ++at) {
    char c = text[at];
    if (c == '{') {
      if (depth == 0) item_start = at;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) items->emplace_back(text + item_start, at + 1 - item_start);
    }
  }
  scanned_ = at;
  depth_ = depth;
  // Keep only the item in progress; separators and a stray '}' fall away.
  consumed_ = depth > 0 ? item_start : size;
  if (Buffered() > max_item_bytes_) {
    return base::Errorf("%w: %d bytes without its end", ErrStreamItemTooLarge, Buffered());
  }
  return base::Ok();
}

base::Result<std::vector<std::string>> StreamScanner::Feed(std::string_view chunk) {
  Append(chunk);
  std::vector<std::string_view> views;
  TRY(Scan(&views));
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace vantic::shaper
