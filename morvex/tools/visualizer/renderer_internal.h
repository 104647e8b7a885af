#pragma once
// Shared by the renderer's files; not for other packages.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/tools/visualizer/renderer.h"

namespace morvex::tools::visualizer {

inline bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Holds the graph's lock and publishes its machine table to the renderer
// for its lifetime, unless an outer hold already does.
class Renderer::MachinesHold {
 public:
  explicit MachinesHold(const Renderer& r);
  ~MachinesHold();
  MachinesHold(const MachinesHold&) = delete;
  MachinesHold& operator=(const MachinesHold&) = delete;

 private:
  const Renderer& r_;
  std::optional<graph::Graph::LoopLock> lock_;
  bool owner_ = false;
};

}  // namespace morvex::tools::visualizer
