// Grid diagrams: containers with grid-rows or grid-columns, and the limits
// of a grid's size.
#include "base/format/format.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

base::Result<int64_t> GridCapacity(int64_t rows, int64_t columns) {
  if (rows <= 0 || columns <= 0) {
    return base::Errorf("grid dimensions must be positive, got %d by %d", rows, columns);
  }
  if (rows > kMaxGridRows || columns > kMaxGridColumns) {
    return base::Errorf("grid dimensions %d by %d exceed the maximum of %d rows or columns", rows,
                        columns, kMaxGridRows);
  }
  // Divided, never multiplied first: the product of two limits overflows
  // nothing here, but the check must not depend on that.
  if (kMaxGridCells / columns < rows) {
    return base::Errorf("grid dimensions %d by %d exceed the limit of %d cells", rows, columns,
                        kMaxGridCells);
  }
  return rows * columns;
}

Object* Object::ClosestGridDiagram() const {
  for (const Object* at = this; at != nullptr; at = at->parent()) {
    if (at->IsGridDiagram()) return const_cast<Object*>(at);
  }
  return nullptr;
}

Object* Object::ClosestGridCell() const {
  for (const Object* at = this; at != nullptr; at = at->parent()) {
    if (at->parent() != nullptr && at->parent()->IsGridDiagram()) return const_cast<Object*>(at);
  }
  return nullptr;
}

Object* Object::TopGridDiagram() const {
  Object* top = nullptr;
  for (const Object* at = this; at != nullptr; at = at->parent()) {
    if (at->IsGridDiagram()) top = const_cast<Object*>(at);
  }
  return top;
}

}  // namespace vela::velagraph
