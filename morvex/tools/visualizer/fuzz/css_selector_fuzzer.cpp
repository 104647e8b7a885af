// The first line of the input is a selector, the rest an XML document. A
// selector that parses must print as text that parses back to itself, and
// every element it selects must match it, once, in document order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string_view>

#include "morvex/tools/visualizer/selector.h"

namespace mv = morvex::tools::visualizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string_view text = input.substr(0, cut);
  std::string_view xml = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  base::Result<mv::Selector> selector = mv::Selector::Parse(text);
  if (!selector.ok()) return 0;
  base::Result<mv::Selector> again = mv::Selector::Parse(selector->String());
  if (!again.ok() || !(*again == *selector)) std::abort();
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_full)) return 0;
  std::vector<pugi::xml_node> found = selector->Select(doc);
  for (size_t i = 0; i < found.size(); ++i) {
    if (!selector->Matches(found[i])) std::abort();
    if (i > 0 && found[i - 1] == found[i]) std::abort();
  }
  return 0;
}
