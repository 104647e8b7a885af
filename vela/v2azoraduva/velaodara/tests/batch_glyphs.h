#pragma once
// A test helper of scene_test.cpp and batch_memory_test.cpp.
#include <vector>

#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {

// Lists of plain records carved from this thread's innermost batch, as the
// builder's child lists are.
using CarvedGlyphs = std::vector<Glyph, BatchAllocator<Glyph>>;
inline CarvedGlyphs BatchGlyphs() {
  return CarvedGlyphs(BatchAllocator<Glyph>(scene_detail::CurrentBlocks()));
}

}  // namespace vela::velaodara
