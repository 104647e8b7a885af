#pragma once
// A CSV writer: fields separated by ",", records ended by a line feed. A
// field is quoted when it holds a comma, a double quote, a carriage return
// or a line feed, or begins with white space; a double quote inside is
// doubled. Output collects in a buffer that goes to the sink whenever it
// grows past the chunk size, and on Flush.
//
//   std::string out;
//   tabrook::CsvWriter csv([&out](std::string_view chunk) -> base::Result<void> {
//     out += chunk;
//     return base::Ok();
//   });
//   TRY(csv.Write({"a,b", "c"}));  // "\"a,b\",c\n"
//   TRY(csv.Flush());
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace tabrook {

class CsvWriter {
 public:
  using Sink = std::function<base::Result<void>(std::string_view chunk)>;
  // Large enough that a socket write carries many rows.
  static constexpr size_t kDefaultChunkBytes = 64 << 10;

  explicit CsvWriter(Sink sink, size_t chunk_bytes = kDefaultChunkBytes);

  // One record. A sink error is returned and sticks: later calls return it.
  base::Result<void> Write(std::span<const std::string_view> fields);
  base::Result<void> Write(std::initializer_list<std::string_view> fields);
  // Record building without a list: fields appended in order, then EndRecord.
  void Field(std::string_view field);
  base::Result<void> EndRecord();
  // Hands what is buffered to the sink.
  base::Result<void> Flush();

  // Whether `field` must be quoted.
  static bool NeedsQuotes(std::string_view field);

 private:
  base::Result<void> Drain(bool all);

  Sink sink_;
  size_t chunk_bytes_;
  std::string buffer_;
  bool record_open_ = false;  // a field of the current record was written
  base::Error err_;           // the first sink error
};

}  // namespace tabrook
