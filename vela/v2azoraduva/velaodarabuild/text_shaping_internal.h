#pragma once
// The shaping memo of a build's text pass, and what the walk that finds the
// texts learns of their shaping while each text's run is in cache: the
// glyphs of texts shaped before (in this build or, through the shared
// cache, an earlier one) are written as the walk meets them, and the pass
// charges them in its own order without reading their runs again.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

// A text shaped before in this pass, by text, size and faces (TextPassKey):
// labels repeat their words and numbers, and each is shaped once. Every run
// of the text shares the one list of glyphs. An entry has no glyphs until
// its text is shaped: the text that made it is waiting to be, or the walk
// made it and found the text nowhere, and the pass's first text of it
// shapes it.
struct ShapingMemoEntry {
  velaodara::GlyphList glyphs;
  int64_t coverage_checks = 0;
  int64_t runs = 0;
};

// The texts a pass remembers, and the face lists it tells apart: a list is
// the faces and their places (the glyphs it keeps name their faces by
// place), with its name in the shared cache (empty: not all built-in).
struct ShapingMemo {
  struct Faces {
    std::vector<velaodara::AssetID> ids;
    std::vector<uint16_t> places;
    std::string shared;
  };
  // Open addressing: one probe of a contiguous table per text, where a node
  // per entry cost a cache miss on every look-up.
  boost::unordered_flat_map<TextPassKey, ShapingMemoEntry, TextPassKeyHash> texts;
  std::vector<Faces> faces;  // at most kShapingMemoFaceLists
  size_t last = 0;           // the place FacesPlace gave last

  // The place of a face list among `faces`, added when new and there is
  // room; none when there is not.
  std::optional<uint32_t> FacesPlace(Builder& builder, const std::vector<velaodara::AssetID>& ids,
                                     const std::vector<uint16_t>& places);
};

// What the walk learnt of one text's shaping.
struct LookedUpText {
  enum class State : uint8_t {
    kNone,        // nothing: the pass works on the text as on any other
    kShaped,      // its glyphs are written; the pass charges what they cost
    kSharedAsked  // the shared cache was asked for it and had no glyphs it may use
  };
  State state = State::kNone;
  bool shared_had_text = false;  // kSharedAsked: the cache held the text, beyond a limit
  bool seen_before = false;      // kSharedAsked: the cache's answer on a miss
  uint32_t glyphs = 0;           // kShaped: the glyphs written, and what they charge
  int32_t coverage_checks = 0;
  int32_t runs = 0;
};
static_assert(sizeof(LookedUpText) == 16);

// The faces a text is shaped with (UniqueFaces of its run, with their
// places) in `ids` and `places`, or the error that refuses the text.
base::Error ShapingFaces(const SceneTextReference& reference, const TextWorkLimits& limits,
                         std::vector<velaodara::AssetID>& ids, std::vector<uint16_t>& places);
// A font size in 26.6, or none when no text can be shaped at it.
std::optional<int32_t> ShapingSize26(double size);

// The texts from `at` whose glyphs the walk wrote, up to the first it did
// not write, and what they charge. It `fits` when, after the work charged
// so far (`coverage_checks`, `runs` and `glyphs`), each text meets the
// checks it meets one by one: every counter below its limit before the
// stretch's last text and none above after it, for the counters only grow.
struct LookedUpStretch {
  size_t end = 0;
  int64_t coverage_checks = 0, runs = 0, glyphs = 0;
  bool fits = false;
};
LookedUpStretch FittingStretch(const std::vector<LookedUpText>& texts, size_t at,
                               const TextWorkLimits& limits, int64_t coverage_checks, int64_t runs,
                               int64_t glyphs);

// What one walk learnt of its texts' shaping, for the pass that follows it.
struct LookedUpShaping {
  TextWorkLimits limits;
  ShapingMemo memo;
  std::vector<LookedUpText> texts;  // by place among the walk's texts
  // The face list of each font met with no fallbacks, by font.
  std::vector<std::pair<velaodara::AssetID, uint32_t>> plain_lists;
  // One text's faces and key, kept between texts for their storage.
  std::vector<velaodara::AssetID> ids;
  std::vector<uint16_t> places;
  std::string shared_key;
};

}  // namespace vela::velaodarabuild
