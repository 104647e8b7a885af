#pragma once
// Small machine graphs for the visualizer's tests: machines added the way
// telemetry adds them, pipes laid over a snapshot of the store.
//
//   GraphBuilder b;
//   b.Mach("a", {"Start", "Ready"}, {{"Ready", {.require = S{"Start"}}}});
//   b.Pipe("a", "Ready", "b", "Start", kMutAdd);
//   std::shared_ptr<graph::Graph> g = b.Build();
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"

namespace morvex::tools::visualizer::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FixtureMach {
  std::string id;
  machine::S states;
  machine::Schema schema;
  std::string parent;
  std::vector<std::string> tags;
  std::vector<uint64_t> ticks;  // by state position; odd is active
};

struct FixturePipe {
  std::string from_mach, from_state, to_mach, to_state;
  int64_t mut = graph::types::kMutAdd;
};

class GraphBuilder {
 public:
  // States of `states` missing from `schema` get an empty definition.
  GraphBuilder& Mach(FixtureMach mach) {
    machs_.push_back(std::move(mach));
    return *this;
  }
  GraphBuilder& Pipe(FixturePipe pipe) {
    pipes_.push_back(std::move(pipe));
    return *this;
  }

  std::shared_ptr<graph::Graph> Build() const {
    std::shared_ptr<graph::Graph> g = graph::Graph::New(nullptr);
    graph::Graph::LoopLock loop(*g);
    for (const FixtureMach& m : machs_) {
      graph::types::Machine record;
      machine::Serialized ser;
      ser.id = m.id;
      ser.state_names = m.states;
      ser.time = machine::Time(m.states.size(), 0);
      for (size_t i = 0; i < m.ticks.size() && i < ser.time.size(); ++i) ser.time[i] = m.ticks[i];
      ser.tags = m.tags;
      record.Serialized = ser;
      record.Schema = m.schema;
      for (const std::string& s : m.states) {
        if (!record.Schema.contains(s)) record.Schema[s] = machine::State{};
      }
      record.SchemaHash = "abcdef";
      record.Parent = m.parent;
      MUST(g->AddMachine(loop, std::move(record)));
    }
    if (pipes_.empty()) return g;
    graph::StoreSnapshot snap = g->Snapshot();
    for (const FixturePipe& p : pipes_) {
      graph::types::EdgeData data;
      data.MachPipesTo.push_back({p.from_state, p.to_state, p.mut});
      snap.edges.push_back({p.from_mach, p.to_mach, {std::move(data)}});
    }
    graph::MachineTable machines = g->Machines(loop);
    MUST(g->Load(loop, std::move(machines), snap.vertices, snap.edges));
    return g;
  }

 private:
  std::vector<FixtureMach> machs_;
  std::vector<FixturePipe> pipes_;
};

// orchestrator: its own states, tags, an active mutual remove pair;
// worker-1: its child, RPC-connected to it, one-way remove; logger: piped to.
inline std::shared_ptr<graph::Graph> ThreeMachines() {
  GraphBuilder b;
  b.Mach({.id = "orchestrator",
          .states = machine::S{"Exception", "Start", "Ready", "Working", "Idle"},
          .schema = {{"Ready", machine::State{.require = machine::S{"Start"}}},
                     {"Working",
                      machine::State{.require = machine::S{"Ready"}, .remove = machine::S{"Idle"}}},
                     {"Idle", machine::State{.add = machine::S{"Ready"},
                                             .remove = machine::S{"Working", "Idle"}}}},
          .tags = {"env:prod", "role:main"},
          .ticks = {0, 1, 1, 2, 3}});
  b.Mach({.id = "worker-1",
          .states = machine::S{"Exception", "Start", "Ready", "Task"},
          .schema = {{"Task", machine::State{.require = machine::S{"Start"},
                                             .remove = machine::S{"Ready"}}}},
          .parent = "orchestrator",
          .tags = {"src-id:orchestrator"},
          .ticks = {0, 1, 0, 1}});
  b.Mach({.id = "logger", .states = machine::S{"Exception", "Start", "Log"}, .ticks = {0, 1, 0}});
  b.Pipe({"orchestrator", "Ready", "logger", "Log", graph::types::kMutAdd});
  b.Pipe({"orchestrator", "Working", "worker-1", "Task", graph::types::kMutRemove});
  b.Pipe({"orchestrator", "Idle", "worker-1", "Task", graph::types::kMutAdd});
  return b.Build();
}

// Compares with the golden file testdata/NAME under `dir`;
// VISUALIZER_UPDATE_GOLDENS=1 rewrites it.
inline void ExpectGolden(const std::string& dir, std::string_view name, const std::string& got) {
  const std::string path = dir + "/testdata/" + std::string(name);
  if (std::getenv("VISUALIZER_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, ReadFile(path)) << "golden " << name;
}

}  // namespace morvex::tools::visualizer::testing
