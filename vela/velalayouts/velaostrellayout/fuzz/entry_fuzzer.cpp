// Bytes become a board graph as the compiler leaves it, then spoil it:
// children shared between parents or forming cycles, objects without boxes,
// NaN and huge numbers, bad styles, label positions and near keys, lifeline
// ends and table columns. The input checks and translation must refuse what
// is unsound with one of their own messages, and a graph they accept must
// translate into an engine graph that passes the engine's preflight.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/geo/box.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velasequence/sequence.h"
#include "vela/velaparser/parser.h"

namespace {

using vela::velagraph::Edge;
using vela::velagraph::Object;
using vela::velagraph::OptionalScalar;
using vela::velagraph::Scalar;

// At four bytes per operation this allows at most 1024 operations.
constexpr size_t kMaxInput = 4096;  // bytes; larger inputs are cut
// The root counts too, because it is the first entry of the object list in Build.
constexpr size_t kMaxObjects = 64;

// Ordinary sizes are mixed with negative, huge and non-finite ones. Number takes a byte modulo the
// table length, so adding an entry changes what a stored input builds.
const double kNumbers[] = {0,
                           1,
                           10,
                           40.5,
                           -7,
                           1e9,
                           1e9 + 1,
                           -1e9,
                           1e300,
                           -0.0,
                           3e-9,
                           1e12,
                           250,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
const char* kIds[] = {"a", "b", "label", "Shape", "x y", "top-left", "style", "A", "ü", ""};
const char* kStyleValues[] = {"1",
                              "true",
                              "0",
                              "yes",
                              "0.5",
                              "-1",
                              "2",
                              "2.0",
                              "",
                              "#000f",
                              "red",
                              "NaN",
                              "Inf",
                              "1e9",
                              "99999999999",
                              "transparent",
                              "linear-gradient(red, #0000)"};
const char* kPositions[] = {"OUTSIDE_TOP_LEFT", "UNLOCKED_TOP", "INSIDE_MIDDLE_CENTER",
                            "BORDER_TOP_LEFT",  "nonsense",     ""};
const char* kNearKeys[] = {"a",       "\"label\"",  "top-left", "a.b",
                           "missing", "b.top-left", "label",    "A.B.C"};
const char* kShapes[] = {"",          "Rectangle", "step",   "sql_table",
                         "hierarchy", "Code",      "circle", "nope"};

// rfind with position 0 matches only at the start of the message. A refusal whose wording begins
// differently makes the fuzzer abort, so a new opening has to be listed here as well.
bool KnownRefusal(const std::string& message) {
  for (const char* prefix : {"Vela ", "ostrel ", "OSTREL ", "allocate Vela ", "requested Vela "}) {
    if (message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// abort is what makes libFuzzer record the input as a crash; the message is printed first so that
// the cause can be read from the log.
[[noreturn]] void Fail(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::abort();
}

double Number(uint8_t b) { return kNumbers[b % (sizeof(kNumbers) / sizeof(kNumbers[0]))]; }

template <size_t N>
const char* Pick(const char* const (&table)[N], uint8_t b) {
  return table[b % N];
}

// The modulus must equal the number of entries in the table. The result points into the given
// style: byte 13 selects index 3, the fill pattern.
OptionalScalar* StyleField(vela::velagraph::Style& s, uint8_t b) {
  OptionalScalar* fields[] = {&s.opacity,      &s.stroke,    &s.fill,      &s.fill_pattern,
                              &s.stroke_width, &s.font_size, &s.three_dee, &s.multiple,
                              &s.bold,         &s.shadow};
  return fields[b % 10];
}

// Ops of four bytes over the objects made so far.
void Build(const uint8_t* data, size_t size, vela::velagraph::Graph& g) {
  // Starting with the root keeps the list from being empty, so the modulo in the lookup below is
  // defined from the first operation on.
  std::vector<Object*> objects{g.root};
  std::vector<Edge*> edges;
  auto object = [&](uint8_t b) { return objects[b % objects.size()]; };
  // One to three leftover bytes are ignored: ten bytes give two operations.
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
    Object* x = object(a);
    Object* y = object(b);
    // Two of the twelve values create a child, which makes growth twice as likely as any other
    // single operation.
    switch (op % 12) {
      case 0:
      case 1: {  // a child, sized
        if (objects.size() >= kMaxObjects) break;
        // The number cycles through 0, 1 and 2, so ids repeat soon. A repeat under the same parent
        // is skipped, while one under another parent is kept.
        std::string id = std::string(Pick(kIds, c)) + std::to_string(objects.size() % 3);
        if (x->children().count(id) != 0) break;
        Object* o = x->NewObject(id);
        // The box has a size but no corner yet: widths run from 10 to 99 and heights from 10 to
        // 59.
        o->SetBox(vela::geo::NewBox(nullptr, 10 + c % 90, 10 + b % 50));
        o->MutableAttributes().label_dimensions = {c % 40, b % 20};
        objects.push_back(o);
        break;
      }
      case 2:  // a shared or cyclic child
        if (y == g.root) break;
        // y keeps its old parent, and x may be y itself, so this yields shared children and
        // cycles. Without bit 0 of c the child is in the array but not put in the map, which lets
        // the two disagree.
        x->MutableChildrenArray().push_back(y);
        if (c & 1) x->MutableChildren()[y->id()] = y;
        break;
      case 3:  // geometry
        // Once bit 3 of c has removed a box, later geometry operations on that object do nothing.
        if (x->box() == nullptr) break;
        if (c & 1) x->box()->width = Number(b);
        if (c & 2) x->box()->height = Number(b >> 1);
        if (c & 4) x->box()->top_left = vela::geo::NewPoint(Number(b), Number(c >> 3));
        if (c & 8) x->SetBox(nullptr);
        break;
      case 4: {  // an edge with a route
        Edge* e = g.MakeEdge();
        e->SetSrc(x);
        e->SetDst((c & 16) != 0 ? x : y);
        e->src_arrow = (c & 1) != 0;
        e->dst_arrow = (c & 2) != 0;
        e->index = static_cast<int>(edges.size());
        // The point count comes from the same two low bits as the arrows: c = 2 gives a
        // destination arrow and two points, c = 3 both arrows and three points.
        size_t points = c % 4;
        for (size_t i = 0; i < points; ++i) {
          // The sums are narrowed to a byte again, so b = 255 with i = 1 wraps to entry 0.
          e->MutableRoute().push_back(vela::geo::NewPoint(Number(b + i), Number(a + 2 * i)));
        }
        if (c & 4) e->MutableAttributes().label.value = "l";
        if (c & 8) (void)e->MutableDstArrowhead();
        g.edges.push_back(e);
        edges.push_back(e);
        break;
      }
      // The text is stored unparsed and without regard to the field, so a colour can land in a
      // numeric field and a number in a boolean one.
      case 5:  // a style value
        *StyleField(x->MutableAttributes().style, b) = Scalar{Pick(kStyleValues, c), nullptr, 0};
        break;
      case 6: {  // a near key
        auto key = vela::velaparser::ParseKey(Pick(kNearKeys, c));
        // A key that fails to parse is dropped, leaving the object's previous near key in place.
        if (key.ok()) x->MutableAttributes().near_key = *key;
        break;
      }
      case 7:  // label and icon positions
        if (c & 1) x->SetLabelPosition(Pick(kPositions, b));
        if (c & 2) x->SetIconPosition(Pick(kPositions, b >> 2));
        if (!edges.empty() && (c & 4))
          edges[a % edges.size()]->SetLabelPosition(Pick(kPositions, b));
        if (!edges.empty() && (c & 8)) edges[a % edges.size()]->label_percentage = Number(b);
        break;
      case 8: {  // locked position and requested sizes
        const char* value = Pick(kStyleValues, b);
        if (c & 1) x->MutableAttributes().top = Scalar{value, nullptr, 0};
        if (c & 2) x->MutableAttributes().left = Scalar{value, nullptr, 0};
        if (c & 4) x->MutableAttributes().width_attr = Scalar{value, nullptr, 0};
        if (c & 8) x->MutableAttributes().height_attr = Scalar{value, nullptr, 0};
        break;
      }
      case 9:  // shapes and table columns
        x->MutableAttributes().shape.value = Pick(kShapes, c);
        // The low three bits of c pick the shape and bit 3 adds the table, so columns can end up
        // on an object that is not shaped as a table.
        if (c & 8) {
          x->MutableSqlTable().emplace();
          x->MutableSqlTable()->columns.emplace(b % 5);
        }
        // The index runs from -1 to 5 while a table has at most four columns, so both ends can be
        // out of range.
        if (!edges.empty() && (c & 16)) edges[a % edges.size()]->src_table_column_index = b % 7 - 1;
        break;
      case 10: {  // a lifeline end, outside the tree
        // The end is reachable only through its edge: it joins neither the object list used here
        // nor a parent's children. With bit 0 of c clear it also has no graph.
        Object* end = g.MakeObject();
        if ((c & 1) == 0) end->SetGraph(nullptr);
        end->SetId(vela::velasequence::LifelineEndID(x->id()));
        Edge* e = g.MakeEdge();
        e->SetSrc(x);
        e->SetDst(end);
        e->dst_arrow = (c & 2) != 0;
        g.edges.push_back(e);
        edges.push_back(e);
        break;
      }
      // Each variant changes one side only: a list entry is dropped or repeated, or a parent
      // pointer is set without touching the children of either parent.
      case 11:  // the flat lists out of step with the tree
        if ((c & 3) == 0 && !g.objects.empty()) g.objects.pop_back();
        if ((c & 3) == 1) g.objects.push_back(y);
        if ((c & 3) == 2 && !edges.empty()) g.edges.push_back(edges[b % edges.size()]);
        if ((c & 3) == 3) y->SetParent(x);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  std::shared_ptr<vela::velagraph::Graph> board = vela::velagraph::NewGraph();
  Build(data, size, *board);
  base::Context ctx;
  // Both modes run on the same board, each with a new engine graph. A refusal in the first does
  // not skip the second.
  for (bool keep_geometry : {false, true}) {
    vela::layoutgraph::Graph engine;
    base::Result<vela::velaostrellayout::Translation> t =
        vela::velaostrellayout::TranslateGraph(&ctx, board.get(), &engine, keep_geometry);
    if (!t.ok()) {
      if (!KnownRefusal(t.error().Message())) Fail("unexpected refusal", t.error().Message());
      continue;
    }
    // From here the translation has accepted the board, so a preflight error is a disagreement
    // between the two and not a valid refusal.
    base::Result<void> preflight = vela::layoutgraph::Validate(&ctx, "Fuzz", &engine);
    if (!preflight.ok()) Fail("accepted graph fails the preflight", preflight.error().Message());
  }
  return 0;
}
