#pragma once
// The generated diagrams of the IR benchmarks (bench/vela_ir_bench.cpp),
// which tests compile too: what is timed is also checked.
#include <memory>
#include <string>

#include "vela/velair/velair.h"

namespace vela::velair::testing {

// n shapes in containers of ten, with labels, styles, n edges, variables,
// spreads and ten steps.
inline std::string GenerateIrBenchText(int n, int steps = 10) {
  std::string s = "vars: {\n  color: blue\n  base: {style.stroke: red; shape: rectangle}\n}\n";
  for (int i = 0; i < n; ++i) {
    std::string c = "c" + std::to_string(i / 10);
    std::string id = c + ".n" + std::to_string(i);
    s += id + ": Node " + std::to_string(i) + " {...${base}; style.fill: ${color}}\n";
  }
  for (int i = 0; i < n; ++i) {
    s += "c" + std::to_string(i / 10) + ".n" + std::to_string(i) + " -> c" +
         std::to_string(((i + 7) % n) / 10) + ".n" + std::to_string((i + 7) % n) + ": e" +
         std::to_string(i) + "\n";
  }
  if (steps == 0) return s;
  s += "steps: {\n";
  for (int i = 0; i < steps; ++i) {
    s += "  s" + std::to_string(i) + ": {c0.n0.style.fill: " + (i % 2 == 0 ? "green" : "red") +
         "}\n";
  }
  s += "}\n";
  return s;
}

// The same diagram with globs in force from the top (so every later field
// and edge meets them), a filter, classes and two imports.
inline std::string GenerateFullIrBenchText(int n) {
  std::string s =
      "classes: {hot: {style.fill: red}; cold: {style.fill: blue}}\n"
      "*.style.shadow: true\n"
      "**.tooltip: node\n"
      "(** -> **)[*].style.stroke-width: 3\n"
      "*: {&shape: circle; style.multiple: true}\n"
      "imported: @lib/a\n"
      "...@lib/b\n";
  return s + GenerateIrBenchText(n);
}

inline std::shared_ptr<MemoryFS> BenchFs() {
  auto fs = std::make_shared<MemoryFS>();
  fs->Add("lib/a.vela", "x: {shape: circle}\ny -> x\n");
  fs->Add("lib/b.vela", "vars: {extra: 1}\nz: {class: hot}\n");
  return fs;
}

}  // namespace vela::velair::testing
