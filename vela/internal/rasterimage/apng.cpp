// The PNG chunk walk with the APNG frame rules, and the rebuild of an
// animation's first frame as a still PNG.
#include <zlib.h>

#include <cstring>
#include <limits>

#include "base/format/format.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage {
namespace {

// The explicit length fixes the view at the eight signature bytes.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// signature + IHDR chunk + IDAT chunk overhead + IEND chunk
constexpr int64_t kStillPngOverhead = 8 + 25 + 12 + 12;

// Reads four bytes without a bounds check, so callers verify the length first. Each byte is
// widened to uint32_t before the shift; a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t ApngBe32(std::string_view data, size_t at) {
  auto b = reinterpret_cast<const uint8_t*>(data.data()) + at;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void ApngPutBe32(std::string& out, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

// Both operands must be non-negative. Negative values are refused first, so kMaxInt64 - b cannot
// itself overflow: with b = 1 the largest a accepted is kMaxInt64 - 1.
base::Result<int64_t> CheckedAddInt(int64_t a, int64_t b, std::string_view label) {
  if (a < 0 || b < 0 || a > kMaxInt64 - b) return base::Errorf("%s overflow", label);
  return a + b;
}

// CRC of type and data in pieces, with a context check before each piece
// and after the last.
base::Result<bool> ValidPNGChunkChecksum(const base::Context& ctx, std::string_view chunk) {
  // Leaves out the 4 length bytes in front and the 4 checksum bytes at the end. The caller passes
  // whole chunks of at least 12 bytes, so the type is there even when the data is empty.
  std::string_view covered = chunk.substr(4, chunk.size() - 8);
  uint32_t crc = 0;
  for (size_t at = 0; at < covered.size() || at == 0; at += kContextGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    crc = Crc32(crc, covered.substr(at, kContextGrainBytes));
    if (covered.size() <= kContextGrainBytes) break;
  }
  if (base::Error err = ctx.Err()) return err;
  return crc == ApngBe32(chunk, chunk.size() - 4);
}

// fcTL and fdAT chunks share one counter, starting at 0 and rising by one with each of them. It
// advances only on a match, so a gap, a repeat or a swapped pair ends the walk.
base::Result<void> ConsumeAPNGSequence(std::string_view field, uint32_t& expected) {
  if (field.size() != 4) return base::Error::New("invalid APNG sequence number");
  uint32_t found = ApngBe32(field, 0);
  if (found != expected) {
    return base::Errorf("APNG sequence number is %d, expected %d", found, expected);
  }
  ++expected;
  return base::Ok();
}

// The frame's rectangle on the canvas, with x1 and y1 exclusive, and whether its pixels replace
// what is beneath them instead of blending over it.
struct ApngFrame {
  Rect frame;
  bool replace = false;
};

// Expects the full 26-byte fcTL body, whose length WalkPngChunk checks first.
base::Result<ApngFrame> ReadApngFrame(std::string_view fctl, const Rect& canvas) {
  // Held in 64 bits so the sums below cannot wrap: x = 0xFFFFFFFF with width 2 gives 4294967297
  // and is refused, where 32 bits would give 1.
  int64_t width = ApngBe32(fctl, 4), height = ApngBe32(fctl, 8);
  int64_t x = ApngBe32(fctl, 12), y = ApngBe32(fctl, 16);
  if (width == 0 || height == 0 || x + width > canvas.x1 || y + height > canvas.y1) {
    return base::Error::New("APNG frame falls outside its logical canvas");
  }
  // The dispose value is validated but not returned.
  uint8_t dispose = uint8_t(fctl[24]), blend = uint8_t(fctl[25]);
  if (dispose > 2 || blend > 1) {
    return base::Error::New("APNG frame has invalid dispose or blend operation");
  }
  return ApngFrame{Rect{x, y, x + width, y + height}, blend == 0};
}

// Appends into a buffer whose capacity was fixed in advance; never grows it.
base::Result<void> AppendContext(const base::Context& ctx, std::string& out, std::string_view bytes,
                                 uint32_t* crc) {
  // The size of a string never exceeds its capacity, so the subtraction cannot wrap.
  if (out.capacity() - out.size() < bytes.size()) {
    return base::Error::New("APNG first-frame output size overflow");
  }
  for (size_t at = 0; at < bytes.size(); at += kContextGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    std::string_view piece = bytes.substr(at, kContextGrainBytes);
    out.append(piece);
    // The running checksum continues across calls, which lets several fdAT bodies form one IDAT
    // chunk. Callers that copy a finished chunk pass null, as it brings its own checksum.
    if (crc) *crc = Crc32(*crc, piece);
  }
  if (base::Error err = ctx.Err()) return err;
  return base::Ok();
}

void AppendPNGChunk(std::string& out, std::string_view type, std::string_view data) {
  ApngPutBe32(out, uint32_t(data.size()));
  out.append(type);
  out.append(data);
  ApngPutBe32(out, Crc32(Crc32(0, type), data));
}

// What the walk remembers between chunks. The first four flags record which chunk types have been
// seen. The current_ flags describe the latest fcTL: whether IDAT carries its data, whether it is
// the first frame, and whether any data has arrived yet.
struct PngWalkState {
  bool ihdr = false, actl = false, idat = false, fctl = false;
  int64_t frame_count = 0;
  int64_t declared = 0;
  bool current_is_idat_frame = false;
  bool current_is_frame0 = false;
  bool current_has_data = false;
  uint32_t next_sequence = 0;
};

// Checks one chunk against the order rules and records in the plan what BuildFramePNG needs. The
// checksum has been verified by the time it is called. An error ends the walk, so state and plan
// may be left half updated.
base::Result<void> WalkPngChunk(std::string_view type, std::string_view body, size_t offset,
                                PngWalkState& s, FirstFramePlan& plan) {
  size_t n = body.size();
  if (type == "IHDR") {
    // Offset 8 is directly after the signature, so IHDR has to be the very first chunk.
    if (s.ihdr || offset != 8 || n != 13) return base::Error::New("invalid PNG IHDR");
    std::memcpy(plan.header.data(), body.data(), 13);
    int64_t width = ApngBe32(body, 0), height = ApngBe32(body, 4);
    if (width == 0 || height == 0) return base::Error::New("invalid PNG canvas dimensions");
    plan.canvas = Rect{0, 0, width, height};
    s.ihdr = true;
  } else if (type == "acTL") {
    if (!s.ihdr || s.actl || s.idat || n != 8 || ApngBe32(body, 0) == 0) {
      return base::Error::New("invalid APNG animation control chunk");
    }
    plan.animated = true;
    s.actl = true;
    s.declared = ApngBe32(body, 0);
    // A single fcTL may come before acTL, so a frame can already be counted here.
    if (s.frame_count > s.declared) {
      return base::Error::New("APNG frame count exceeds acTL declaration");
    }
  } else if (type == "fcTL") {
    // Before acTL at most one fcTL is accepted, and only ahead of IDAT. FinishPngWalk refuses the
    // file if no acTL follows.
    if (!s.ihdr || n != 26 || (!s.actl && (s.idat || s.fctl))) {
      return base::Error::New("invalid APNG frame control chunk");
    }
    // A new fcTL closes the frame before it, which must have received data by now. The last frame
    // has no successor and is checked in FinishPngWalk.
    if (s.fctl && !s.current_has_data) return base::Error::New("APNG frame has no data");
    TRY(ConsumeAPNGSequence(body.substr(0, 4), s.next_sequence));
    ++s.frame_count;
    if (s.actl && s.frame_count > s.declared) {
      return base::Error::New("APNG frame count exceeds acTL declaration");
    }
    ApngFrame frame = TRY(ReadApngFrame(body, plan.canvas));
    bool first = !s.fctl;
    if (first) {
      plan.has_first_frame = true;
      plan.frame = frame.frame;
      plan.replace = frame.replace;
      // An fcTL ahead of IDAT makes the default image the first frame. If IDAT came earlier, the
      // default image is outside the animation and the first frame arrives in fdAT chunks.
      plan.default_image_is_first_frame = !s.idat;
      if (plan.default_image_is_first_frame && plan.frame != plan.canvas) {
        return base::Error::New("APNG IDAT first frame does not cover its logical canvas");
      }
    }
    s.current_has_data = false;
    s.fctl = true;
    s.current_is_idat_frame = first && !s.idat;
    s.current_is_frame0 = first;
  } else if (type == "fdAT") {
    if (!s.actl || !s.fctl) return base::Error::New("APNG frame data precedes frame control");
    // The first 4 bytes are the sequence number. A frame whose data is in IDAT takes no fdAT;
    // those have to wait for the next fcTL.
    if (n < 4 || s.current_is_idat_frame) {
      return base::Error::New("invalid APNG frame data chunk");
    }
    TRY(ConsumeAPNGSequence(body.substr(0, 4), s.next_sequence));
    // A body of exactly 4 bytes holds a sequence number and no image data, so it does not count as
    // data.
    if (n > 4) s.current_has_data = true;
    if (s.current_is_frame0) {
      plan.first_frame_data_bytes = TRY(CheckedAddInt(plan.first_frame_data_bytes, int64_t(n) - 4,
                                                      "APNG first-frame data bytes"));
    }
  } else if (type == "IDAT") {
    if (!s.ihdr) return base::Error::New("PNG IDAT precedes IHDR");
    // Without an fcTL so far, IDAT is just the default image and needs no frame check.
    if (s.fctl) {
      if (!s.actl) return base::Error::New("APNG IDAT data precedes animation control");
      if (!s.current_is_idat_frame) {
        return base::Error::New("APNG IDAT data follows a non-IDAT frame control");
      }
      if (n > 0) s.current_has_data = true;
    }
    s.idat = true;
  } else if (!s.idat) {
    // Chunks of other types before the first IDAT, such as PLTE and tRNS, are copied into the
    // rebuilt still. Their full size counts: a 768-byte PLTE adds 780. This rule must match the
    // copying in BuildFramePNG, or the sizes there will disagree.
    plan.prefix_bytes = TRY(CheckedAddInt(plan.prefix_bytes, int64_t(n) + 12, "APNG prefix bytes"));
  }
  return base::Ok();
}

// Rules that can be judged only once all chunks are known. A PNG without acTL and fcTL passes as
// not animated.
base::Result<void> FinishPngWalk(size_t n, const PngWalkState& s, const FirstFramePlan& plan) {
  if (n != 0) return base::Error::New("invalid PNG IEND");
  if (!s.ihdr) return base::Error::New("PNG is missing IHDR");
  if (s.fctl && !s.actl) return base::Error::New("APNG is missing an animation control chunk");
  if (plan.animated) {
    if (!plan.has_first_frame) {
      return base::Error::New("APNG is missing a first frame control chunk");
    }
    if (!s.current_has_data) return base::Error::New("APNG frame has no data");
    if (s.frame_count != s.declared) {
      return base::Errorf("APNG contains %d frames, acTL declares %d", s.frame_count, s.declared);
    }
    if (!plan.default_image_is_first_frame && plan.first_frame_data_bytes == 0) {
      return base::Error::New("APNG first frame has no data");
    }
  }
  return base::Ok();
}

// Walks the chunks from the signature to IEND. Bytes after IEND are not examined; data that stops
// without IEND fails as a truncated chunk.
base::Result<FirstFramePlan> InspectPNGWalk(const base::Context& ctx, std::string_view data) {
  if (data.size() < 8 || data.substr(0, 8) != kPngSignature) {
    return base::Error::New("invalid PNG signature");
  }
  PngWalkState state;
  FirstFramePlan plan;
  size_t offset = 8;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    // The offset moves only over chunks that were found to fit, so it stays within the data and
    // the subtraction cannot wrap.
    size_t left = data.size() - offset;
    if (left < 12) return base::Error::New("truncated PNG chunk");
    // 64 bits keep n + 12 from wrapping for a stored length near 0xFFFFFFFF.
    uint64_t n = ApngBe32(data, offset);
    if (left < n + 12) return base::Error::New("truncated PNG chunk data");
    std::string_view chunk = data.substr(offset, n + 12);
    std::string_view type = chunk.substr(4, 4);
    if (!TRY(ValidPNGChunkChecksum(ctx, chunk))) {
      return base::Errorf("invalid PNG %s checksum", type);
    }
    if (type == "IEND") {
      TRY(FinishPngWalk(n, state, plan));
      return plan;
    }
    TRY(WalkPngChunk(type, chunk.substr(8, n), offset, state, plan));
    offset += n + 12;
  }
}

}  // namespace

// Start with 0 and pass the result back in to continue: Crc32(Crc32(0, "ID"), "AT") equals
// Crc32(0, "IDAT"). Empty input skips the loop and returns crc unchanged, whereas zlib resets the
// value when given a null pointer.
uint32_t Crc32(uint32_t crc, std::string_view bytes) {
  uLong value = crc;
  while (!bytes.empty()) {
    // zlib takes the length as a uInt, so longer input goes in pieces of at most 1 GiB.
    uInt piece = uInt(std::min<size_t>(bytes.size(), 1u << 30));
    value = crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), piece);
    bytes.remove_prefix(piece);
  }
  return uint32_t(value);
}

base::Result<FirstFramePlan> InspectPNG(const base::Context& ctx, std::string_view data) {
  base::Result<FirstFramePlan> plan = InspectPNGWalk(ctx, data);
  if (!plan.ok()) return plan.error();  // never a partial plan
  return plan;
}

// Writes the first frame as a PNG of its own: signature, IHDR with the frame's size, the prefix
// chunks, one IDAT joined from the frame's fdAT bodies, and IEND. The plan must come from
// InspectPNG on the same data. Chunk lengths are checked again on this second walk, checksums are
// not.
base::Result<std::string> BuildFramePNG(const base::Context& ctx, std::string_view data,
                                        const FirstFramePlan& plan) {
  if (base::Error err = ctx.Err()) return err;
  // When the default image is the first frame its pixels are already in IDAT, and there are no
  // fdAT bodies to join.
  if (!plan.animated || !plan.has_first_frame || plan.default_image_is_first_frame ||
      plan.frame.x0 >= plan.frame.x1 || plan.frame.y0 >= plan.frame.y1) {
    return base::Error::New("invalid APNG first-frame materialization plan");
  }
  // The frame data becomes one chunk, so its length must fit the 4-byte field. Subtracting from
  // kMaxInt64 tests the sum without computing it.
  if (plan.prefix_bytes < 0 || plan.first_frame_data_bytes < 0 ||
      plan.first_frame_data_bytes > 0xFFFFFFFFll ||
      plan.prefix_bytes > kMaxInt64 - kStillPngOverhead - plan.first_frame_data_bytes) {
    return base::Error::New("APNG first-frame output size overflow");
  }
  // For example, 780 prefix bytes and 1,000 data bytes give 780 + 1000 + 57 = 1837.
  int64_t total = plan.prefix_bytes + plan.first_frame_data_bytes + kStillPngOverhead;
  // Both parts are copied from the input, so neither can be larger than it. This also bounds the
  // reservation below to about twice the input.
  if (int64_t(data.size()) < plan.prefix_bytes ||
      int64_t(data.size()) < plan.first_frame_data_bytes) {
    return base::Error::New("APNG first-frame materialization plan exceeds input");
  }
  std::string out;
  out.reserve(size_t(total));
  const size_t capacity = out.capacity();  // fixed from here on
  out.append(kPngSignature);
  std::string header(reinterpret_cast<const char*>(plan.header.data()), 13);
  std::string size;
  ApngPutBe32(size, uint32_t(plan.frame.Width()));
  ApngPutBe32(size, uint32_t(plan.frame.Height()));
  // Replaces width and height only. The other 5 header bytes, among them bit depth and colour
  // type, apply to the animation frames as well.
  header.replace(0, 8, size);
  AppendPNGChunk(out, "IHDR", header);

  bool idat = false, inside = false;
  int64_t copied = 0;
  uint32_t crc = 0;
  size_t offset = 8;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    size_t left = data.size() - offset;
    if (left < 12) {
      return base::Error::New("truncated PNG chunk during first-frame materialization");
    }
    uint64_t n = ApngBe32(data, offset);
    if (left < n + 12) {
      return base::Error::New("truncated PNG chunk data during first-frame materialization");
    }
    std::string_view chunk = data.substr(offset, n + 12);
    std::string_view type = chunk.substr(4, 4);
    offset += n + 12;
    if (type == "IHDR" || type == "acTL") continue;
    if (type == "IDAT") {
      // The default image is not part of the animation, so its data is dropped.
      idat = true;
      continue;
    }
    if (type == "IEND") break;
    if (type == "fcTL") {
      if (!idat) return base::Error::New("APNG first-frame materialization unexpectedly uses IDAT");
      // The second fcTL ends the first frame; nothing after it is needed.
      if (inside) break;
      if (capacity - out.size() < 8)
        return base::Error::New("APNG first-frame output size overflow");
      // The length goes out before the data and comes from the plan, so the bytes copied later
      // have to match it exactly.
      ApngPutBe32(out, uint32_t(plan.first_frame_data_bytes));
      out.append("IDAT");
      crc = Crc32(0, "IDAT");
      inside = true;
      continue;
    }
    if (type == "fdAT") {
      // Frame data counts only after the first fcTL that follows IDAT.
      if (!inside) continue;
      if (n < 4) {
        return base::Error::New("invalid APNG frame data during first-frame materialization");
      }
      copied = TRY(CheckedAddInt(copied, int64_t(n) - 4, "APNG copied first-frame data bytes"));
      if (copied > plan.first_frame_data_bytes) {
        return base::Error::New("APNG first-frame data exceeds materialization plan");
      }
      // The body starts at 8 and its sequence number takes 4 bytes, so image data starts at 12. A
      // body of n = 104 yields 100 bytes.
      TRY(AppendContext(ctx, out, chunk.substr(12, n - 4), &crc));
      continue;
    }
    // Prefix chunks are copied whole, with their own length and checksum. They all come before
    // IDAT, and the new IDAT is opened only after it, so none can land inside the open chunk.
    if (!idat) TRY(AppendContext(ctx, out, chunk, nullptr));
  }
  if (!inside || copied != plan.first_frame_data_bytes) {
    return base::Errorf("APNG copied %d first-frame bytes, expected %d", copied,
                        plan.first_frame_data_bytes);
  }
  if (capacity - out.size() < 4) return base::Error::New("APNG first-frame output size overflow");
  ApngPutBe32(out, crc);
  if (capacity - out.size() < 12) return base::Error::New("APNG first-frame output size overflow");
  AppendPNGChunk(out, "IEND", "");
  // Catches a prefix that differs from the plan, which the byte count of the frame data would not
  // reveal.
  if (int64_t(out.size()) != total) {
    return base::Errorf("APNG first-frame output is %d bytes, expected %d", out.size(), total);
  }
  if (base::Error err = ctx.Err()) return err;
  return out;
}

}  // namespace vela::rasterimage
