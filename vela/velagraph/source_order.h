#pragma once
// Putting the boards of one document in source order, each position read
// from the syntax once: the copies of a record in the boards built on its
// board share its list of references, by which the position is kept.
//
//   velagraph::SourcePositions known;
//   for (Graph* g : boards) {
//     velagraph::SortObjectsByAST(*g, known);  // as g->SortObjectsByAST()
//     velagraph::SortEdgesByAST(*g, known);
//   }
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vela/velaast/position.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

// The source positions that the sorts read, by the address of the list of
// references each record reads its position from. Holds while no record's
// references change and no record goes: for the sorts of one pass over a
// document's boards.
class SourcePositions {
 public:
  SourcePositions();
  ~SourcePositions();
  SourcePositions(const SourcePositions&) = delete;
  SourcePositions& operator=(const SourcePositions&) = delete;

  struct Known {
    bool positioned = false;  // else the record keeps its place
    velaast::Position start;
  };
  // The position kept for `references`; null when none is.
  const Known* Find(const void* references) const;
  void Add(const void* references, Known known);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// The position the sorts give `record`, read from the syntax; none for a
// record without references, which one added later would give a position.
// A record's first reference never changes once it has one (references
// are only appended), so the position holds for the record and for its
// copies, which share its references, as long as the syntax stays.
std::optional<SourcePositions::Known> SourcePositionOf(const Object& record);
std::optional<SourcePositions::Known> SourcePositionOf(const Edge& record);

// Positions of a board's records found before its sort, by their places in
// the board's list: a board whose records are mostly copies knows their
// positions from the records copied, and its sort then reads neither the
// copies nor the table of positions for them. Places are given in runs;
// a run whose first or last place no longer holds the record it held (a
// record dropped from the list moves those after it) is read as any other
// records are.
//
//   velagraph::KnownPositions<Object> hints;
//   hints.AddRun(at, positions, first, last);  // graph.objects[at] == first ...
//   hints.Add(graph.objects.size() - 1, copy, position);
//   velagraph::SortObjectsByAST(graph, known, &hints);
template <typename T>
class KnownPositions {
 public:
  using Known = SourcePositions::Known;
  // list[first, first + positions.size()) holds `first_record` ...
  // `last_record`, of those positions, which stay where they are until the
  // sort. Places come in increasing order, apart. A run that goes on from
  // the last, in the list and in memory, joins it.
  void AddRun(size_t first, std::span<const Known> positions, const T* first_record,
              const T* last_record) {
    if (positions.empty()) return;
    if (!runs_.empty()) {
      Run& last = runs_.back();
      if (last.positions != nullptr && last.first + last.count == first &&
          last.positions + last.count == positions.data()) {
        last.count += positions.size();
        last.last_record = last_record;
        return;
      }
    }
    runs_.push_back(Run{first, positions.size(), first_record, last_record, positions.data(), 0});
  }
  // list[at] is `record`, of that position, which is kept here.
  void Add(size_t at, const T* record, const Known& position) {
    if (runs_.empty() || runs_.back().positions != nullptr ||
        runs_.back().first + runs_.back().count != at) {
      runs_.push_back(Run{at, 0, record, record, nullptr, own_.size()});
    }
    ++runs_.back().count;
    runs_.back().last_record = record;
    own_.push_back(position);
  }
  void clear() {
    runs_.clear();
    own_.clear();
  }

  struct Run {
    size_t first = 0;
    size_t count = 0;
    const T* first_record = nullptr;
    const T* last_record = nullptr;
    const Known* positions = nullptr;  // null: own_ from `offset`
    size_t offset = 0;
  };
  const std::vector<Run>& runs() const { return runs_; }
  const Known* PositionsOf(const Run& run) const {
    return run.positions != nullptr ? run.positions : own_.data() + run.offset;
  }

 private:
  std::vector<Run> runs_;  // in list order, apart
  std::vector<Known> own_;
};

// Graph::SortObjectsByAST and SortEdgesByAST, reading the positions of
// records whose references `known` holds from it and keeping there those
// read; records at places `hints` gives (when not null) take their
// positions from it.
void SortObjectsByAST(Graph& graph, SourcePositions& known,
                      const KnownPositions<Object>* hints = nullptr);
void SortEdgesByAST(Graph& graph, SourcePositions& known,
                    const KnownPositions<Edge>* hints = nullptr);

}  // namespace vela::velagraph
