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
#include <cstdint>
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
  explicit MsgWriter(std::string& out) : out_(out) {}
  void Nil();
  void Bool(bool value);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void Str(std::string_view value);
  void Bin(std::string_view value);
  void ArrayHeader(uint32_t count);
  void MapHeader(uint32_t count);
  std::string& Out() { return out_; }

 private:
  void Byte(uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void BigEndian(uint64_t value, int bytes);
  std::string& out_;
};

enum class MsgType { kNil, kBool, kInt, kFloat, kStr, kBin, kArray, kMap, kExt };

// Reads MessagePack items from a source, counting the bytes of the current
// item against its budget.
class MsgReader {
 public:
  MsgReader(ByteSource& source, size_t max_item_bytes)
      : source_(source), max_item_bytes_(max_item_bytes) {}

  // Starts a new item: resets the byte budget. ErrObjStreamEnd when the
  // source ended before the item's first byte.
  Result<void> BeginItem();
  Result<MsgType> Peek();
  // Consumes a nil when one is next.
  Result<bool> TryNil();
  Result<bool> ReadBool();
  Result<int64_t> ReadInt();
  Result<uint64_t> ReadUint();
  Result<double> ReadDouble();
  // A string or binary item.
  Result<std::string> ReadStr();
  Result<uint32_t> ReadArrayHeader();
  Result<uint32_t> ReadMapHeader();
  // Reads and drops one item of any kind, nested ones included.
  Result<void> Skip(int depth = 0);
  // Bytes of the current item still allowed.
  size_t BudgetLeft() const { return max_item_bytes_ - used_; }
  // Bytes read from the source and not consumed yet.
  size_t Buffered() const { return buffer_.size() - position_; }
  // A count of elements, each at least one byte, must fit in what is left.
  Result<void> CheckCount(uint64_t count);

 private:
  Result<void> Need(size_t count);
  Result<uint8_t> TakeByte();
  Result<uint64_t> TakeBigEndian(int bytes);
  Result<std::string> TakeBytes(uint64_t count);
  // A number of any MessagePack integer form: sign and magnitude.
  struct Number {
    bool negative = false;
    uint64_t magnitude = 0;
  };
  Result<Number> ReadNumber();

  ByteSource& source_;
  size_t max_item_bytes_;
  size_t used_ = 0;     // bytes of the current item consumed
  std::string buffer_;  // bytes read from the source and not yet consumed
  size_t position_ = 0;
};

// An error of the stream's format: "objstream: " and the detail.
Error ObjStreamError(std::string_view detail);
// The same, also wrapping `kind` (ErrObjStreamTruncated, ErrObjStreamBudget).
Error ObjStreamError(const Error& kind, std::string_view detail);

}  // namespace base
