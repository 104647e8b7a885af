#pragma once
// Flattening of a decoded log line into (key, value text) pairs, one per
// scalar member: nested object names are joined by " > ", array elements
// get their number in brackets.
//
//   {"a":{"b":1},"c":[true,null]}  ->  ("a > b","1") ("c[0]","true") ("c[1]","<nil>")
//
// Members are visited in document order, a repeated name once per
// occurrence, each time with the name's last value.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "fblog/ordered_json.h"

namespace fblog {

using FlatPairs = std::vector<std::pair<std::string, std::string>>;

// A line whose flattened keys and values pass kMaxFlatBytes.
inline const base::Error& ErrFlatTooLarge = base::Error::Sentinel("log line flattens too large");

// Every key repeats the names of the objects above it, so a deep line with
// many members flattens to far more than its own size (a line of 1 MB could
// ask for tens of gigabytes). The keys made on the way and the values
// together stay below this; an ordinary line flattens to about its size.
inline constexpr size_t kMaxFlatBytes = 64 << 20;

// The pairs of `object`, every key starting with `prefix`. A null member
// gives no pair; an empty object or array gives none either. Fails with
// ErrFlatTooLarge, having made no more than about kMaxFlatBytes.
base::Result<FlatPairs> FlattenOrdered(const OrderedMap& object, const std::string& prefix = "");

// The shortest decimal that reads back as the same double, in exponent form
// when its decimal exponent is below -4 or 6 and above (1e+06, 1.5e-05).
std::string NumberText(double number);

}  // namespace fblog
