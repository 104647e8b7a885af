#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {

base::Result<std::string> DrawConnection(DrawState&, std::string_view,
                                         const v2irizoz::Connection&) {
  return std::string();
}

void WriteCrossingMasks(std::string&, std::string_view,
                        const std::vector<std::vector<v2irizoz::ConnectionGap>>&, const FrameBox&) {
}

}  // namespace vela::velasvg
