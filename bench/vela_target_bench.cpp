// The target diagram's hash id against a plain JSON encoding of the same
// records (aim: HashID within 1.3x of EncodeJson), the crossing sweep
// against comparing every pair of segments (aim: 10x faster or more), and a
// 1,000-shape board validated, hashed and given its gaps (aim: under 5 ms).
#include <benchmark/benchmark.h>

#include <random>

#include "base/json/codec.h"
#include "vela/v2irizoz/crossing.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/v2irizoz/validate.h"

namespace {

using namespace vela::v2irizoz;

// Only the id, label and position differ between shapes. MakeConnection spells its ends with the
// same "shape" plus number pattern, so the two must stay in step.
Shape MakeShape(std::mt19937& random, int i) {
  Shape s;
  s.id = "shape" + std::to_string(i);
  s.type = "rectangle";
  // A braced list is evaluated left to right, so x takes the first draw and y the second.
  s.pos = {static_cast<int64_t>(random() % 20000), static_cast<int64_t>(random() % 20000)};
  s.width = 100;
  s.height = 60;
  s.opacity = 1;
  s.stroke_width = 2;
  s.fill = "B6";
  s.stroke = "B1";
  s.label = "Shape <" + std::to_string(i) + ">";
  s.label_position = "INSIDE_MIDDLE_CENTER";
  s.label_width = 60;
  s.label_height = 20;
  s.font_size = 16;
  s.font_family = "DEFAULT";
  s.color = "N1";
  return s;
}

// A staircase of five orthogonal legs starting somewhere on the board.
Connection MakeConnection(std::mt19937& random, int i, int shapes, double area) {
  Connection c;
  c.id = "(a -> b)[" + std::to_string(i) + "]";
  // `shapes` is a divisor here and must not be zero. The ends are drawn independently of each
  // other and of the route, so both may name the same shape.
  c.src = "shape" + std::to_string(random() % shapes);
  c.dst = "shape" + std::to_string(random() % shapes);
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.stroke = "B1";
  c.border_radius = 4;
  c.label_position = "INSIDE_MIDDLE_CENTER";
  c.label_percentage = 0.5;
  double x = std::uniform_real_distribution<double>(0, area)(random);
  double y = std::uniform_real_distribution<double>(0, area)(random);
  c.route.push_back(vela::geo::NewPoint(x, y));
  // Even legs move x and odd legs move y, giving six points with a right angle at each inner one.
  // From (100, 100), steps of 50 and -30 lead to (150, 100) and then (150, 70). Nothing clamps the
  // walk, so a route can leave the board.
  for (int leg = 0; leg < 5; ++leg) {
    double step = std::uniform_real_distribution<double>(20, 120)(random);
    if (random() % 2) step = -step;
    if (leg % 2 == 0) {
      x += step;
    } else {
      y += step;
    }
    c.route.push_back(vela::geo::NewPoint(x, y));
  }
  return c;
}

// Built on the first call and shared by the two 10,000-record benchmarks, so both read identical
// data. They fetch it ahead of their loops, which keeps the building out of the timing.
const Diagram& HashBoard() {
  static const Diagram board = [] {
    // Shapes and connections draw from this one seeded generator, so changing the number of shapes
    // also shifts the draws behind the routes.
    std::mt19937 random(1);
    Diagram d;
    d.shapes.emplace();
    d.connections.emplace();
    for (int i = 0; i < 10000; ++i) d.shapes->push_back(MakeShape(random, i));
    for (int i = 0; i < 10000; ++i) {
      d.connections->push_back(MakeConnection(random, i, 10000, 20000));
    }
    return d;
  }();
  return board;
}

void BM_HashID(benchmark::State& state) {
  const Diagram& board = HashBoard();
  for (auto _ : state) {
    base::Result<std::string> id = board.HashID(std::nullopt);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_HashID)->Unit(benchmark::kMillisecond);

void BM_EncodeJsonSameRecords(benchmark::State& state) {
  const Diagram& board = HashBoard();
  for (auto _ : state) {
    // One iteration's time is the sum of these three encodings, to be set against a single HashID
    // call.
    base::Result<std::string> shapes = base::EncodeJson(board.shapes);
    base::Result<std::string> connections = base::EncodeJson(board.connections);
    base::Result<std::string> root = base::EncodeJson(board.root);
    benchmark::DoNotOptimize(shapes);
    benchmark::DoNotOptimize(connections);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_EncodeJsonSameRecords)->Unit(benchmark::kMillisecond);

// 2,000 routes of five segments make 10,000 segments, or about 50 million pairs to compare
// exhaustively. Starts fall in a square of side 8,000 instead of 20,000, which packs the routes
// closer together.
const std::vector<Connection>& CrossingBoard() {
  static const std::vector<Connection> connections = [] {
    std::mt19937 random(2);
    std::vector<Connection> list;
    for (int i = 0; i < 2000; ++i) {
      Connection c = MakeConnection(random, i, 1, 8000);
      c.border_radius = 0;  // five drawn segments each
      list.push_back(std::move(c));
    }
    return list;
  }();
  return connections;
}

// Both sweeps publish this total for the same board, so differing counters would show that they
// disagree.
void CountGaps(benchmark::State& state, const std::vector<std::vector<ConnectionGap>>& gaps) {
  size_t total = 0;
  for (const auto& list : gaps) total += list.size();
  state.counters["gaps"] = static_cast<double>(total);
}

void BM_ConnectionCrossings(benchmark::State& state) {
  // Kept outside the loop so that the last round's result can be counted once timing has ended.
  std::vector<std::vector<ConnectionGap>> gaps;
  for (auto _ : state) {
    gaps = ConnectionCrossings(CrossingBoard(), {}, false, nullptr);
    benchmark::DoNotOptimize(gaps);
  }
  CountGaps(state, gaps);
}
BENCHMARK(BM_ConnectionCrossings)->Unit(benchmark::kMillisecond);

void BM_AllPairsCrossings(benchmark::State& state) {
  std::vector<std::vector<ConnectionGap>> gaps;
  for (auto _ : state) {
    gaps = ConnectionCrossingsAllPairs(CrossingBoard(), {}, false, nullptr);
    benchmark::DoNotOptimize(gaps);
  }
  CountGaps(state, gaps);
}
BENCHMARK(BM_AllPairsCrossings)->Unit(benchmark::kMillisecond);

// The same recipe as HashBoard with a tenth of the records on an equal area, under its own seed.
const Diagram& Board1000() {
  static const Diagram board = [] {
    std::mt19937 random(3);
    Diagram d;
    d.shapes.emplace();
    d.connections.emplace();
    for (int i = 0; i < 1000; ++i) d.shapes->push_back(MakeShape(random, i));
    for (int i = 0; i < 1000; ++i) {
      d.connections->push_back(MakeConnection(random, i, 1000, 20000));
    }
    return d;
  }();
  return board;
}

void BM_ValidateHashAndGaps1000Shapes(benchmark::State& state) {
  const Diagram& board = Board1000();
  // Indexed once before the loop, so the measured time does not include building the index.
  ShapeMap shapes = IndexShapes(board);
  for (auto _ : state) {
    base::Error err = ValidateRenderTarget(&board);
    if (err) state.SkipWithError(err.Message().c_str());
    base::Result<std::string> id = board.HashID(std::nullopt);
    auto gaps = ConnectionCrossings(*board.connections, shapes, false, nullptr);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(gaps);
  }
}
BENCHMARK(BM_ValidateHashAndGaps1000Shapes)->Unit(benchmark::kMillisecond);

// The three steps on their own.
void BM_Validate1000Shapes(benchmark::State& state) {
  for (auto _ : state) {
    base::Error err = ValidateRenderTarget(&Board1000());
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_Validate1000Shapes)->Unit(benchmark::kMillisecond);

void BM_HashID1000Shapes(benchmark::State& state) {
  for (auto _ : state) {
    base::Result<std::string> id = Board1000().HashID(std::nullopt);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_HashID1000Shapes)->Unit(benchmark::kMillisecond);

// Diagnostics: the byte form alone, and FNV-1a as a separate pass over it.
void BM_Bytes1000Shapes(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    base::Result<std::string> bytes = Board1000().Bytes();
    // The board never changes between rounds, so the size from the last one holds for all of them.
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Bytes1000Shapes)->Unit(benchmark::kMillisecond);

void BM_Fnv1aPass1000Shapes(benchmark::State& state) {
  // Serialized ahead of the loop, which leaves only the hash pass in the timing.
  std::string bytes = *Board1000().Bytes();
  for (auto _ : state) {
    uint32_t h = 2166136261u;
    // The xor comes before the multiply, and the product wraps modulo 2^32. Reading the bytes as
    // unsigned matters: a signed char holding 0x80 would widen to 0xFFFFFF80 and disturb the upper
    // 24 bits.
    for (unsigned char b : bytes) h = (h ^ b) * 16777619u;
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_Fnv1aPass1000Shapes)->Unit(benchmark::kMillisecond);

void BM_Gaps1000Shapes(benchmark::State& state) {
  ShapeMap shapes = IndexShapes(Board1000());
  for (auto _ : state) {
    auto gaps = ConnectionCrossings(*Board1000().connections, shapes, false, nullptr);
    benchmark::DoNotOptimize(gaps);
  }
}
BENCHMARK(BM_Gaps1000Shapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
