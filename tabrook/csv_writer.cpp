/*
 * Builds CSV records in a buffer and hands them to the sink in chunks, keeping the first sink
 * error for later calls.
 */
#include "tabrook/csv_writer.h"

#include "base/text/utf8.h"

namespace tabrook {

CsvWriter::CsvWriter(Sink sink, size_t chunk_bytes)
    : sink_(std::move(sink)), chunk_bytes_(chunk_bytes == 0 ? 1 : chunk_bytes) {
  buffer_.reserve(chunk_bytes_ + 256);
}

bool CsvWriter::NeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  // Reached only when no character forced quotes. The first rune is decoded whole, so white space
  // outside ASCII counts too.
  base::DecodedRune first = base::DecodeRune(field);
  return first.valid && base::IsWhiteSpace(first.rune);
}

void CsvWriter::Field(std::string_view field) {
  if (record_open_) buffer_ += ',';
  record_open_ = true;
  if (!NeedsQuotes(field)) {
    buffer_ += field;
    return;
  }
  buffer_ += '"';
  for (char c : field) {
    if (c == '"') buffer_ += '"';
    buffer_ += c;
  }
  buffer_ += '"';
}

base::Result<void> CsvWriter::EndRecord() {
  buffer_ += '\n';
  record_open_ = false;
  if (buffer_.size() >= chunk_bytes_) return Drain(false);
  // Field cannot report an error, so an earlier sink failure is repeated here even while the
  // buffer is still small.
  return err_ ? base::Result<void>(err_) : base::Ok();
}

base::Result<void> CsvWriter::Write(std::span<const std::string_view> fields) {
  for (std::string_view field : fields) Field(field);
  return EndRecord();
}

base::Result<void> CsvWriter::Write(std::initializer_list<std::string_view> fields) {
  return Write(std::span<const std::string_view>(fields.begin(), fields.size()));
}

base::Result<void> CsvWriter::Flush() { return Drain(true); }

base::Result<void> CsvWriter::Drain(bool all) {
  if (err_) return err_;
  if (buffer_.empty() || (!all && buffer_.size() < chunk_bytes_)) return base::Ok();
  base::Result<void> sent = sink_(buffer_);
  // Cleared on failure too: the chunk is not offered again, and the kept error stops later drains
  // before they reach the sink.
  buffer_.clear();
  if (!sent.ok()) {
    err_ = sent.error();
    return err_;
  }
  return base::Ok();
}

}  // namespace tabrook
