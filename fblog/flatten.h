#pragma once
// Flattening of a decoded log line into (key, value text) pairs, one per
// scalar member: nested object names are joined by " > ", array elements
// get their number in brackets.
//
//   {"a":{"b":1},"c":[true,null]}  ->  ("a > b","1") ("c[0]","true") ("c[1]","<nil>")
//
// Members are visited in document order, a repeated name once per
// occurrence, each time with the name's last value.
#include <string>
#include <utility>
#include <vector>

#include "fblog/ordered_json.h"

namespace fblog {

using FlatPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of `object`, every key starting with `prefix`. A null member
// gives no pair; an empty object or array gives none either.
FlatPairs FlattenOrdered(const OrderedMap& object, const std::string& prefix = "");

// The shortest decimal that reads back as the same double, in exponent form
// when its decimal exponent is below -4 or 6 and above (1e+06, 1.5e-05).
std::string NumberText(double number);

}  // namespace fblog
