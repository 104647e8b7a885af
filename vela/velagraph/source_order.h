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
#include <memory>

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

// Graph::SortObjectsByAST and SortEdgesByAST, reading the positions of
// records whose references `known` holds from it and keeping there those
// read.
void SortObjectsByAST(Graph& graph, SourcePositions& known);
void SortEdgesByAST(Graph& graph, SourcePositions& known);

}  // namespace vela::velagraph
