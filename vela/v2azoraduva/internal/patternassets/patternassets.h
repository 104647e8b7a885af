#pragma once
// Built-in pattern data shared by the scene builder and the SVG renderer:
// the paper texture and the grain texture of the fill patterns, the streak
// path data of the hand-drawn mode, and the picture drawn for an image that
// cannot be had.
//
//   std::string_view paper = patternassets::PaperTexture();  // "%[1]s" templates
//   std::string_view digest = patternassets::PaperTextureDigest();  // SHA-256 of `paper`
//
// `PaperTexture` and `GrainPatternSVG` are templates: every "%[1]s" stands
// for one identifier suffix that the SVG renderer fills in. The placeholders
// sit only inside attribute values, so both texts are well-formed XML as they
// are. Every text lives for the whole process; each is made at most once, on
// first use, and may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vela::patternassets {

// Sizes the readers of the data check.
inline constexpr size_t kPaperTextureBytes = 435438;
inline constexpr size_t kPaperTextureBrotliBytes = 133164;
inline constexpr size_t kGrainPNGBytes = 20845;
inline constexpr uint32_t kGrainPixelWidth = 466;
inline constexpr uint32_t kGrainPixelHeight = 349;
inline constexpr size_t kSketchStreakBytes = 9224;
inline constexpr size_t kUnavailableImageBytes = 916;

// The paper texture: one `pattern` "paper-%[1]s", 75 by 75 user-space
// units. The built-in Brotli stream is decompressed on the first call; a
// stream that does not decompress raises vela::panic::InvariantViolation,
// which the boundary running the job reports.
std::string_view PaperTexture();
// The stored Brotli stream itself.
std::string_view PaperTextureBrotli();

// The grain image: an 8-bit palette PNG, 466 by 349 pixels.
std::string_view GrainPNG();
// The grain texture: one `pattern` "grain-%[1]s", 300 by 300 user-space
// units, carrying GrainPNG() as a data URI. Built on the first call.
std::string_view GrainPatternSVG();

// SHA-256 of PaperTexture() and of GrainPNG(), as 64 lower-case
// hexadecimal digits.
std::string_view PaperTextureDigest();
std::string_view GrainPNGDigest();

// The streak path data of the hand-drawn mode: absolute commands only, every
// point within 0..100.
std::string_view SketchStreakSource();

// The picture of an image that cannot be had: a standalone SVG document,
// 64 by 64.
std::string_view UnavailableImageSVG();

}  // namespace vela::patternassets
