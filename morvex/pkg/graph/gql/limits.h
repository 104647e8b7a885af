#pragma once
// The limits one query runs under. Every query text, row list and unit of
// work is bounded, so a query over a large graph (a cross product, a long
// undirected chain) ends with an error instead of running for days.
#include <cstddef>
#include <cstdint>

namespace morvex::graph::gql {

struct Limits {
  // Longer texts are refused before lexing.
  size_t max_query_bytes = 1 << 20;
  // The most rows one clause, projection or union may hold at once
  // ("%w: row limit %d exceeded").
  uint64_t max_rows = 500'000;
  // Row extensions plus expression evaluations of one query ("%w: work
  // limit %d exceeded"); a second or so of work.
  uint64_t max_work = 50'000'000;
  // The longest text a concatenation ("||", "+") may make, and the most
  // values a list or map may stand for, nested ones counted with all they
  // hold (Value::Weight) ("%w: text limit %d exceeded", "%w: list limit %d
  // exceeded"): a LET that joins a value to itself, or lists it twice,
  // doubles it, so a few dozen of them would fill the memory or the time
  // of whatever walks it long before the work limit.
  size_t max_text_bytes = 16 << 20;
  size_t max_list_items = 1'000'000;
};

// The context is looked at after this many row extensions.
inline constexpr uint64_t kCancelPollInterval = 4096;

}  // namespace morvex::graph::gql
