#include "base/objstream/msgpack.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/format/format.h"

namespace base {

namespace {
// Bytes asked from the source at once.
constexpr size_t kReadChunk = 16 * 1024;
// An empty buffer larger than this is given back between items: one large
// message must not pin its size for the rest of the stream.
constexpr size_t kKeptBufferBytes = 4 * kReadChunk;
}  // namespace

Error ObjStreamError(std::string_view detail) { return Errorf("%w: %s", ErrObjStream, detail); }

Error ObjStreamError(const Error& kind, std::string_view detail) {
  return Error::Wrap(ObjStreamError(detail).Message(), {ErrObjStream, kind});
}

Result<size_t> SpanSource::Read(char* data, size_t size) {
  size_t count = std::min(size, bytes_.size());
  std::memcpy(data, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

// ---- writer ----

namespace {
// Numbers a run writes at once.
constexpr size_t kRunBlock = 512;
}  // namespace

void MsgWriter::Grow(size_t count) {
  // The room doubles what this writer wrote (the string's capacity grows
  // as it does, so copies stay linear); what `out` held before does not
  // count, so that a few bytes appended to a large string cost a few bytes
  // of room. It is zero-filled once, as it would be written anyway.
  size_t wanted = used_ + std::max({count, used_ - start_, size_t{256}});
  out_.resize(wanted);
  data_ = out_.data();
  room_ = out_.size();
}

template <typename T>
void MsgWriter::Run(const T* values, size_t count) {
  if (!buffered_) {
    for (size_t i = 0; i < count; ++i) {
      if constexpr (std::is_signed_v<T>)
        Int(values[i]);
      else
        Uint(values[i]);
    }
    return;
  }
  // In blocks, so that the room asked for stays small for a long list.
  for (size_t done = 0; done < count;) {
    size_t block = std::min(count - done, kRunBlock);
    char* at = Room(9 * block);
    char* start = at;
    for (size_t i = 0; i < block; ++i) {
      if constexpr (std::is_signed_v<T>)
        at += PutInt(at, values[done + i]);
      else
        at += PutUint(at, values[done + i]);
    }
    used_ += static_cast<size_t>(at - start);
    done += block;
  }
}

void MsgWriter::Uints(const uint64_t* values, size_t count) { Run(values, count); }

void MsgWriter::Ints(const int64_t* values, size_t count) { Run(values, count); }

void MsgWriter::Double(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char* at = Room(9);
  at[0] = static_cast<char>(0xcb);
  Commit(1 + PutBigEndian(at + 1, bits, 8));
}

void MsgWriter::Bin(std::string_view value) {
  size_t size = value.size();
  char* at = Room(5);
  size_t header;
  if (size <= 0xff) {
    at[0] = static_cast<char>(0xc4);
    header = 1 + PutBigEndian(at + 1, size, 1);
  } else if (size <= 0xffff) {
    at[0] = static_cast<char>(0xc5);
    header = 1 + PutBigEndian(at + 1, size, 2);
  } else {
    at[0] = static_cast<char>(0xc6);
    header = 1 + PutBigEndian(at + 1, size, 4);
  }
  Commit(header);
  if (buffered_) {
    if (!value.empty()) std::memcpy(Room(size), value.data(), size);
    used_ += size;
  } else {
    out_.append(value);
  }
}

// ---- reader ----

Result<void> MsgReader::Fill(size_t count) {
  if (count > BudgetLeft()) {
    return ObjStreamError(Sprintf("item larger than %d bytes", max_item_bytes_));
  }
  if (source_ == nullptr) {
    if (count <= Buffered()) return Ok();
    return ObjStreamError(ErrObjStreamTruncated, "unexpected end of stream");
  }
  while (filled_ - position_ < count) {
    if (position_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + position_, filled_ - position_);
      filled_ -= position_;
      position_ = 0;
    }
    // The buffer grows with the bytes that came, never by what the item
    // declares: a peer that announces 16 MB and sends 8 bytes makes us hold
    // 8 bytes and a chunk. Doubling keeps a large item's copies linear.
    size_t have = filled_;
    size_t missing = count - have;
    size_t want = std::max(kReadChunk, std::min(missing, have));
    Room(have + want);
    Result<size_t> got = source_->Read(buffer_.data() + have, want);
    if (!got.ok()) {
      view_ = std::string_view(buffer_.data(), filled_);
      return got.error();
    }
    filled_ = have + *got;
    view_ = std::string_view(buffer_.data(), filled_);
    if (*got == 0) return ObjStreamError(ErrObjStreamTruncated, "unexpected end of stream");
  }
  return Ok();
}

void MsgReader::Room(size_t bytes) {
  // Only room never had is zeroed: a read into kept room costs no more
  // than the bytes that came.
  if (buffer_.size() < bytes) buffer_.resize(bytes);
}

Result<void> MsgReader::BeginItem() {
  used_ = 0;
  if (view_.size() > position_) return Ok();
  if (source_ == nullptr) return ErrObjStreamEnd;
  if (buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
  position_ = 0;
  filled_ = 0;
  Room(kReadChunk);
  Result<size_t> got = source_->ReadIdle(buffer_.data(), kReadChunk);
  if (!got.ok()) {
    view_ = std::string_view(buffer_.data(), 0);
    return got.error();
  }
  filled_ = *got;
  view_ = std::string_view(buffer_.data(), filled_);
  if (*got == 0) return ErrObjStreamEnd;
  return Ok();
}

Result<uint64_t> MsgReader::TakeBigEndian(int bytes) {
  TRY(Need(static_cast<size_t>(bytes)));
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = (value << 8) | static_cast<uint8_t>(view_[position_++]);
  }
  used_ += static_cast<size_t>(bytes);
  return value;
}

Result<std::string> MsgReader::TakeBytes(uint64_t count) {
  // Checked against the budget before anything is allocated for it.
  if (count > BudgetLeft()) {
    return ObjStreamError(Sprintf("length %d exceeds the %d bytes left", count, BudgetLeft()));
  }
  TRY(Need(static_cast<size_t>(count)));
  std::string bytes(view_.data() + position_, static_cast<size_t>(count));
  position_ += static_cast<size_t>(count);
  used_ += static_cast<size_t>(count);
  return bytes;
}

Result<void> MsgReader::CheckCount(uint64_t count) {
  if (count > BudgetLeft()) {
    return ObjStreamError(Sprintf("count %d exceeds the %d bytes left", count, BudgetLeft()));
  }
  return Ok();
}

Result<MsgType> MsgReader::Peek() {
  TRY(Need(1));
  uint8_t byte = At(0);
  if (byte <= 0x7f || byte >= 0xe0) return MsgType::kInt;
  if (byte <= 0x8f) return MsgType::kMap;
  if (byte <= 0x9f) return MsgType::kArray;
  if (byte <= 0xbf) return MsgType::kStr;
  switch (byte) {
    case 0xc0:
      return MsgType::kNil;
    case 0xc2:
    case 0xc3:
      return MsgType::kBool;
    case 0xc4:
    case 0xc5:
    case 0xc6:
      return MsgType::kBin;
    case 0xc7:
    case 0xc8:
    case 0xc9:
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8:
      return MsgType::kExt;
    case 0xca:
    case 0xcb:
      return MsgType::kFloat;
    case 0xd9:
    case 0xda:
    case 0xdb:
      return MsgType::kStr;
    case 0xdc:
    case 0xdd:
      return MsgType::kArray;
    case 0xde:
    case 0xdf:
      return MsgType::kMap;
    case 0xc1:
      return ObjStreamError("reserved byte 0xc1");
    default:
      return MsgType::kInt;  // 0xcc-0xcf, 0xd0-0xd3
  }
}

Result<bool> MsgReader::TryNilSlow() {
  if (TRY(Peek()) != MsgType::kNil) return false;
  TRY(TakeByte());
  return true;
}

Result<bool> MsgReader::ReadBoolSlow() {
  uint8_t byte = TRY(TakeByte());
  if (byte == 0xc2) return false;
  if (byte == 0xc3) return true;
  return ObjStreamError(Sprintf("want a bool, got byte 0x%x", byte));
}

Result<MsgReader::Number> MsgReader::ReadNumber() {
  uint8_t byte = TRY(TakeByte());
  if (byte <= 0x7f) return Number{false, byte};
  if (byte >= 0xe0) return Number{true, static_cast<uint64_t>(0x100 - byte)};
  if (byte >= 0xcc && byte <= 0xcf) {
    uint64_t value = TRY(TakeBigEndian(1 << (byte - 0xcc)));
    return Number{false, value};
  }
  if (byte >= 0xd0 && byte <= 0xd3) {
    int bytes = 1 << (byte - 0xd0);
    uint64_t raw = TRY(TakeBigEndian(bytes));
    int64_t value;
    switch (bytes) {
      case 1:
        value = static_cast<int8_t>(raw);
        break;
      case 2:
        value = static_cast<int16_t>(raw);
        break;
      case 4:
        value = static_cast<int32_t>(raw);
        break;
      default:
        value = static_cast<int64_t>(raw);
        break;
    }
    if (value >= 0) return Number{false, static_cast<uint64_t>(value)};
    return Number{true, uint64_t{0} - static_cast<uint64_t>(value)};
  }
  return ObjStreamError(Sprintf("want an integer, got byte 0x%x", byte));
}

Result<int64_t> MsgReader::ReadIntSlow() {
  Number number = TRY(ReadNumber());
  if (number.negative) {
    if (number.magnitude > uint64_t{1} << 63) return ObjStreamError("integer out of range");
    return static_cast<int64_t>(uint64_t{0} - number.magnitude);
  }
  if (number.magnitude > static_cast<uint64_t>(INT64_MAX)) {
    return ObjStreamError("integer out of range");
  }
  return static_cast<int64_t>(number.magnitude);
}

Result<uint64_t> MsgReader::ReadUintSlow() {
  Number number = TRY(ReadNumber());
  if (number.negative) return ObjStreamError("negative value for an unsigned field");
  return number.magnitude;
}

Result<double> MsgReader::ReadDouble() {
  MsgType type = TRY(Peek());
  if (type == MsgType::kInt) {
    Number number = TRY(ReadNumber());
    double value = static_cast<double>(number.magnitude);
    return number.negative ? -value : value;
  }
  uint8_t byte = TRY(TakeByte());
  if (byte == 0xca) {
    uint32_t bits = static_cast<uint32_t>(TRY(TakeBigEndian(4)));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
  }
  if (byte == 0xcb) {
    uint64_t bits = TRY(TakeBigEndian(8));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return ObjStreamError(Sprintf("want a number, got byte 0x%x", byte));
}

Result<std::string> MsgReader::ReadStrSlow() {
  uint8_t byte = TRY(TakeByte());
  uint64_t size;
  if (byte >= 0xa0 && byte <= 0xbf) {
    size = byte & 0x1f;
  } else if (byte == 0xd9 || byte == 0xc4) {
    size = TRY(TakeBigEndian(1));
  } else if (byte == 0xda || byte == 0xc5) {
    size = TRY(TakeBigEndian(2));
  } else if (byte == 0xdb || byte == 0xc6) {
    size = TRY(TakeBigEndian(4));
  } else {
    return ObjStreamError(Sprintf("want a string, got byte 0x%x", byte));
  }
  return TakeBytes(size);
}

Result<uint32_t> MsgReader::ReadArrayHeaderSlow() {
  uint8_t byte = TRY(TakeByte());
  uint64_t count;
  if (byte >= 0x90 && byte <= 0x9f) {
    count = byte & 0x0f;
  } else if (byte == 0xdc) {
    count = TRY(TakeBigEndian(2));
  } else if (byte == 0xdd) {
    count = TRY(TakeBigEndian(4));
  } else {
    return ObjStreamError(Sprintf("want an array, got byte 0x%x", byte));
  }
  TRY(CheckCount(count));
  return static_cast<uint32_t>(count);
}

Result<uint32_t> MsgReader::ReadMapHeaderSlow() {
  uint8_t byte = TRY(TakeByte());
  uint64_t count;
  if (byte >= 0x80 && byte <= 0x8f) {
    count = byte & 0x0f;
  } else if (byte == 0xde) {
    count = TRY(TakeBigEndian(2));
  } else if (byte == 0xdf) {
    count = TRY(TakeBigEndian(4));
  } else {
    return ObjStreamError(Sprintf("want a map, got byte 0x%x", byte));
  }
  // Each entry is a key and a value, at least two bytes.
  TRY(CheckCount(count * 2));
  return static_cast<uint32_t>(count);
}

Result<void> MsgReader::Skip(int depth) {
  MsgSkip walk(max_item_bytes_, used_, depth);
  while (true) {
    MsgCursor in = Cursor();
    Result<bool> ended = walk.Walk(in);
    Advance(in);
    if (!ended.ok()) return ended.error();
    if (*ended) return Ok();
    // The walk took every byte buffered, and its budget allows another.
    TRY(Fill(1));
  }
}

// ---- walk ----

namespace msgpack_detail {

// The bytes of the head that `byte` begins: the form byte, then a length,
// a count, or a number's or float's bytes (which the walk passes with its
// head, as the reader takes them: all at once, within the budget).
size_t HeadBytes(uint8_t byte) {
  switch (byte) {
    case 0xc4:
    case 0xc7:
    case 0xcc:
    case 0xd0:
    case 0xd9:
      return 2;
    case 0xc5:
    case 0xc8:
    case 0xcd:
    case 0xd1:
    case 0xda:
    case 0xdc:
    case 0xde:
      return 3;
    case 0xc6:
    case 0xc9:
    case 0xca:
    case 0xce:
    case 0xd2:
    case 0xdb:
    case 0xdd:
    case 0xdf:
      return 5;
    case 0xcb:
    case 0xcf:
    case 0xd3:
      return 9;
    default:
      return 1;  // fixmap, fixarray, fixstr, fixext, and the one-byte items
  }
}

// Nil, a bool or a fixint: an item of its form byte alone.
[[gnu::always_inline]] inline bool OneByteItem(uint8_t byte) {
  return byte <= 0x7f || byte >= 0xe0 || byte == 0xc0 || byte == 0xc2 || byte == 0xc3;
}

}  // namespace msgpack_detail

Result<bool> MsgSkip::Walk(MsgCursor& in) {
  // Counts what this call took, however it ends.
  struct Taken {
    const MsgCursor& in;
    const uint8_t* start;
    size_t& walked;
    ~Taken() { walked += static_cast<size_t>(in.at - start); }
  } taken{in, in.at, walked_};
  while (true) {
    // The rest of a text, binary or extension.
    if (rest_ > 0) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(rest_, in.Left()));
      in.at += count;
      used_ += count;
      rest_ -= count;
      if (rest_ > 0) return false;
      if (EndItem()) return true;
      continue;
    }
    if (head_need_ == 0) {
      // An item begins, where the reader would Peek at it.
      if (levels_ == 0) return true;
      if (depth_ + levels_ - 1 > kObjMaxDepth) return ObjStreamError("nesting too deep");
      if (BudgetLeft() == 0) {
        return ObjStreamError(Sprintf("item larger than %d bytes", max_item_bytes_));
      }
      if (in.at == in.end) return false;
      uint8_t byte = *in.at;
      if (msgpack_detail::OneByteItem(byte)) {
        // Items of one byte, what a long list mostly holds: the run of them
        // in this list, at this depth, as far as the bytes and the budget
        // go. The last is ended by EndItem, which may close lists.
        uint64_t& left = left_[levels_ - 1];
        size_t most = static_cast<size_t>(
            std::min<uint64_t>(left, std::min(in.Left(), max_item_bytes_ - used_)));
        size_t run = 1;
        while (run < most && msgpack_detail::OneByteItem(in.at[run])) ++run;
        in.at += run;
        used_ += run;
        left -= run - 1;
        if (EndItem()) return true;
        continue;
      }
      if (byte == 0xc1) return ObjStreamError("reserved byte 0xc1");
      size_t head = msgpack_detail::HeadBytes(byte);
      if (head > BudgetLeft()) {
        return ObjStreamError(Sprintf("item larger than %d bytes", max_item_bytes_));
      }
      head_need_ = static_cast<uint8_t>(head);
      head_size_ = 0;
    }
    // The head, whole here or split across calls.
    size_t count = std::min<size_t>(head_need_ - head_size_, in.Left());
    std::memcpy(head_ + head_size_, in.at, count);
    in.at += count;
    used_ += count;
    head_size_ = static_cast<uint8_t>(head_size_ + count);
    if (head_size_ < head_need_) return false;
    head_need_ = 0;
    if (TRY(EndHead()) && EndItem()) return true;
  }
}

Result<bool> MsgSkip::EndHead() {
  uint8_t byte = head_[0];
  auto length = [&](size_t bytes) { return MsgCursor::BigEndian(head_ + 1, bytes); };
  if (byte >= 0x80 && byte <= 0x8f) return BeginList(uint64_t{byte & 0x0fu} * 2);
  if (byte >= 0x90 && byte <= 0x9f) return BeginList(byte & 0x0fu);
  if (byte >= 0xa0 && byte <= 0xbf) return BeginBytes(byte & 0x1fu);
  switch (byte) {
    case 0xc4:
    case 0xd9:
      return BeginBytes(length(1));
    case 0xc5:
    case 0xda:
      return BeginBytes(length(2));
    case 0xc6:
    case 0xdb:
      return BeginBytes(length(4));
    // An extension's data follows its type byte.
    case 0xc7:
      return BeginBytes(length(1) + 1);
    case 0xc8:
      return BeginBytes(length(2) + 1);
    case 0xc9:
      return BeginBytes(length(4) + 1);
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8:
      return BeginBytes((uint64_t{1} << (byte - 0xd4)) + 1);
    case 0xdc:
      return BeginList(length(2));
    case 0xdd:
      return BeginList(length(4));
    case 0xde:
      return BeginList(length(2) * 2);
    case 0xdf:
      return BeginList(length(4) * 2);
    default:
      return true;  // a number or float, whole with its head
  }
}

Result<bool> MsgSkip::BeginBytes(uint64_t size) {
  if (size > BudgetLeft()) {
    return ObjStreamError(Sprintf("length %d exceeds the %d bytes left", size, BudgetLeft()));
  }
  rest_ = size;
  return size == 0;
}

Result<bool> MsgSkip::BeginList(uint64_t count) {
  // Each item takes a byte at least.
  if (count > BudgetLeft()) {
    return ObjStreamError(Sprintf("count %d exceeds the %d bytes left", count, BudgetLeft()));
  }
  if (count == 0) return true;
  left_[levels_++] = count;
  return false;
}

bool MsgSkip::EndItem() {
  while (true) {
    if (--left_[levels_ - 1] > 0) return false;
    if (--levels_ == 0) return true;
  }
}

}  // namespace base
