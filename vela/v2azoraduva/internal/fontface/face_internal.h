#pragma once
// Package-private links between faces, the registry and colour glyphs.
#include <functional>

#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/internal/fontface/face.h"

namespace vela::fontface {

// The shaping views of every face of a file. `faces` is filled only when
// `count` equals the face count the outline parser found, so a file that
// claims a huge collection costs no more than reading its header.
struct ShapingFaces {
  int count = 0;
  std::vector<std::shared_ptr<ShapingFace>> faces;
};
using ShapingParser = std::function<base::Result<ShapingFaces>(const FontData&, int expected)>;
base::Result<ShapingFaces> HarfBuzzShapingParser(const FontData& data, int expected);

base::Result<Collection> ParseFaceCollectionWithLimitUsingParserAndDigest(
    FontData data, int limit, const ShapingParser& parser, const Digest& digest);
base::Result<Collection> ParseFaceCollectionWithLimitUsingParser(FontData data, int limit,
                                                                 const ShapingParser& parser);

// The trusted colour-emoji plan of a glyph; null without one.
base::Result<std::shared_ptr<const COLRv1Plan>> TrustedCOLRv1Plan(const ParsedFace& face,
                                                                  uint32_t glyph);
// Records the colour-emoji owner once per process.
base::Error RegisterAuthenticatedBundledNotoColorEmojiOwnership(std::span<const uint8_t> bytes,
                                                                const Digest& digest);

// Coverage through a registry handle: the parsed font's character map must
// agree with the outline view; only the colour-emoji face runs a paint test.
base::Result<bool> SupportsRenderableRuneOfHandle(const ParsedFace& face, char32_t rune);

struct FaceAccess {
  static ParsedFaceSource& Source(ParsedFace& face) { return face.source_; }
  static const ParsedFaceSource& Source(const ParsedFace& face) { return face.source_; }
  static const FontData& Data(const Collection& c) { return c.data_; }
  static fontface::Digest& Digest(Collection& c) { return c.digest_; }
  static void Fill(Collection& c, FontData data, int outline_faces,
                   std::vector<std::shared_ptr<ShapingFace>> shaping, const fontface::Digest& d) {
    c.data_ = std::move(data);
    c.outline_faces_ = outline_faces;
    c.shaping_ = std::move(shaping);
    c.digest_ = d;
  }
};

bool IsZero(const Digest& digest);

}  // namespace vela::fontface
