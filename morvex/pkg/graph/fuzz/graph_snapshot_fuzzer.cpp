// Snapshot loading: whatever the bytes, LoadGob fails cleanly or leaves a
// graph whose own snapshot loads again to the same machines and edges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morvex/pkg/graph/dumps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mg = morvex::graph;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<mg::Graph> graph = mg::Graph::New(nullptr);
  if (!mg::LoadGob(graph.get(), input).ok()) return 0;
  // Everything the graph offers must work on what was loaded.
  (void)mg::GvText(*graph);
  mg::Inspection seen = mg::Inspect(*graph);
  (void)mg::Markdown(seen);
  (void)mg::Markup(seen);
  std::string saved;
  if (!mg::SaveGob(graph.get(), saved).ok()) std::abort();
  std::shared_ptr<mg::Graph> again = mg::Graph::New(nullptr);
  if (!mg::LoadGob(again.get(), saved).ok()) std::abort();
  if (again->MachineCount() != graph->MachineCount()) std::abort();
  if (again->EdgeCount() != graph->EdgeCount()) std::abort();
  return 0;
}
