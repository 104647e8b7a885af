// TraceToShapeBorder per shape kind (no heap allocation on the
// allocation-free path; aim: under 1 us per call) and the SVG writer's
// throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "vela/internal/geomath/geomath.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/svg/markup.h"

namespace {

// Counts heap allocations so that the trace benchmarks can report them.
std::atomic<long> allocations{0};

}  // namespace

// Replaces the global allocator for the whole program, so the count also takes in allocations by
// the libraries and on other threads. That is why the benchmarks compare two readings and never
// use the total. Relaxed order is enough, as the counter guards no other data.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using vela::geo::Point;

// The benchmark argument is an index into this table. DenseRange takes its end from the table's
// size, now 0 to 22, so a new name is picked up by both trace benchmarks.
const char* const kKinds[] = {"Callout",       "Circle",  "Cloud",    "Cylinder", "Diamond",
                              "Document",      "Hexagon", "Oval",     "Package",  "Page",
                              "Parallelogram", "Person",  "C4Person", "Queue",    "Step",
                              "StoredData",    "Square",  "Class",    "Code",     "Image",
                              "RealSquare",    "Table",   "Text"};

void BM_TraceToShapeBorderPoint(benchmark::State& state) {
  const char* kind = kKinds[state.range(0)];
  vela::shape::Shape shape =
      vela::shape::NewShape(kind, vela::geo::NewBox(vela::geo::NewPoint(100, 100), 200, 120));
  // The box spans x 100 to 300 and y 100 to 220, so the edge comes from outside at (40, 80) and
  // meets the left side at (100, 117).
  Point previous{40, 80};
  // Read after the shape is built, so that its construction does not count towards
  // allocs_per_call.
  long before = allocations.load();
  for (auto _ : state) {
    Point border{100, 117};
    Point traced = vela::shape::TraceToShapeBorderPoint(shape, border, previous);
    benchmark::DoNotOptimize(traced);
  }
  state.SetLabel(kind);
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TraceToShapeBorderPoint)->DenseRange(0, sizeof(kKinds) / sizeof(kKinds[0]) - 1);

// The same, with edges arriving from 16 directions in turn (every one
// aimed at a point inside the box, met on the box's border first), so that
// the figure does not rest on one lucky or unlucky approach.
void BM_TraceToShapeBorderPointAround(benchmark::State& state) {
  const char* kind = kKinds[state.range(0)];
  constexpr double kX = 100, kY = 100, kW = 200, kH = 120;
  vela::shape::Shape shape =
      vela::shape::NewShape(kind, vela::geo::NewBox(vela::geo::NewPoint(kX, kY), kW, kH));
  struct Approach {
    Point previous;
    Point border;
  };
  Approach approaches[16];
  for (int i = 0; i < 16; ++i) {
    // The steps are 22.5 degrees, and the 0.3 shifts them to 6.75, 29.25 and so on, so no approach
    // runs exactly along an axis.
    double angle = 2 * 3.141592653589793 * (i + 0.3) / 16;
    // The factors stay between 0.2 and 0.8, which keeps the target within x 140 to 260 and y 124
    // to 196, inside the box.
    Point target{kX + kW * (0.5 + 0.3 * std::cos(3 * angle)),
                 kY + kH * (0.5 + 0.3 * std::sin(angle))};
    // 300 is more than the box's diagonal of about 233, so this point is outside whatever the
    // target, and the segment must cross the border.
    Point previous{target.x + 300 * std::cos(angle), target.y + 300 * std::sin(angle)};
    vela::geomath::Crossing hit = vela::geomath::FirstBoxIntersection(
        kX, kY, kW, kH, previous.x, previous.y, target.x, target.y);
    approaches[i] = {previous, Point{hit.x, hit.y}};
  }
  long before = allocations.load();
  int i = 0;
  for (auto _ : state) {
    // The mask wraps the index at 16 and works only while the number of approaches is a power of
    // two.
    const Approach& approach = approaches[i++ & 15];
    Point border = approach.border;
    Point traced = vela::shape::TraceToShapeBorderPoint(shape, border, approach.previous);
    benchmark::DoNotOptimize(traced);
  }
  state.SetLabel(kind);
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TraceToShapeBorderPointAround)->DenseRange(0, sizeof(kKinds) / sizeof(kKinds[0]) - 1);

// The class value and the label hold characters that markup has to escape, plus non-ASCII text, so
// escaping is part of the cost. The string starts empty on each pass, so its growth is timed too.
void BM_SvgWriter(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    for (int i = 0; i < 100; ++i) {
      out += vela::svg::OpenElement("g", {vela::svg::Attr("class", "node & <edge>"),
                                          vela::svg::FloatAttr("opacity", 0.25 * (i % 4))});
      out +=
          vela::svg::EmptyElement("path", {vela::svg::Attr("d", "M 10 20 L 110 20 C 1 2 3 4 5 6 Z"),
                                           vela::svg::IntAttr("stroke-width", i)});
      out += vela::svg::Text("label \"quoted\" text with ünïcode").Value();
      out += vela::svg::CloseElement("g");
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  // The sum runs over all passes, as SetBytesProcessed expects, and counts the bytes written out,
  // not the input.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SvgWriter);

}  // namespace

BENCHMARK_MAIN();
