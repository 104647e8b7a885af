#pragma once
// The holds a graph store takes on the parses' arenas whose nodes its
// records point at without counting them (SyntaxHandle, Graph::KeepSyntax).
#include <algorithm>
#include <vector>

#include "vela/velaast/node.h"

namespace vela::velagraph::graph_detail {

// One hold on each arena asked for, ended when the holds go: while they
// last, every node of those arenas stays alive (velaast::internal::
// HoldArena), however many handles it has. A document's records point
// into one parse or a few (its imports), so the list is short.
class SyntaxHolds {
 public:
  SyntaxHolds() = default;
  SyntaxHolds(const SyntaxHolds&) = delete;
  SyntaxHolds& operator=(const SyntaxHolds&) = delete;
  ~SyntaxHolds() {
    for (velaast::internal::NodeArena* arena : held_) velaast::internal::ReleaseArenaHold(arena);
  }

  // Holds `arena`, once however often asked.
  void Hold(velaast::internal::NodeArena* arena) {
    if (std::find(held_.begin(), held_.end(), arena) != held_.end()) return;
    held_.reserve(held_.size() + 1);  // a hold taken is always ended
    velaast::internal::HoldArena(arena);
    held_.push_back(arena);
  }
  // Holds every arena that `other` holds. Asked for each record copied
  // from another store, which most often holds what this one took from it
  // before, in the same order: then only that is read.
  void HoldAll(const SyntaxHolds& other) {
    if (other.held_.size() > held_.size() ||
        !std::equal(other.held_.begin(), other.held_.end(), held_.begin()))
      HoldEach(other);
  }

 private:
  [[gnu::noinline]] void HoldEach(const SyntaxHolds& other) {
    for (velaast::internal::NodeArena* arena : other.held_) Hold(arena);
  }
  std::vector<velaast::internal::NodeArena*> held_;
};

}  // namespace vela::velagraph::graph_detail
