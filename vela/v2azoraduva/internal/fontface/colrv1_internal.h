#pragma once
// A bounded view of a font's COLR table (version 1 parts).
#include <hb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"

namespace vela::fontface {

class COLRTable {
 public:
  explicit COLRTable(hb_face_t* face);
  ~COLRTable();
  COLRTable(const COLRTable&) = delete;
  COLRTable& operator=(const COLRTable&) = delete;

  // Whether `length` bytes at `at` lie inside the table.
  bool Has(size_t at, size_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  // Reads; callers check Has first.
  uint8_t U8(size_t at) const { return bytes_[at]; }
  uint16_t U16(size_t at) const { return uint16_t(bytes_[at] << 8 | bytes_[at + 1]); }
  int16_t S16(size_t at) const { return int16_t(U16(at)); }
  uint32_t U24(size_t at) const {
    return uint32_t(bytes_[at]) << 16 | uint32_t(bytes_[at + 1]) << 8 | bytes_[at + 2];
  }
  uint32_t U32(size_t at) const { return uint32_t(U16(at)) << 16 | U16(at + 2); }

  // The table offset of a glyph's root paint (0 for a null offset), or none
  // when the glyph has no version 1 record.
  std::optional<size_t> FindBaseGlyphPaint(uint32_t glyph) const;
  // Table offsets of the paints of a layer range.
  base::Result<std::vector<size_t>> LayerRange(uint32_t first, uint32_t count) const;

  uint16_t version = 0;
  size_t base_glyph_list = 0;
  size_t layer_list = 0;
  size_t clip_list = 0;

 private:
  hb_blob_t* blob_;
  std::span<const uint8_t> bytes_;
};

base::Result<std::shared_ptr<const COLRv1Plan>> CompileCOLRv1Plan(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits);

}  // namespace vela::fontface
