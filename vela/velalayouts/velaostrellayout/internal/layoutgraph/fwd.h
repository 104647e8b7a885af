#pragma once
// Forward declarations of the engine graph's records.
#include <cstdint>

namespace vela::layoutgraph {

class Arena;
class Graph;
class Nodes;
struct Cluster;
struct Edge;
struct EdgeAbduction;
struct HerdAssignment;
struct Hierarchy;
struct Icon;
struct Label;
struct Node;
struct Sequence;
struct Tree;

// Transaction scratch that the geometry transactions keep on a graph.
struct CommitScratch;
struct ContainerMemo;
struct ExistingOverlapSet;
struct GraphState;
struct PlacementPrefilter;

}  // namespace vela::layoutgraph
