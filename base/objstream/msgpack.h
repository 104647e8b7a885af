#pragma once
// MessagePack items, written to a string and read from a byte source. The
// object stream (objstream.h) is built on these; nothing here knows records.
//
//   std::string out;
//   MsgWriter writer(out);
//   writer.ArrayHeader(2);
//   writer.Uint(1);
//   writer.Str("x");
//
//   SpanSource source(out);
//   MsgReader reader(source, kObjMaxMessageBytes);
//   uint32_t count = TRY(reader.ReadArrayHeader());
//
// Every error of the reader begins with "objstream: " (kObjStreamErrorPrefix)
// and wraps ErrObjStream; a source that ends before an item begins gives
// ErrObjStreamEnd instead.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Every decoding error's text begins with this prefix.
inline constexpr std::string_view kObjStreamErrorPrefix = "objstream: ";
inline const Error& ErrObjStream = Error::Sentinel("objstream");
// The source ended cleanly between two items.
inline const Error& ErrObjStreamEnd = Error::Sentinel("objstream: end of stream");
// Wrapped (with ErrObjStream) when the source ended inside an item: more
// bytes would have been needed.
inline const Error& ErrObjStreamTruncated = Error::Sentinel("objstream: truncated item");

// One item (a type description or a value) may not take more bytes than
// this: a peer cannot make us buffer or allocate more for one message. A
// hello answer for a machine of 65536 states stays far below it.
inline constexpr size_t kObjMaxMessageBytes = 16u << 20;
// Nesting deeper than this is refused: decoding recurses once per level.
inline constexpr int kObjMaxDepth = 64;

// Where a reader pulls bytes from. Read answers 0 at the end of the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<size_t> Read(char* data, size_t size) = 0;
  // Read for the first bytes of an item, where the stream may rest between
  // messages; Read serves the rest of an item. A source that bounds how
  // long an item may stall tells the two apart.
  virtual Result<size_t> ReadIdle(char* data, size_t size) { return Read(data, size); }
};

// Where a writer streams bytes to, piece by piece.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> Write(std::string_view bytes) = 0;
};

// A source over bytes kept alive by the caller.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> Read(char* data, size_t size) override;

 private:
  std::string_view bytes_;  // the caller keeps the bytes alive
};

class MsgWriter {
 public:
  // Every call leaves `out` holding exactly the bytes written so far.
  explicit MsgWriter(std::string& out) : out_(out) {}
  // A buffered writer grows `out` ahead of the bytes, in large steps, and
  // writes them in place: `out` holds exactly the bytes written (after those
  // it held) only once Flush is called or the writer goes. Meanwhile Size
  // and Bytes tell what was written.
  struct Buffered {};
  MsgWriter(std::string& out, Buffered)
      : out_(out),
        buffered_(true),
        start_(out.size()),
        used_(out.size()),
        data_(out.data()),
        room_(out.size()) {}
  ~MsgWriter() { Flush(); }
  MsgWriter(const MsgWriter&) = delete;
  MsgWriter& operator=(const MsgWriter&) = delete;

  void Nil() { Put1(0xc0); }
  void Bool(bool value) { Put1(value ? 0xc3 : 0xc2); }
  [[gnu::always_inline]] void Int(int64_t value) {
    if (value >= 0 && value < 128) return Put1(static_cast<uint8_t>(value));
    Commit(PutInt(Room(9), value));
  }
  [[gnu::always_inline]] void Uint(uint64_t value) {
    if (value < 128) return Put1(static_cast<uint8_t>(value));
    Commit(PutUint(Room(9), value));
  }
  // Numbers one after another, as Uint and Int write them.
  void Uints(const uint64_t* values, size_t count);
  void Ints(const int64_t* values, size_t count);
  void Double(double value);
  void Str(std::string_view value) {
    if (buffered_) {
      char* at = Room(5 + value.size());
      size_t header = PutStrHeader(at, value.size());
      if (!value.empty()) std::memcpy(at + header, value.data(), value.size());
      used_ += header + value.size();
      return;
    }
    Commit(PutStrHeader(scratch_, value.size()));
    out_.append(value);
  }
  void Bin(std::string_view value);
  void ArrayHeader(uint32_t count) {
    if (count < 16) return Put1(static_cast<uint8_t>(0x90 | count));
    Commit(PutLongHeader(Room(5), count, 0xdc));
  }
  void MapHeader(uint32_t count) {
    if (count < 16) return Put1(static_cast<uint8_t>(0x80 | count));
    Commit(PutLongHeader(Room(5), count, 0xde));
  }

  // Bytes written through this writer and before it, in `out`.
  size_t Size() const { return buffered_ ? used_ : out_.size(); }
  // What `out` holds so far (a buffered writer's bytes without its room).
  std::string_view Bytes() const {
    return buffered_ ? std::string_view(data_, used_) : std::string_view(out_);
  }
  // Drops the bytes past `size`.
  void Truncate(size_t size) {
    if (buffered_) {
      used_ = std::min(used_, size);
      start_ = std::min(start_, used_);
    } else if (size < out_.size()) {
      out_.resize(size);
    }
  }
  // Makes `out` hold exactly the bytes written (a buffered writer trims its
  // room; writing on grows it again).
  void Flush() {
    if (buffered_ && out_.size() != used_) {
      out_.resize(used_);
      data_ = out_.data();
      room_ = used_;
    }
  }

 private:
  // A list of integers of one signedness (Uints, Ints).
  template <typename T>
  void Run(const T* values, size_t count);
  // Room for `count` bytes: in `out` for a buffered writer, else scratch
  // that Commit appends.
  [[gnu::always_inline]] char* Room(size_t count) {
    if (!buffered_) return scratch_;
    if (room_ - used_ < count) Grow(count);
    return data_ + used_;
  }
  [[gnu::always_inline]] void Commit(size_t count) {
    if (buffered_) {
      used_ += count;
    } else {
      out_.append(scratch_, count);
    }
  }
  [[gnu::always_inline]] void Put1(uint8_t byte) {
    if (buffered_) {
      if (room_ == used_) Grow(1);
      data_[used_++] = static_cast<char>(byte);
    } else {
      out_.push_back(static_cast<char>(byte));
    }
  }
  void Grow(size_t count);
  static size_t PutBigEndian(char* at, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      at[i] = static_cast<char>(value & 0xff);
      value >>= 8;
    }
    return static_cast<size_t>(bytes);
  }
  // The shortest form of `value`, at `at`; the bytes written.
  static size_t PutUint(char* at, uint64_t value) {
    if (value < 128) {
      at[0] = static_cast<char>(value);
      return 1;
    }
    if (value <= 0xff) {
      at[0] = static_cast<char>(0xcc);
      at[1] = static_cast<char>(value);
      return 2;
    }
    if (value <= 0xffff) {
      at[0] = static_cast<char>(0xcd);
      at[1] = static_cast<char>(value >> 8);
      at[2] = static_cast<char>(value);
      return 3;
    }
    bool wide = value > 0xffffffffu;
    at[0] = static_cast<char>(wide ? 0xcf : 0xce);
    return 1 + PutBigEndian(at + 1, value, wide ? 8 : 4);
  }
  static size_t PutInt(char* at, int64_t value) {
    if (value >= 0) return PutUint(at, static_cast<uint64_t>(value));
    if (value >= -32) {
      at[0] = static_cast<char>(value);
      return 1;
    }
    int bytes = value >= INT8_MIN ? 1 : value >= INT16_MIN ? 2 : value >= INT32_MIN ? 4 : 8;
    at[0] = static_cast<char>(bytes == 1 ? 0xd0 : bytes == 2 ? 0xd1 : bytes == 4 ? 0xd2 : 0xd3);
    return 1 + PutBigEndian(at + 1, static_cast<uint64_t>(value), bytes);
  }
  static size_t PutStrHeader(char* at, size_t size) {
    if (size < 32) {
      at[0] = static_cast<char>(0xa0 | size);
      return 1;
    }
    if (size <= 0xff) {
      at[0] = static_cast<char>(0xd9);
      return 1 + PutBigEndian(at + 1, size, 1);
    }
    at[0] = static_cast<char>(size <= 0xffff ? 0xda : 0xdb);
    return 1 + PutBigEndian(at + 1, size, size <= 0xffff ? 2 : 4);
  }
  // The 16- or 32-bit count form (`form16`, and the one after it).
  static size_t PutLongHeader(char* at, uint32_t count, uint8_t form16) {
    bool wide = count > 0xffff;
    at[0] = static_cast<char>(wide ? form16 + 1 : form16);
    return 1 + PutBigEndian(at + 1, count, wide ? 4 : 2);
  }

  std::string& out_;
  bool buffered_ = false;
  size_t start_ = 0;       // buffered: bytes `out` held before
  size_t used_ = 0;        // buffered: bytes of `out` written
  char* data_ = nullptr;   // buffered: out_.data()
  size_t room_ = 0;        // buffered: out_.size()
  char scratch_[16] = {};  // not buffered: one number or header
};

enum class MsgType { kNil, kBool, kInt, kFloat, kStr, kBin, kArray, kMap, kExt };

// The bytes a reader holds buffered that the current item's budget still
// allows, read with one pointer compare per item: a decoder reading many
// small items in a row takes a cursor from the reader (MsgReader::Cursor),
// reads on it, and hands it back (MsgReader::Advance). A Take that does not
// find its item whole, in a form it reads, consumes nothing and returns
// false; the reader's own calls then read that item or say what is wrong
// with it. Cursors over a reader's bytes are valid until it reads again.
struct MsgCursor {
  const uint8_t* at = nullptr;
  const uint8_t* end = nullptr;

  size_t Left() const { return static_cast<size_t>(end - at); }

  [[gnu::always_inline]] bool TakeNil() {
    if (at == end || *at != 0xc0) return false;
    ++at;
    return true;
  }
  [[gnu::always_inline]] bool TakeBool(bool& out) {
    if (at == end || (*at != 0xc2 && *at != 0xc3)) return false;
    out = *at++ == 0xc3;
    return true;
  }
  // An unsigned integer in a plain form (fixint, uint 8 to 64).
  [[gnu::always_inline]] bool TakeUint(uint64_t& out) {
    if (at == end) return false;
    uint8_t byte = *at;
    if (byte <= 0x7f) {
      ++at;
      out = byte;
      return true;
    }
    return byte >= 0xcc && byte <= 0xcf && TakeUintForm(byte, out);
  }
  // A signed integer in any form that holds it (a uint 64 above its range
  // is left).
  [[gnu::always_inline]] bool TakeInt(int64_t& out) {
    if (at == end) return false;
    uint8_t byte = *at;
    if (byte <= 0x7f || byte >= 0xe0) {
      ++at;
      out = byte <= 0x7f ? int64_t{byte} : int64_t{byte} - 0x100;
      return true;
    }
    uint64_t value;
    if (byte >= 0xcc && byte <= 0xcf) {
      if (byte == 0xcf && (Left() < 2 || at[1] > 0x7f)) return false;
      if (!TakeUintForm(byte, value)) return false;
      out = static_cast<int64_t>(value);
      return true;
    }
    // int 8 to 64: the same big-endian bytes, sign-extended.
    if (byte < 0xd0 || byte > 0xd3) return false;
    int bits = 8 << (byte - 0xd0);
    if (!TakeUintForm(static_cast<uint8_t>(byte - 0xd0 + 0xcc), value)) return false;
    if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~uint64_t{0} << bits;
    out = static_cast<int64_t>(value);
    return true;
  }
  // A fixstr or str 8 whose bytes are all here: the text, in place.
  [[gnu::always_inline]] bool TakeStr(std::string_view& out) {
    if (at == end) return false;
    uint8_t byte = *at;
    size_t header = 1;
    size_t size;
    if (byte >= 0xa0 && byte <= 0xbf) {
      size = byte & 0x1f;
    } else if (byte == 0xd9 && Left() >= 2) {
      size = at[1];
      header = 2;
    } else {
      return false;
    }
    if (header + size > Left()) return false;
    out = std::string_view(reinterpret_cast<const char*>(at) + header, size);
    at += header + size;
    return true;
  }
  // A fixarray or array 16 header whose elements (a byte each at least)
  // may all be here.
  [[gnu::always_inline]] bool TakeArrayHeader(uint32_t& count) {
    if (at == end) return false;
    uint8_t byte = *at;
    if (byte >= 0x90 && byte <= 0x9f) {
      count = byte & 0x0f;
      if (count + 1 > Left()) return false;
      ++at;
      return true;
    }
    if (byte != 0xdc || Left() < 3) return false;
    count = (uint32_t{at[1]} << 8) | at[2];
    if (size_t{count} + 3 > Left()) return false;
    at += 3;
    return true;
  }
  // A fixmap header whose entries (two bytes each at least) may all be here.
  [[gnu::always_inline]] bool TakeMapHeader(uint32_t& count) {
    if (at == end) return false;
    uint8_t byte = *at;
    if (byte < 0x80 || byte > 0x8f) return false;
    count = byte & 0x0f;
    if (2 * count + 1 > Left()) return false;
    ++at;
    return true;
  }
  // Up to `count` numbers as TakeUint and TakeInt read them, into `out`;
  // how many were read. The caller reads the rest one by one (which also
  // reports what stopped the run).
  size_t TakeUintRun(uint64_t* out, size_t count) {
    size_t done = 0;
    // With room for the longest forms, no bounds checks per number; each
    // form is read in a run of its own (a clock's ticks are mostly alike).
    if (count <= Left() / 9) {
      const uint8_t* p = at;
      while (done < count) {
        uint8_t byte = *p;
        if (byte <= 0x7f) {
          do {
            out[done++] = *p++;
          } while (done < count && *p <= 0x7f);
        } else if (byte == 0xcc) {
          do {
            out[done++] = p[1];
            p += 2;
          } while (done < count && *p == 0xcc);
        } else if (byte == 0xcd) {
          do {
            out[done++] = BigEndian(p + 1, 2);
            p += 3;
          } while (done < count && *p == 0xcd);
        } else if (byte == 0xce) {
          do {
            out[done++] = BigEndian(p + 1, 4);
            p += 5;
          } while (done < count && *p == 0xce);
        } else if (byte == 0xcf) {
          out[done++] = BigEndian(p + 1, 8);
          p += 9;
        } else {
          break;  // left for the caller
        }
      }
      at = p;
    }
    while (done < count && TakeUint(out[done])) ++done;
    return done;
  }
  size_t TakeIntRun(int64_t* out, size_t count) {
    size_t done = 0;
    if (count <= Left()) {
      // Fixints, positive and negative, without a bounds check each.
      const uint8_t* p = at;
      for (; done < count && (*p <= 0x7f || *p >= 0xe0); ++done, ++p) {
        out[done] = *p <= 0x7f ? int64_t{*p} : int64_t{*p} - 0x100;
      }
      at = p;
    }
    while (done < count && TakeInt(out[done])) ++done;
    return done;
  }

  // The 1, 2, 4 or 8 bytes at `at`, most significant first.
  [[gnu::always_inline]] static uint64_t BigEndian(const uint8_t* at, size_t bytes) {
    static_assert(std::endian::native == std::endian::little, "a little-endian host");
    switch (bytes) {
      case 1:
        return at[0];
      case 2: {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return __builtin_bswap16(value);
      }
      case 4: {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return __builtin_bswap32(value);
      }
      default: {
        uint64_t value;
        std::memcpy(&value, at, 8);
        return __builtin_bswap64(value);
      }
    }
  }

 private:
  // The uint 8 to 64 form that `byte` (0xcc to 0xcf) begins, when its bytes
  // are here.
  [[gnu::always_inline]] bool TakeUintForm(uint8_t byte, uint64_t& out) {
    size_t bytes = size_t{1} << (byte - 0xcc);
    if (bytes + 1 > Left()) return false;
    out = BigEndian(at + 1, bytes);
    at += bytes + 1;
    return true;
  }
};

// A walk over items, nested ones included, that stops where the bytes it is
// given end and goes on from there when given the next ones, so that each
// byte is looked at once however the bytes were split: a first request
// that comes in many pieces is found whole in time linear in its size. It
// keeps the reader's limits (the item's byte budget, kObjMaxDepth) and
// gives its errors for the same bytes; MsgReader::Skip is this walk run to
// the end of its source.
//
//   MsgSkip walk(kObjMaxMessageBytes);
//   MsgCursor in{data, data + size};
//   if (TRY(walk.Walk(in))) { /* the item ended at in.at */ }
class MsgSkip {
 public:
  // Walks `values` items one after another at nesting `depth` (0 or more),
  // within an item of `max_item_bytes` of which `used_bytes` went before.
  explicit MsgSkip(size_t max_item_bytes, size_t used_bytes = 0, int depth = 0, uint64_t values = 1)
      : max_item_bytes_(max_item_bytes), used_(used_bytes), depth_(depth) {
    left_[0] = values;
    levels_ = values > 0 ? 1 : 0;
  }

  // Walks on over `in`, the bytes after those walked before: true when the
  // items ended (at in.at), false when they took all of `in` and go on. An
  // error says what is wrong with the bytes; the walk ends with it.
  Result<bool> Walk(MsgCursor& in);
  // Bytes walked so far, by every call.
  size_t Walked() const { return walked_; }

 private:
  // The longest head: a form byte and 8 bytes of a number.
  static constexpr size_t kMaxHead = 9;

  // The head in head_ is whole: takes what it says; true when its item
  // ended with it.
  Result<bool> EndHead();
  // A text, binary or extension of `size` bytes, or a list of `count`
  // items (twice a map's entries), begins; true when it is empty.
  Result<bool> BeginBytes(uint64_t size);
  Result<bool> BeginList(uint64_t count);
  // One item ended; true when it was the walk's last.
  bool EndItem();
  size_t BudgetLeft() const { return max_item_bytes_ - used_; }

  size_t max_item_bytes_;
  size_t used_;  // bytes of the item taken, before the walk and by it
  size_t walked_ = 0;
  int depth_;          // of the walk's own items
  uint64_t rest_ = 0;  // bytes of a text, binary or extension still to pass
  uint8_t head_[kMaxHead];
  uint8_t head_size_ = 0;  // bytes of the head in head_
  uint8_t head_need_ = 0;  // bytes it takes; 0 between items
  // Items left at each open level, the walk's own first: a level opens for
  // a list of items at most kObjMaxDepth deep.
  int levels_ = 0;
  uint64_t left_[kObjMaxDepth + 2];
};

// Sets `out` to `text` (bytes that are not its own) in the room it has: a
// text no longer than the one it holds (a record read over the last, as a
// visited list's item is) is copied without a call into the string's code.
[[gnu::always_inline]] inline void CopyText(std::string& out, std::string_view text) {
  if (text.size() <= out.size()) {
    if (text.size() != out.size()) out.erase(text.size());
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  } else {
    out.clear();
    out.append(text);
  }
}

// Reads MessagePack items from a source, or straight from bytes the caller
// holds, counting the bytes of the current item against its budget.
class MsgReader {
 public:
  MsgReader(ByteSource& source, size_t max_item_bytes)
      : source_(&source), max_item_bytes_(max_item_bytes) {}
  // Reads `bytes` in place, without copying them: the caller keeps them
  // alive and unchanged while the reader is used.
  MsgReader(std::string_view bytes, size_t max_item_bytes)
      : max_item_bytes_(max_item_bytes), view_(bytes) {}

  // Starts a new item: resets the byte budget. ErrObjStreamEnd when the
  // source ended before the item's first byte.
  Result<void> BeginItem();
  Result<MsgType> Peek();
  // The bytes buffered that the current item may still take, to read on
  // and hand back with Advance before the reader reads again.
  [[gnu::always_inline]] MsgCursor Cursor() const {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(view_.data()) + position_;
    return {at, at + std::min(Buffered(), BudgetLeft())};
  }
  // Consumes what `cursor`, taken from Cursor since, has read.
  [[gnu::always_inline]] void Advance(const MsgCursor& cursor) {
    Consume(static_cast<size_t>(cursor.at - Cursor().at));
  }

  // Consumes a nil when one is next.
  [[gnu::always_inline]] Result<bool> TryNil() {
    MsgCursor in = Cursor();
    if (in.at != in.end) {
      if (in.TakeNil()) {
        Consume(1);
        return true;
      }
      if (*in.at != 0xc1) return false;  // 0xc1 is refused by Peek
    }
    return TryNilSlow();
  }
  // The readers below take their most common forms inline, from bytes
  // already buffered (MsgCursor), and the rest out of line.
  [[gnu::always_inline]] Result<bool> ReadBool() {
    MsgCursor in = Cursor();
    bool value;
    if (in.TakeBool(value)) {
      Consume(1);
      return value;
    }
    return ReadBoolSlow();
  }
  [[gnu::always_inline]] Result<int64_t> ReadInt() {
    int64_t value;
    if (TakeInt(value)) return value;
    return ReadIntSlow();
  }
  [[gnu::always_inline]] Result<uint64_t> ReadUint() {
    uint64_t value;
    if (TakeUint(value)) return value;
    return ReadUintSlow();
  }
  // Reads up to `count` unsigned integers into `out` while they are
  // buffered and in their plain forms; returns how many it read. The caller
  // reads the rest one by one (which also reports what stopped the run).
  size_t ReadUintRun(uint64_t* out, size_t count) {
    MsgCursor in = Cursor();
    size_t done = in.TakeUintRun(out, count);
    Advance(in);
    return done;
  }
  // The same for signed integers.
  size_t ReadIntRun(int64_t* out, size_t count) {
    MsgCursor in = Cursor();
    size_t done = in.TakeIntRun(out, count);
    Advance(in);
    return done;
  }
  Result<double> ReadDouble();
  // A string or binary item, into `out` (its room reused).
  [[gnu::always_inline]] Result<void> ReadStrInto(std::string& out) {
    MsgCursor in = Cursor();
    std::string_view text;
    if (in.TakeStr(text)) {
      CopyText(out, text);
      Advance(in);
      return Ok();
    }
    out = TRY(ReadStrSlow());
    return Ok();
  }
  // A string or binary item.
  Result<std::string> ReadStr() {
    MsgCursor in = Cursor();
    std::string_view text;
    if (in.TakeStr(text)) {
      std::string bytes(text);
      Advance(in);
      return bytes;
    }
    return ReadStrSlow();
  }
  [[gnu::always_inline]] Result<uint32_t> ReadArrayHeader() {
    if (Buffered() > 0 && used_ < max_item_bytes_) {
      uint8_t byte = At(0);
      uint32_t count = byte & 0x0f;
      // A count of elements of at least one byte each, within the budget.
      if (byte >= 0x90 && byte <= 0x9f && count + 1 <= BudgetLeft()) {
        Consume(1);
        return count;
      }
      // array 16
      if (byte == 0xdc && Buffered() >= 3) {
        count = (uint32_t{At(1)} << 8) | At(2);
        if (size_t{count} + 3 <= BudgetLeft()) {
          Consume(3);
          return count;
        }
      }
    }
    return ReadArrayHeaderSlow();
  }
  [[gnu::always_inline]] Result<uint32_t> ReadMapHeader() {
    if (Buffered() > 0 && used_ < max_item_bytes_) {
      uint8_t byte = At(0);
      uint32_t count = byte & 0x0f;
      if (byte >= 0x80 && byte <= 0x8f && 2 * count + 1 <= BudgetLeft()) {
        Consume(1);
        return count;
      }
    }
    return ReadMapHeaderSlow();
  }
  // Reads and drops one item of any kind, nested ones included.
  Result<void> Skip(int depth = 0);
  // For a reader of the caller's bytes: the same bytes again, followed by
  // more (the caller's string grew, and may have moved). Reads go on at
  // the same position.
  void Extend(std::string_view bytes) { view_ = bytes; }
  // The bytes buffered past the position, whatever the budget.
  std::string_view Unread() const { return view_.substr(position_); }
  // Consumes `count` buffered bytes that the budget allows, which the
  // caller walked already (MsgSkip).
  void Drop(size_t count) { Consume(count); }
  size_t MaxItemBytes() const { return max_item_bytes_; }
  // Bytes of the current item still allowed.
  size_t BudgetLeft() const { return max_item_bytes_ - used_; }
  // Bytes read from the source and not consumed yet.
  size_t Buffered() const { return view_.size() - position_; }
  // A count of elements, each at least one byte, must fit in what is left.
  Result<void> CheckCount(uint64_t count);

 private:
  uint8_t At(size_t offset) const { return static_cast<uint8_t>(view_[position_ + offset]); }
  // An integer as MsgCursor takes it, from buffered bytes the budget
  // allows; false (nothing consumed) otherwise.
  [[gnu::always_inline]] bool TakeUint(uint64_t& out) {
    MsgCursor in = Cursor();
    if (!in.TakeUint(out)) return false;
    Advance(in);
    return true;
  }
  [[gnu::always_inline]] bool TakeInt(int64_t& out) {
    MsgCursor in = Cursor();
    if (!in.TakeInt(out)) return false;
    Advance(in);
    return true;
  }
  Result<void> Need(size_t count) {
    if (count <= Buffered() && count <= BudgetLeft()) return Ok();
    return Fill(count);
  }
  // Reads from the source until `count` bytes are buffered.
  Result<void> Fill(size_t count);
  // Makes buffer_ hold at least `bytes`, keeping what it holds.
  void Room(size_t bytes);
  // Takes `count` buffered bytes that the budget allows.
  [[gnu::always_inline]] void Consume(size_t count) {
    position_ += count;
    used_ += count;
  }
  Result<uint8_t> TakeByte() {
    TRY(Need(1));
    used_ += 1;
    return static_cast<uint8_t>(view_[position_++]);
  }
  Result<bool> TryNilSlow();
  Result<bool> ReadBoolSlow();
  Result<int64_t> ReadIntSlow();
  Result<uint64_t> ReadUintSlow();
  Result<std::string> ReadStrSlow();
  Result<uint32_t> ReadArrayHeaderSlow();
  Result<uint32_t> ReadMapHeaderSlow();
  Result<uint64_t> TakeBigEndian(int bytes);
  Result<std::string> TakeBytes(uint64_t count);
  // A number of any MessagePack integer form: sign and magnitude.
  struct Number {
    bool negative = false;
    uint64_t magnitude = 0;
  };
  Result<Number> ReadNumber();

  ByteSource* source_ = nullptr;  // none when reading the caller's bytes
  size_t max_item_bytes_;
  size_t used_ = 0;  // bytes of the current item consumed
  // Bytes read from the source (with a source): the first filled_ of it;
  // the rest is room kept for the next reads.
  std::string buffer_;
  size_t filled_ = 0;
  std::string_view view_;  // the bytes being read: buffer_'s filled part, or the caller's
  size_t position_ = 0;    // in view_
};

// An error of the stream's format: "objstream: " and the detail.
Error ObjStreamError(std::string_view detail);
// The same, also wrapping `kind` (ErrObjStreamTruncated, ErrObjStreamBudget).
Error ObjStreamError(const Error& kind, std::string_view detail);

}  // namespace base
