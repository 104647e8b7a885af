#pragma once
// The structural plans of Ostrel boards (layout continuity between steps):
// a moved subtree that glides while the rest stays, and the motion tests
// that the reveal and outline plans share with it. The plans refer to the
// previous board's shapes and connections, which stay unchanged while the
// plans live.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "vela/v2irizoz/diagram.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

// Both boards hold at most this many shapes and connections for a transfer:
// they bound the pairwise motion test and the wire clearance test.
inline constexpr size_t kMaxTransferShapes = 40;
inline constexpr size_t kMaxTransferConnections = 48;

struct BoardTransfer {
  const v2irizoz::Diagram* before = nullptr;
  // New shape ID -> the previous board's shape it glides from.
  std::map<std::string, const v2irizoz::Shape*, std::less<>> shapes;
  std::set<std::string, std::less<>> moved;  // the moved subtree, by new IDs
  // Wires carried rigidly: new ID -> previous wire, and the previous IDs.
  std::map<std::string, const v2irizoz::Connection*, std::less<>> stays;
  std::set<std::string, std::less<>> old_stays;
  std::map<std::string, std::string, std::less<>> caption_ids;
  double reconnect = 0;  // in [0.14, 0.84]

  v2irizoz::Diagram Sample(const v2irizoz::Diagram& base, double x) const;
};

// Whether two boxes moving linearly from their start to their end boxes
// over the same time overlap at some moment (touching does not count).
bool MotionBoxesCross(const v2irizoz::Shape& a0, const v2irizoz::Shape& a1,
                      const v2irizoz::Shape& b0, const v2irizoz::Shape& b1);
// Whether a shape moving from `start` to `end` touches the wire while the
// wire is carried by (dx, dy) over the same time.
bool TransferWireCrosses(const v2irizoz::Connection& wire, int64_t dx, int64_t dy,
                         const v2irizoz::Shape& start, const v2irizoz::Shape& end);
// The fraction at which fading wires come back for a largest change `g`.
double TransferReconnect(int64_t g);

}  // namespace vela::velalib::internal
