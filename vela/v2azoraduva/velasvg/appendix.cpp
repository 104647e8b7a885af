// Appendix items, positioned tooltips and the legend.
#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {

base::Error AddAppendixItems(std::string&, std::string_view, const shape::Shape&, MarkdownRenderer&,
                             const v2irizoz::Shape&) {
  return {};
}

}  // namespace vela::velasvg
