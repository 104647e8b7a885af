#pragma once
// Sort entry points of the diagram code, all in place on the caller's list
// and without locks.
//
//   xsort::Ordered(std::span<double>(values));            // NaNs first
//   xsort::Func(std::span(nodes), [](const Node& a, const Node& b) { return a.rank - b.rank; });
//   xsort::StableFunc(std::span(ids), CompareIds);
//
// Ordered and Func are not stable: elements that compare equal may end in
// any order (but the same order for the same input on every machine: the
// algorithm is introsort, quicksort with a heap-sort fallback, from one
// standard library).
#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

namespace vela::xsort {

// Ascending by natural order; among floating-point values every NaN comes
// before all numbers.
template <typename T>
void Ordered(std::span<T> list) {
  if constexpr (std::is_floating_point_v<T>) {
    std::sort(list.begin(), list.end(), [](T a, T b) {
      if (std::isnan(a)) return !std::isnan(b);
      return a < b;
    });
  } else {
    std::sort(list.begin(), list.end());
  }
}

// By a three-way comparison: negative puts a before b, zero means equal.
template <typename T, typename Compare>
void Func(std::span<T> list, Compare compare) {
  std::sort(list.begin(), list.end(),
            [&compare](const T& a, const T& b) { return compare(a, b) < 0; });
}

// As Func, keeping the input order of elements that compare equal.
template <typename T, typename Compare>
void StableFunc(std::span<T> list, Compare compare) {
  std::stable_sort(list.begin(), list.end(),
                   [&compare](const T& a, const T& b) { return compare(a, b) < 0; });
}

}  // namespace vela::xsort
