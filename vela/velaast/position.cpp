#include "vela/velaast/position.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/utf8.h"

namespace vela::velaast {

std::string Position::String() const {
  return std::to_string(line + 1) + ":" + std::to_string(column + 1);
}

std::string Position::Debug() const {
  return std::to_string(line) + ":" + std::to_string(column) + ":" + std::to_string(byte);
}

namespace {

base::Result<int64_t> ParseInt64(std::string_view field) {
  int64_t value = 0;
  const char* first = field.data();
  const char* last = field.data() + field.size();
  if (!field.empty() && field[0] == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range ||
      (ec == std::errc() && (value > kMaxPositionValue || value < -kMaxPositionValue))) {
    return base::Errorf("integer %s out of range", base::Quote(field));
  }
  if (field.empty() || ec != std::errc() || ptr != last || first == last) {
    return base::Errorf("invalid integer %s", base::Quote(field));
  }
  return value;
}

base::Result<void> ReadFields(Position& position, std::string_view text) {
  std::vector<std::string_view> fields = base::Split(text, ':');
  if (fields.size() != 3) return base::Error::New("expected three fields");
  position.line = TRY(ParseInt64(fields[0]));
  position.column = TRY(ParseInt64(fields[1]));
  position.byte = TRY(ParseInt64(fields[2]));
  return base::Ok();
}

}  // namespace

base::Result<void> Position::UnmarshalText(std::string_view text) {
  base::Result<void> read = ReadFields(*this, text);
  if (!read.ok())
    return base::Errorf("failed to unmarshal Position from %s: %w", base::Quote(text),
                        read.error());
  return base::Ok();
}

void Position::ThrowSubtractNewline() {
  throw std::logic_error("velaast: cannot subtract newline from Position");
}

namespace {

// `at` moved by `step` (Advance or Subtract) over each character of `utf8`.
Position Walk(Position at, std::string_view utf8, Units units,
              Position (Position::*step)(char32_t, Units) const) {
  while (!utf8.empty()) {
    base::DecodedRune decoded = base::DecodeRune(utf8);
    at = (at.*step)(decoded.rune, units);
    utf8.remove_prefix(decoded.width);
  }
  return at;
}

}  // namespace

Position Position::AdvanceString(std::string_view utf8, Units units) const {
  return Walk(*this, utf8, units, &Position::Advance);
}

Position Position::SubtractString(std::string_view utf8, Units units) const {
  return Walk(*this, utf8, units, &Position::Subtract);
}

bool Position::Before(const Position& other) const {
  if (byte != other.byte && byte != -1 && other.byte != -1) return byte < other.byte;
  if (line != other.line) return line < other.line;
  return column < other.column;
}

namespace {

// The texts of source paths: slots in chunks that are made on demand and
// never moved or freed, so a handle finds its text without a lock. A slot's
// text is written under `mu` before its first handle exists and cleared
// under `mu` after its last handle is gone. Chunks double in size (256
// slots, then 512, ...), so a process with a few paths keeps a few
// kilobytes.
struct PathSlot {
  std::atomic<int64_t> references{0};
  std::string text;
};

constexpr int kFirstChunkBits = 8;
constexpr int kChunks = 17;  // 2^8 + ... + 2^24 slots, more than kMaxSourcePaths
static_assert((uint64_t{1} << (kFirstChunkBits + kChunks)) - (uint64_t{1} << kFirstChunkBits) >
              SourcePath::kMaxSourcePaths);

struct PathTable {
  std::atomic<PathSlot*> chunks[kChunks] = {};
  std::mutex mu;
  std::vector<uint32_t> free;  // guarded by mu
  uint32_t next = 1;           // guarded by mu; slot 0 stands for the empty path
};

// Never destroyed: paths may be released by threads still running at exit.
PathTable& Paths() {
  static PathTable* table = new PathTable();
  return *table;
}

// Slot `index` (from 1) is number index - 1 + 2^8 counted from the start
// of a first chunk of 2^8 slots: its highest bit names the chunk.
struct SlotPlace {
  int chunk;
  uint32_t offset;
};
SlotPlace PlaceOf(uint32_t index) {
  uint32_t n = index - 1 + (uint32_t{1} << kFirstChunkBits);
  int bit = std::bit_width(n) - 1;
  return {bit - kFirstChunkBits, n - (uint32_t{1} << bit)};
}

PathSlot& Slot(uint32_t index) {
  SlotPlace place = PlaceOf(index);
  return Paths().chunks[place.chunk].load(std::memory_order_acquire)[place.offset];
}

}  // namespace

SourcePath::SourcePath(std::string_view text) {
  if (text.empty()) return;
  PathTable& table = Paths();
  std::lock_guard lock(table.mu);
  uint32_t index;
  if (!table.free.empty()) {
    index = table.free.back();
    table.free.pop_back();
  } else {
    if (table.next > kMaxSourcePaths) throw std::bad_alloc();
    index = table.next++;
    SlotPlace place = PlaceOf(index);
    std::atomic<PathSlot*>& chunk = table.chunks[place.chunk];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new PathSlot[size_t{1} << (kFirstChunkBits + place.chunk)],
                  std::memory_order_release);
    }
  }
  PathSlot& slot = Slot(index);
  slot.text.assign(text);
  slot.references.store(1, std::memory_order_relaxed);
  bits_ = index << 1;
}

std::string_view SourcePath::Text(uint32_t index) { return Slot(index).text; }

void SourcePath::RetainSlot(uint32_t index) {
  Slot(index).references.fetch_add(1, std::memory_order_relaxed);
}

void SourcePath::ReleaseSlot(uint32_t index) {
  PathSlot& slot = Slot(index);
  if (slot.references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  PathTable& table = Paths();
  std::lock_guard lock(table.mu);
  std::string().swap(slot.text);
  table.free.push_back(index);
}

std::string Range::String() const {
  if (path.empty()) return start.String();
  return path.str() + ":" + start.String();
}

std::string Range::MarshalText() const {
  return path.str() + "," + start.MarshalText() + "-" + end.MarshalText();
}

namespace {

base::Result<void> ReadRange(Range& range, std::string_view text) {
  size_t dash = text.rfind('-');
  if (dash == std::string_view::npos) return base::Error::New("missing End field");
  size_t comma = text.substr(0, dash).rfind(',');
  if (comma == std::string_view::npos) return base::Error::New("missing Start field");
  range.path = std::string(text.substr(0, comma));
  TRY(range.start.UnmarshalText(text.substr(comma + 1, dash - comma - 1)));
  TRY(range.end.UnmarshalText(text.substr(dash + 1)));
  return base::Ok();
}

}  // namespace

base::Result<void> Range::UnmarshalText(std::string_view text) {
  base::Result<void> read = ReadRange(*this, text);
  if (!read.ok())
    return base::Errorf("failed to unmarshal Range from %s: %w", base::Quote(text), read.error());
  return base::Ok();
}

}  // namespace vela::velaast
