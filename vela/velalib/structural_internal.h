#pragma once
// The structural plans of Ostrel boards (layout continuity between steps):
// a moved subtree that glides while the rest stays, and the motion tests
// that the reveal and outline plans share with it. The plans refer to the
// previous board's shapes and connections, which stay unchanged while the
// plans live.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velalib/grid_motion_internal.h"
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

// ---- Board reveal ----

// Reveals and departures plan boards of at most this many shapes and
// connections; the rebound clearance compares every pop with the whole
// board, so it runs only up to the transfer limits.
inline constexpr size_t kMaxRevealShapes = 256;
inline constexpr size_t kMaxRevealConnections = 256;

// Rendered stroke widths of one board's shapes, made on first use.
class TraceShapeWidths {
 public:
  explicit TraceShapeWidths(const v2irizoz::Diagram& board) : board_(board) {}
  double Width(const std::string& id);
  std::pair<geo::Point, geo::Point> Adjustments(const v2irizoz::Connection& c);
  // Drawn length of the connection's path, 16 chords a curve.
  double Length(const v2irizoz::Connection& c);

 private:
  const v2irizoz::Diagram& board_;
  std::optional<std::unordered_map<std::string, double>> widths_;
};

struct BoardTrace {
  double start = 0;
  double end = 0;
  bool backwards = false;
  std::vector<geo::Point> points;  // in drawing order
  std::vector<double> lengths;     // cumulative, strictly increasing
  double dash_length = 0;
  double min_draw = 0;

  void Measure(const v2irizoz::Connection& c, TraceShapeWidths& widths);
  double Pickup() const;
  double Travel(double c) const;
  std::vector<geo::Point> Prefix(double r) const;
  double Length() const { return lengths.empty() ? 0 : lengths.back(); }
};

std::optional<BoardTrace> NewBoardTrace(const v2irizoz::Connection& c, bool backwards, double start,
                                        double end);

struct BoardBirth {
  geo::Point pivot;
  double rebound = 0;
  double start = 0;
  double contact = 0;
  double end = 0;
  std::optional<v2irizoz::MotionClip> label_box;
  std::optional<geo::Point> label_at;

  double Progress(double t) const;
  std::pair<double, double> Pop(double p) const;  // (scale, fade)
  v2irizoz::Shape SampleShape(double t, v2irizoz::Shape final_shape) const {
    SampleShapeInPlace(t, final_shape);
    return final_shape;
  }
  // The same on the frame's own copy of the final shape.
  void SampleShapeInPlace(double t, v2irizoz::Shape& s) const;
};

struct BoardReveal {
  TextMap<BoardBirth> nodes;
  TextMap<BoardTrace> wires;
  double end = 0;
  bool departing = false;

  void Apply(v2irizoz::Diagram& frame, double x) const;
};

// ---- Board outline ----

inline constexpr size_t kMaxOutlineObjects = 256;

struct BoardOutline {
  std::map<std::string, double, std::less<>> start;  // new container -> outline start
  bool needs_reveal = false;
  std::map<std::string, v2irizoz::Point, std::less<>>
      positions;                                 // moving shape -> previous top-left
  std::shared_ptr<const GridMotionEdges> edges;  // re-routed while gathering

  void Apply(v2irizoz::Diagram& frame, double x) const;
};

// The drawn fraction of an outline at progress d, slowing at the corners.
double BoardOutlineStroke(double d, double width, double height);

// ---- Sequence trace ----

struct SequenceMessage {
  const v2irizoz::Connection* target = nullptr;  // on the new board
  BoardTrace wire;
  v2irizoz::Point caption;  // the label's top-left on the new board
};

std::optional<SequenceMessage> NewSequenceMessage(const v2irizoz::Connection& c);

struct SequenceTrace {
  explicit SequenceTrace(const v2irizoz::Diagram& board) : shape_widths(board) {}

  TextMap<int64_t> actors;                     // previous x of actors that only slid sideways
  TextMap<int64_t> spans;                      // previous height of spans that are new (0) or grew
  TextMap<const v2irizoz::Connection*> lines;  // lifelines that only got longer
  TextMap<SequenceMessage> messages;
  double prepare = 0;
  // Filled while the messages are measured; frames read it.
  mutable TraceShapeWidths shape_widths;

  void Apply(v2irizoz::Diagram& frame, double x) const;
};

// Whether `after` is an in-order subsequence of equal elements of `before`.
bool UnchangedSurvivors(const std::vector<v2irizoz::Shape>& before,
                        const std::vector<v2irizoz::Shape>& after);
bool UnchangedSurvivors(const std::vector<v2irizoz::Connection>& before,
                        const std::vector<v2irizoz::Connection>& after);

}  // namespace vela::velalib::internal
