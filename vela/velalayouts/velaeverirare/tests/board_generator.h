#pragma once
// Seeded boards for the ELK tests and benchmarks: containers nested up to
// three deep, SQL tables whose columns edges start and end at, labelled
// edges, self-loops and edges across containers. Header-only and free of
// test frameworks, so the benchmarks use it too.
//
//   std::string text = elk_boards::BoardText(seed, 200);
//   std::shared_ptr<velagraph::Graph> g = elk_boards::Sized(text);
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/rowlayout/pipeline.h"

namespace vela::elk_boards {

// A board of about `objects` objects.
inline std::string BoardText(uint32_t seed, int objects) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  std::string text;
  std::vector<std::string> leaves;
  std::vector<std::string> tables;
  int made = 0;
  int containers = std::max(1, objects / 12);
  for (int c = 0; c < containers && made < objects; ++c) {
    std::string path = "c" + std::to_string(c);
    for (int depth = below(3); depth > 0; --depth) path += ".d" + std::to_string(below(2));
    int children = 2 + below(6);
    for (int k = 0; k < children && made < objects; ++k, ++made) {
      leaves.push_back(path + ".n" + std::to_string(k));
    }
  }
  for (int t = 0; made < objects && t < objects / 25 + 1; ++t, ++made) {
    std::string name = "t" + std::to_string(t);
    text += name + ": {shape: sql_table; id: int; name: string; ref: int}\n";
    tables.push_back(name);
  }
  for (int i = 0; made < objects; ++i, ++made) leaves.push_back("l" + std::to_string(i));
  for (const std::string& leaf : leaves) text += leaf + "\n";
  if (leaves.size() < 2) return text;
  int edges = int(leaves.size()) + below(int(leaves.size()) / 3 + 1);
  const char* columns[] = {"id", "name", "ref"};
  for (int e = 0; e < edges; ++e) {
    std::string src = leaves[below(int(leaves.size()))];
    std::string dst = leaves[below(int(leaves.size()))];
    if (!tables.empty() && below(8) == 0) {
      src = tables[below(int(tables.size()))] +
            (below(2) == 0 ? "" : std::string(".") + columns[below(3)]);
    }
    if (!tables.empty() && below(8) == 0) {
      dst = tables[below(int(tables.size()))] +
            (below(2) == 0 ? "" : std::string(".") + columns[below(3)]);
    }
    if (below(20) == 0) dst = src;
    text += src + " -> " + dst;
    if (below(3) == 0) text += ": e" + std::to_string(e);
    text += "\n";
  }
  return text;
}

// The board compiled and sized with made-up text sizes (10 per byte wide,
// the font size high); null when it does not compile.
inline std::shared_ptr<velagraph::Graph> Sized(const std::string& text) {
  return rowlayout::CompileSized(text);
}

}  // namespace vela::elk_boards
