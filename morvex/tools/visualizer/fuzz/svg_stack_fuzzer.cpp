// Stacks the input, split at NUL bytes into panels, and checks that a
// successful merge is a document that decodes again with every panel's
// inner markup kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "morvex/tools/visualizer/stack.h"

namespace mv = morvex::tools::visualizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> panels;
  size_t start = 0;
  while (panels.size() < 8) {
    size_t cut = input.find('\0', start);
    panels.emplace_back(input.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  base::Result<std::string> merged = mv::MergeSvgs(base::Background(), panels);
  if (!merged.ok()) return 0;
  base::Result<mv::Svg> again = mv::ParseSvgRoot(*merged);
  if (!again.ok()) std::abort();
  for (const std::string& panel : panels) {
    if (panel.empty()) continue;
    base::Result<mv::Svg> root = mv::ParseSvgRoot(panel);
    if (!root.ok() || again->Content.find(root->Content) == std::string::npos) std::abort();
  }
  return 0;
}
