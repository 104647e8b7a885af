/*
 * Adds the eXIf chunk in two passes. ExifChunkLocation walks and checks the whole file to find
 * where the chunk goes, then AddExifAt computes the exact output size and splices the chunk in,
 * either in the input's storage or in a new string. VelaExifDataSize and WriteVelaExifChunk
 * describe the same layout, so a change to one needs the matching change to the other.
 */
#include "vela/lib/png/exif.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/version/version.h"

namespace vela::png {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// The largest chunk length PNG allows (2^31 - 1).
constexpr uint64_t kMaxChunkLength = 2147483647;
// Data offset of the Model text when it does not fit inline.
constexpr int64_t kModelOffset = 38;
// "Vela" and its terminating zero, stored after the model text.
constexpr int64_t kMakeBytes = 5;
// Models above this many bytes would make the chunk longer than PNG allows.
constexpr int64_t kMaxModelBytes = int64_t(kMaxChunkLength) - kModelOffset - 1 - kMakeBytes;

// The caller must have checked that four bytes are there. The bytes are read as unsigned, since a
// negative char would smear its sign over the higher bits.
uint32_t ExifBe32(std::string_view d, size_t at) {
  auto b = reinterpret_cast<const uint8_t*>(d.data()) + at;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

char* PutBe16(char* out, uint16_t v) {
  out[0] = char(v >> 8);
  out[1] = char(v);
  return out + 2;
}
char* PutBe32(char* out, uint32_t v) {
  out[0] = char(v >> 24);
  out[1] = char(v >> 16);
  out[2] = char(v >> 8);
  out[3] = char(v);
  return out + 4;
}

uint32_t ExifCrc(const char* data, size_t size) {
  uLong crc = crc32(0, nullptr, 0);
  while (size > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so large data goes
    // through in pieces of at most 2^30 bytes.
    uInt piece = uInt(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), piece);
    data += piece;
    size -= piece;
  }
  return uint32_t(crc);
}

}  // namespace

base::Result<ExifLocation> ExifChunkLocation(std::string_view png) {
  if (png.size() < 8 || png.substr(0, 8) != kSignature) return base::Error::New("not PNG data");
  bool first = true, iend = false, have_exif = false;
  ExifLocation insertion, exif;
  size_t p = 8;
  while (p < png.size()) {
    size_t left = png.size() - p;
    // The smallest chunk has 12 bytes: length, type and CRC of 4 bytes each, with no data.
    if (left < 12) return base::Errorf("truncated PNG chunk at byte %d", p);
    uint64_t n = ExifBe32(png, p);
    if (n > kMaxChunkLength) {
      return base::Errorf("PNG chunk at byte %d exceeds the maximum length: %d", p, n);
    }
    if (n + 12 > left) return base::Errorf("truncated PNG chunk data at byte %d", p);
    std::string_view type = png.substr(p + 4, 4);
    if (first) {
      if (type != "IHDR")
        return base::Errorf("first PNG chunk is %s, want IHDR", base::Quote(type));
      if (n != 13) return base::Errorf("PNG IHDR length is %d, want 13", n);
      // IHDR takes 12 + 13 = 25 bytes, so after the 8-byte signature the insertion point is byte
      // 33.
      insertion = ExifLocation{int64_t(p + 25), int64_t(p + 25)};
      first = false;
    }
    // The CRC covers type and data but not the length field, and it is stored right after the
    // data.
    if (ExifCrc(png.data() + p + 4, size_t(n) + 4) != ExifBe32(png, p + 8 + size_t(n))) {
      return base::Errorf("PNG chunk %s at byte %d has invalid CRC", base::Quote(type), p);
    }
    if (type == "eXIf") {
      if (have_exif) return base::Error::New("PNG has multiple eXIf chunks");
      have_exif = true;
      exif = ExifLocation{int64_t(p), int64_t(p + n + 12)};
    }
    if (type == "IEND") {
      if (n != 0) return base::Errorf("PNG IEND length is %d, want 0", n);
      if (p + 12 < png.size()) {
        return base::Errorf("PNG has %d trailing bytes after IEND", png.size() - p - 12);
      }
      iend = true;
    }
    p += size_t(n) + 12;
  }
  if (first) return base::Error::New("PNG has no IHDR chunk");
  if (!iend) return base::Error::New("PNG has no IEND chunk");
  return have_exif ? exif : insertion;
}

base::Result<int64_t> VelaExifDataSize(std::string_view model) {
  int64_t length = int64_t(model.size());
  // Up to 3 characters and their zero fit the entry's 4-byte value field, giving 38 + 5 = 43
  // bytes. A 12-character model needs 38 + 12 + 1 + 5 = 56.
  if (length < 4) return kModelOffset + kMakeBytes;
  if (length <= kMaxModelBytes) return kModelOffset + length + 1 + kMakeBytes;
  return base::Errorf("PNG EXIF model is too large: %d bytes", length);
}

// `data_size` must be what VelaExifDataSize returned for the same model, and `out` must have room
// for 12 bytes more than that.
char* WriteVelaExifChunk(char* out, std::string_view model, int64_t data_size) {
  char* chunk_type = out + 4;
  out = PutBe32(out, uint32_t(data_size));
  std::memcpy(out, "eXIf", 4);
  out += 4;
  char* data = out;
  // A big-endian TIFF header: byte order, the number 42, and the offset 8 of the directory, which
  // starts with its entry count.
  std::memcpy(out, "MM", 2);
  out = PutBe16(out + 2, 42);
  out = PutBe32(out, 8);
  out = PutBe16(out, 2);
  // "Vela" and its zero do not fit the 4 inline bytes: the text sits at the
  // end of the data.
  uint32_t make_offset = uint32_t(data_size - int64_t(kMakeBytes));
  out = PutBe16(out, 271);
  out = PutBe16(out, 2);
  out = PutBe32(out, uint32_t(kMakeBytes));
  out = PutBe32(out, make_offset);
  // Tag 272 is Model and 271 above is Make; TIFF wants entries in ascending tag order. Type 2 is
  // text, whose count includes the zero.
  out = PutBe16(out, 272);
  out = PutBe16(out, 2);
  out = PutBe32(out, uint32_t(model.size() + 1));
  if (model.size() < 4) {
    std::memset(out, 0, 4);
    std::memcpy(out, model.data(), model.size());
    out = PutBe32(out + 4, 0);
  } else {
    // Offset 38 is the 8-byte header, the 2-byte count, two 12-byte entries and the 4-byte link to
    // a next directory, which is 0 here.
    out = PutBe32(out, kModelOffset);
    out = PutBe32(out, 0);
    size_t copy = std::min<size_t>(model.size(), size_t(make_offset - kModelOffset - 1));
    std::memcpy(data + kModelOffset, model.data(), copy);
    data[make_offset - 1] = 0;
  }
  std::memcpy(data + make_offset, "Vela", kMakeBytes);  // with its terminating zero
  out = data + data_size;
  return PutBe32(out, ExifCrc(chunk_type, size_t(data_size) + 4));
}

base::Result<std::string> AddExifAt(std::string png, ExifLocation where, Reuse reuse,
                                    std::string_view model) {
  int64_t n = TRY(VelaExifDataSize(model));
  int64_t removed = where.end - where.start;
  int64_t kept = int64_t(png.size()) - removed;
  // Written as a subtraction so that the check itself cannot overflow.
  if (kept > std::numeric_limits<int64_t>::max() - n - 12) {
    return base::Error::New("PNG with EXIF exceeds the platform integer domain");
  }
  int64_t total = kept + n + 12;
  if (reuse == Reuse::kYes && int64_t(png.capacity()) >= total) {
    size_t tail = png.size() - size_t(where.end);
    size_t old_size = png.size();
    // Growing comes first so that the moved tail lands inside the string; the capacity check above
    // means this does not reallocate.
    if (size_t(total) > old_size) png.resize(size_t(total));
    // The tail must move before the chunk is written over its old place, and the two ranges may
    // overlap, hence memmove.
    std::memmove(png.data() + where.start + n + 12, png.data() + where.end, tail);
    WriteVelaExifChunk(png.data() + where.start, model, n);
    // Cuts the leftover bytes when the replaced chunk was longer than the new one.
    png.resize(size_t(total));
    return png;
  }
  std::string out(size_t(total), '\0');
  std::memcpy(out.data(), png.data(), size_t(where.start));
  char* end = WriteVelaExifChunk(out.data() + where.start, model, n);
  size_t tail = png.size() - size_t(where.end);
  std::memcpy(end, png.data() + where.end, tail);
  int64_t written = (end - out.data()) + int64_t(tail);
  if (written != total) {
    return base::Errorf("PNG EXIF output size %d differs from planned size %d", written, total);
  }
  return out;
}

base::Result<std::string> AddExifWithModel(std::string png, Reuse reuse, std::string_view model) {
  ExifLocation where = TRY(ExifChunkLocation(png));
  return AddExifAt(std::move(png), where, reuse, model);
}

base::Result<std::string> AddExif(std::string png, Reuse reuse) {
  return AddExifWithModel(std::move(png), reuse, version::Version());
}

}  // namespace vela::png
