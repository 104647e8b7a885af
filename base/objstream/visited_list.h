#pragma once
// Visited lists: a list that a reader visits instead of keeping, for a value
// too long to hold whole. Each element is read into `item` and handed to
// `each` before the next one is read into it. Between elements the item is
// cleared in place (texts and lists keep their room), so the elements after
// the first make little or nothing, and only one element counts against the
// decoded budget at a time. An error from `each` ends the decoding with it.
// A visited list holds nothing to write: it goes out as an empty list.
//
//   struct Log {  // the reader's view of a record whose Lines are long
//     std::string Name;
//     ObjVisitedList<Line> Lines;
//     LARIMO_RECORD(Log, "app.Log", LARIMO_FIELD(Name), LARIMO_FIELD(Lines))
//   };
//   Log log;
//   log.Lines.each = [&](Line& line) -> Result<void> { ...; return Ok(); };
//   TRY(decoder.Decode(log));  // Lines handed out one by one
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/errors/result.h"
#include "base/objstream/objstream.h"

namespace base {

template <typename T>
struct ObjVisitedList {
  std::function<Result<void>(T& item)> each;
  T item{};
  // The decoder's: the fields of `item` the last element set.
  uint64_t set_fields = 0;
};

template <typename V>
Result<void> ObjDecoder::ReadVisitedList(V& list, int depth) {
  uint32_t count = TRY(reader_.ReadArrayHeader());
  objstream_internal::Clear(list);
  if (count > 0 && !list.each) return ObjStreamError("a visited list without a visitor");
  for (uint32_t i = 0; i < count; ++i) {
    // Only one element is held at a time.
    size_t charged = decoded_bytes_;
    TRY(ReadVisited(list, depth + 1));
    TRY(list.each(list.item));
    decoded_bytes_ = charged;
  }
  return Ok();
}

// The next element of a visited list, into its item. A record's fields are
// read over the last element's (reading a field leaves nothing of what it
// held); then only those the last element set and this one did not are
// cleared: for elements alike, none.
template <typename V>
Result<void> ObjDecoder::ReadVisited(V& list, int depth) {
  using namespace objstream_internal;
  using Item = decltype(V::item);
  if constexpr (DescribedRecord<Item>) {
    if (depth > kObjMaxDepth) return ObjStreamError("nesting too deep");
    const std::vector<FlatField>& fields = FlatFields<Item>().fields;
    if (fields.size() > 64) {
      Clear(list.item);
      return ReadRecord(list.item, depth);
    }
    uint64_t set = 0;
    Result<void> read = ReadRecord<Item, true>(list.item, depth, &set);
    if (!read.ok()) {
      list.set_fields |= set;
      return read;
    }
    char* base = reinterpret_cast<char*>(&list.item);
    for (uint64_t stale = list.set_fields & ~set; stale != 0; stale &= stale - 1) {
      ClearField(fields[static_cast<size_t>(std::countr_zero(stale))], base);
    }
    list.set_fields = set;
    return Ok();
  } else {
    return Read(list.item, depth);
  }
}

}  // namespace base
