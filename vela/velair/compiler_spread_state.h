#pragma once
// What the compiler keeps of spreads and array resets: the deletions
// written after a spread, replayed on what it brings, and the arrays given
// to a field that later statements reached into as a map, with the maps
// brought for fields that may excuse them. The compiler
// (compiler_internal.h) holds it as its base; the passes live in
// spreads.cpp, fields.cpp and substitutions.cpp. Not part of the package's
// API.
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/velair/compiler_records.h"
#include "vela/velair/internal.h"

namespace vela::velair::internal {

class SpreadState {
 public:
  // A statement after an array reached into the field as a map (`f.x`): an
  // error unless a map for the field arrived between the two.
  struct ArrayAccessCheck {
    const Field* field = nullptr;
    FieldOrder array;   // where the array was given
    FieldOrder access;  // the statement that reached in
    NodePtr at;
    bool reopened = false;
  };

  // A spread or a substitution brings a map for `f` at order `at`.
  void NoteMapOpening(const Field* f, const FieldOrder& at);

  // A deletion after a spread is recorded on every spread above it that was
  // written before it, with the path from the spread's map to the member.
  // The path of each level steps out through the fields and edges that hold
  // the level below, up to the board.
  void RecordSpreadDeletion(Map* m, std::vector<SpreadStep> path, const FieldOrder& at);

 protected:
  size_t spread_count_ = 0;
  std::unordered_map<const Field*, std::vector<SpreadDeletion>> spread_deletions_;
  bool arrays_seen_ = false;
  std::vector<ArrayAccessCheck> array_checks_;
  // Maps brought for fields, in the order they came (scanned only when an
  // array reset is checked, which is rare).
  std::vector<std::pair<const Field*, FieldOrder>> map_openings_;
};

}  // namespace vela::velair::internal
