#pragma once
// Cuts the items out of a streamed reply of the form {"items": [{...}, ...]}
// as its chunks arrive, so each item can be handed on once it is complete.
//
//   StreamScanner scanner;
//   for (chunk : chunks) for (std::string& item : TRY(scanner.Feed(chunk))) Use(item);
//
// Several chunks can be taken in one pass without copying the items out:
//
//   for (chunk : waiting) scanner.Append(chunk);
//   std::vector<std::string_view> items;
//   TRY(scanner.Scan(&items));  // views into the scanner, valid until the next Append
//
// Scanning is linear: every byte is looked at once, and the scan resumes
// where the last pass stopped. Items are the top-level objects inside the
// array, found by counting braces (as FirstFullJsonElement does); every
// complete item of a pass comes out of that pass. Until the array's start
// marker has come, nothing is scanned.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vantic::shaper {

// An item grew past the scanner's limit.
inline const base::Error& ErrStreamItemTooLarge = base::Error::Sentinel("stream item too large");

// A model's single item is far below this; a reply that never closes its
// object must not make us buffer without end.
inline constexpr size_t kMaxStreamItemBytes = 4 << 20;

class StreamScanner {
 public:
  explicit StreamScanner(size_t max_item_bytes = kMaxStreamItemBytes)
      : max_item_bytes_(max_item_bytes) {}

  // Adds a chunk to be looked at by the next Scan. Drops the text of the
  // items the last Scan handed out, so their views end here.
  void Append(std::string_view chunk);
  // Looks at what was appended since the last pass and adds the items it
  // completed to *items, in order, as views into the scanner's buffer that
  // stay valid until the next Append or Feed. Fails once an unfinished item
  // (or the text before the marker) holds more than the limit; the scanner
  // is then spent.
  base::Result<void> Scan(std::vector<std::string_view>* items);

  // Append and Scan of one chunk, the items copied out.
  base::Result<std::vector<std::string>> Feed(std::string_view chunk);

  // Bytes held for the item in progress (or the text before the marker),
  // not counting items already handed out.
  size_t Buffered() const { return buffer_.size() - consumed_; }
  // Whether the item array's start marker has come.
  bool Started() const { return started_; }

 private:
  size_t max_item_bytes_;
  // Text not yet dropped: buffer_[0, consumed_) belongs to items handed out
  // by the last Scan (dropped by the next Append); the rest is the text
  // before the marker or the item in progress, and what was appended since.
  std::string buffer_;
  size_t consumed_ = 0;
  size_t scanned_ = 0;    // bytes of buffer_ already looked at
  int depth_ = 0;         // brace depth at scanned_
  bool started_ = false;  // the array's start marker has come
};

}  // namespace vantic::shaper
