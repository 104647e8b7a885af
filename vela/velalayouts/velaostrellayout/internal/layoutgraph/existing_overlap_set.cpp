/*
 * Interns nodes into a dense table and stores overlap pairs as lists of table positions. A node's
 * overlap_slot is only a hint, and a hash index built on demand answers when it fails. Pairs enter
 * through AddPair, in both directions, or from a caller's map, in one. NearExceptionsOf then
 * stamps a node's near partners with a generation number, which IsMarked compares.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"

#include <algorithm>
#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {

typedpool::Pool<OverlapExceptionScratch> overlap_exception_pool([] {
  return std::make_unique<OverlapExceptionScratch>();
});

void ExistingOverlapSet::Reset() {
  nodes.clear();
  near_keys = 0;
  near_refs = 0;
  index.reset();
  near_map.clear();
  exact_map.clear();
}

int32_t ExistingOverlapSet::IndexOf(const Node* node) {
  if (!node || nodes.empty()) return -1;
  // Another set may have written this slot, so the table entry must name this very node; the range
  // test comes first to keep the read in bounds.
  int32_t hint = node->overlap_slot;
  if (hint >= 0 && static_cast<size_t>(hint) < nodes.size() && nodes[hint] == node) return hint;
  if (!index) {
    index.emplace();
    index->reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) index->emplace(nodes[i], static_cast<int32_t>(i));
  }
  auto it = index->find(node);
  return it == index->end() ? -1 : it->second;
}

int32_t ExistingOverlapSet::Append(Node* node) {
  size_t i = nodes.size();
  nodes.push_back(node);
  // Reuse the partner lists an earlier fill left beyond the length.
  if (near.size() <= i) near.resize(i + 1);
  if (exact.size() <= i) exact.resize(i + 1);
  // Reset does not touch the partner lists, so a reused position still holds its former partners
  // until here.
  near[i].clear();
  exact[i].clear();
  return static_cast<int32_t>(i);
}

int32_t ExistingOverlapSet::Intern(Node* node) {
  int32_t hint = node->overlap_slot;
  if (hint >= 0 && static_cast<size_t>(hint) < nodes.size() && nodes[hint] == node) return hint;
  int32_t i = Append(node);
  node->overlap_slot = i;
  return i;
}

void ExistingOverlapSet::AddPair(bool is_exact, Node* a, Node* b, bool deduplicate) {
  // Both nodes are interned before a list is referenced, because Append can resize the outer
  // vectors. From empty, near pairs a-b then a-c take near_keys to 2 and 3, near_refs to 2 and 4.
  int32_t ia = Intern(a);
  int32_t ib = Intern(b);
  std::vector<std::vector<int32_t>>& lists = is_exact ? exact : near;
  std::vector<int32_t>& of_a = lists[ia];
  if (deduplicate && std::find(of_a.begin(), of_a.end(), ib) != of_a.end()) return;
  if (!is_exact && of_a.empty()) ++near_keys;
  of_a.push_back(ib);
  std::vector<int32_t>& of_b = lists[ib];
  if (!is_exact && of_b.empty()) ++near_keys;
  of_b.push_back(ia);
  if (!is_exact) near_refs += 2;
}

uint32_t ExistingOverlapSet::NextGeneration() {
  if (marks.size() < nodes.size()) {
    marks.assign(nodes.size(), 0);
    generation = 0;
  }
  // Zero is the value of an unmarked index, so a wrap clears the marks and resumes at 1.
  if (generation == std::numeric_limits<uint32_t>::max()) {
    std::fill(marks.begin(), marks.end(), 0);
    generation = 1;
  } else {
    ++generation;
  }
  return generation;
}

NearExceptions ExistingOverlapSet::NearExceptionsOf(const Node* node) {
  int32_t i = IndexOf(node);
  if (i < 0 || near[i].empty()) return {};
  uint32_t gen = NextGeneration();
  for (int32_t j : near[i]) marks[j] = gen;
  return {this, gen, true};
}

bool ExistingOverlapSet::IsMarked(const Node* node, uint32_t gen) {
  int32_t j = IndexOf(node);
  return j >= 0 && static_cast<size_t>(j) < marks.size() && marks[j] == gen;
}

std::unique_ptr<ExistingOverlapSet> ExistingOverlapSetFromMap(
    const OrderedMap<Node*, OrderedSet<Node*>>* map) {
  if (!map || map->empty()) return nullptr;
  auto set = std::make_unique<ExistingOverlapSet>();
  set->index.emplace();
  auto index_of = [&set](Node* n) {
    auto [it, added] = set->index->emplace(n, static_cast<int32_t>(set->nodes.size()));
    if (added) {
      set->nodes.push_back(n);
      set->near.emplace_back();
      set->exact.emplace_back();
    }
    return it->second;
  };
  for (const auto& [node, partners] : *map) {
    int32_t i = index_of(node);
    for (Node* partner : partners) {
      // The index is taken before near[i] is reached, as a new partner grows near and may move its
      // lists. A map {a: {b}} gives near[0] = {1} and leaves near[1] empty, so only a has
      // exceptions.
      int32_t j = index_of(partner);
      set->near[i].push_back(j);
    }
  }
  return set;
}

void ReleaseOverlapExceptions(std::unique_ptr<OverlapExceptionScratch> scratch) {
  if (!scratch) return;
  if (scratch->nodes) {
    if (scratch->nodes->size() <= typedpool::kMaxPooledEntries) {
      scratch->nodes->clear();
    } else {
      scratch->nodes.reset();
    }
  }
  overlap_exception_pool.Put(std::move(scratch));
}

}  // namespace vela::layoutgraph
