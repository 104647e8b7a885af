// WOFF 1.0 writing: each table a zlib stream when that is shorter.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/font/font.h"
#include "vela/lib/font/font_internal.h"

namespace vela::font {
namespace {

constexpr size_t kSfntHeaderSize = 12;
constexpr size_t kSfntRecordSize = 16;
constexpr size_t kWoffHeaderSize = 44;
constexpr size_t kWoffRecordSize = 20;
// A pooled compressor keeps a buffer only up to this size.
constexpr size_t kMaxPooledBuffer = 65536;

// The mask clears the two low bits after adding 3, so 5 gives 8 while 8 stays 8. The 64-bit type
// keeps a length near the 32-bit maximum from wrapping to 0.
uint64_t Round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

std::string TagText(const uint8_t* tag) {
  return std::string(reinterpret_cast<const char*>(tag), 4);
}

// Must pass before anything reads the header or a record. The size test comes first because the
// subtraction would wrap on shorter input. With 3 tables, 60 bytes pass, since 48 / 16 = 3, but 59
// bytes give 2 and fail.
base::Error CheckDirectory(std::span<const uint8_t> data) {
  if (data.size() < kSfntHeaderSize ||
      (data.size() - kSfntHeaderSize) / kSfntRecordSize < ReadU16(data.data() + 4)) {
    return base::Error::New("incomplete SFNT table directory");
  }
  return {};
}

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<WoffCompression>> free;  // guarded by mu
};
Pool& ThePool() {
  // Allocated once and never deleted, so the pool stays usable while other static objects are
  // destroyed at exit.
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

// Owns one zlib deflate state. `open` is set only after deflateInit succeeds, so the destructor
// never ends a stream that was not started. zlib's state points back at its z_stream, so the
// object has to stay at one address, which holding it by pointer ensures.
struct WoffCompression::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) deflateEnd(&z);
  }
};

// Defined here because destroying `writer` needs the complete Stream type above.
WoffCompression::WoffCompression() = default;
WoffCompression::~WoffCompression() = default;

// Compresses one table into `buffer` and returns a view of it, valid only until the next call or
// until the compressor is released. The zlib state is created on first use and merely reset
// afterwards, so `level` has to be set before the first call.
base::Result<std::span<const uint8_t>> WoffCompression::CompressTableMode(
    std::span<const uint8_t> table) {
  buffer.clear();
  if (!writer) {
    writer = std::make_unique<Stream>();
    if (deflateInit(&writer->z, level) != Z_OK) {
      writer.reset();
      return base::Error::New("zlib: cannot start a compressor");
    }
    writer->open = true;
  } else if (deflateReset(&writer->z) != Z_OK) {
    return base::Error::New("zlib: cannot reset the compressor");
  }
  // deflateBound covers the worst case for this stream, so a single deflate call with Z_FINISH can
  // consume everything. The unused tail is cut off below.
  buffer.resize(deflateBound(&writer->z, table.size()));
  writer->z.next_in = const_cast<Bytef*>(table.data());
  writer->z.avail_in = static_cast<uInt>(table.size());
  writer->z.next_out = buffer.data();
  writer->z.avail_out = static_cast<uInt>(buffer.size());
  if (deflate(&writer->z, Z_FINISH) != Z_STREAM_END) {
    return base::Error::New("zlib: compression did not finish");
  }
  buffer.resize(buffer.size() - writer->z.avail_out);
  return std::span<const uint8_t>(buffer);
}

std::unique_ptr<WoffCompression> AcquireWoffCompression() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  // The pool has no upper limit and never waits: when it is empty the caller gets a new
  // compressor.
  if (pool.free.empty()) return std::make_unique<WoffCompression>();
  auto out = std::move(pool.free.back());
  pool.free.pop_back();
  return out;
}

void ReleaseWoffCompression(std::unique_ptr<WoffCompression> compression) {
  if (!compression) return;
  if (compression->buffer.capacity() > kMaxPooledBuffer) {
    // Assigning a fresh vector gives the memory back, whereas clear() would keep the capacity.
    compression->buffer = std::vector<uint8_t>();
  } else {
    // Growing to full capacity with zeros overwrites whatever earlier tables left there; clear()
    // then keeps the allocation for the next user.
    compression->buffer.assign(compression->buffer.capacity(), 0);
    compression->buffer.clear();
  }
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  pool.free.push_back(std::move(compression));
}

// Validates and sorts the tables, computes the checksum adjustment, then compresses table by
// table. A null `compressor` means one is borrowed from the pool.
base::Result<std::vector<uint8_t>> Sfnt2Woff(std::span<const uint8_t> sfnt,
                                             WoffCompression* compressor) {
  if (base::Error err = CheckDirectory(sfnt)) return err;
  uint16_t count = ReadU16(sfnt.data() + 4);
  struct Record {
    const uint8_t* tag;
    uint32_t check_sum, offset, length;
  };
  std::vector<Record> records;
  records.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* r = sfnt.data() + kSfntHeaderSize + kSfntRecordSize * i;
    Record record{r, ReadU32(r + 4), ReadU32(r + 8), ReadU32(r + 12)};
    bool head = std::memcmp(record.tag, "head", 4) == 0;
    // The padded length must fit, because the checksum below reads whole 4-byte words: a 10-byte
    // table at offset 100 needs 112 bytes of input. `head` needs 12 bytes since its bytes 4 to 11
    // are read or replaced later.
    if (uint64_t(record.offset) + Round4(record.length) > sfnt.size() ||
        (head && record.length < 12)) {
      return base::Error::New(
          base::Sprintf("invalid SFNT table %s", base::Quote(TagText(record.tag))));
    }
    records.push_back(record);
  }
  // Tags compare as raw bytes, so "OS/2" sorts before "cmap". Stability keeps records with equal
  // tags in their input order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return std::memcmp(a.tag, b.tag, 4) < 0;
  });

  // Checksums, and the checksum adjustment of the same tables laid out in
  // sorted order directly after their directory.
  uint32_t sum = ReadU32(sfnt.data()) + ReadU32(sfnt.data() + 4) + ReadU32(sfnt.data() + 8);
  uint64_t total_sfnt = kSfntHeaderSize + kSfntRecordSize * uint64_t(count);
  uint32_t layout_offset = uint32_t(kSfntHeaderSize + kSfntRecordSize * count);
  for (const Record& r : records) {
    // The stored checksum of `head` is by definition taken with its adjustment field as zero, so
    // summing its bytes as they stand would not match.
    if (std::memcmp(r.tag, "head", 4) != 0) {
      uint32_t actual = GenerateChecksum(sfnt.subspan(r.offset, Round4(r.length)));
      if (actual != r.check_sum) {
        return base::Error::New(base::Sprintf("checksum error in table: %v", TagText(r.tag)));
      }
    }
    total_sfnt += Round4(r.length);
    // `check_sum` counts twice: once as a field of the directory record and once as the sum of the
    // table's own words. Unsigned wraparound is intended.
    sum += ReadU32(r.tag) + r.check_sum + layout_offset + r.length + r.check_sum;
    layout_offset += uint32_t(Round4(r.length));
  }
  uint32_t adjustment = 0xB1B0AFBA - sum;

  std::unique_ptr<WoffCompression> pooled;
  // Hands the borrowed compressor back on every return, including a failed compression. Declared
  // after `pooled`, it is destroyed first, while that pointer still exists.
  struct Release {
    std::unique_ptr<WoffCompression>* pooled;
    ~Release() { ReleaseWoffCompression(std::move(*pooled)); }
  } release{&pooled};

  std::vector<uint8_t> directory, data;
  // These values stay in the header when the font has no `head` table.
  uint16_t major = 0, minor = 1;
  uint32_t offset = uint32_t(kWoffHeaderSize + kWoffRecordSize * count);
  std::vector<uint8_t> head_copy;
  for (const Record& r : records) {
    std::span<const uint8_t> table = sfnt.subspan(r.offset, r.length);
    if (std::memcmp(r.tag, "head", 4) == 0) {
      major = ReadU16(table.data() + 4);
      minor = ReadU16(table.data() + 6);
      // The input is read-only, so the adjustment goes into a copy. The copy lives outside this
      // block because `table` views it until the end of the iteration.
      head_copy.assign(table.begin(), table.end());
      head_copy[8] = uint8_t(adjustment >> 24);
      head_copy[9] = uint8_t(adjustment >> 16);
      head_copy[10] = uint8_t(adjustment >> 8);
      head_copy[11] = uint8_t(adjustment);
      table = head_copy;
    }
    if (compressor == nullptr) {
      pooled = AcquireWoffCompression();
      compressor = pooled.get();
    }
    std::span<const uint8_t> compressed = TRY(compressor->CompressTableMode(table));
    // Equal sizes keep the raw bytes, because a WOFF reader takes equal stored and original
    // lengths to mean uncompressed. An empty table is therefore stored raw too.
    std::span<const uint8_t> stored = compressed.size() < table.size() ? compressed : table;
    directory.insert(directory.end(), r.tag, r.tag + 4);
    PutU32(directory, offset);
    PutU32(directory, uint32_t(stored.size()));
    PutU32(directory, r.length);
    PutU32(directory, r.check_sum);
    data.insert(data.end(), stored.begin(), stored.end());
    data.resize(Round4(data.size()), 0);
    // Moves in step with the padded `data`, while the directory records the unpadded size. With 10
    // tables the first starts at 44 + 200 = 244, and a stored size of 13 puts the next at 260.
    offset += uint32_t(Round4(stored.size()));
  }

  std::vector<uint8_t> out;
  out.reserve(kWoffHeaderSize + directory.size() + data.size());
  PutU32(out, 0x774F4646);  // "wOFF"
  out.insert(out.end(), sfnt.begin(), sfnt.begin() + 4);
  PutU32(out, uint32_t(kWoffHeaderSize + kWoffRecordSize * count + data.size()));
  PutU16(out, count);
  PutU16(out, 0);
  PutU32(out, uint32_t(total_sfnt));
  PutU16(out, major);
  PutU16(out, minor);
  // These 20 bytes complete the 44-byte header after the 24 written above.
  for (int i = 0; i < 5; ++i) PutU32(out, 0);  // no metadata, no private block
  out.insert(out.end(), directory.begin(), directory.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

base::Result<std::vector<uint8_t>> SubsetWOFF(std::span<const uint8_t> data,
                                              std::string_view characters) {
  if (base::Error err = CheckDirectory(data)) return err;
  bool truetype = (data[0] == 0 && data[1] == 1 && data[2] == 0 && data[3] == 0) ||
                  std::memcmp(data.data(), "true", 4) == 0;
  // Other signatures, such as "OTTO", are refused before any cutting, and the error quotes the
  // four bytes found.
  if (!truetype) {
    return base::Error::New(
        base::Sprintf("unsupported outline format %s", base::Quote(TagText(data.data()))));
  }
  // The cut reads its own copy; the caller's bytes are never changed.
  std::vector<uint8_t> copy(data.begin(), data.end());
  std::optional<std::vector<uint8_t>> cut = CutFont(copy, characters);
  if (!cut)
    return base::Error::New("font does not contain the tables needed for a TrueType subset");
  return Sfnt2Woff(*cut, nullptr);
}

base::Result<std::vector<uint8_t>> FullWOFF(std::span<const uint8_t> data) {
  if (base::Error err = CheckDirectory(data)) return err;
  // A local compressor keeps the slower level out of the pool, where later borrowers would inherit
  // it.
  WoffCompression best;
  best.level = Z_BEST_COMPRESSION;
  return Sfnt2Woff(data, &best);
}

}  // namespace vela::font
