#pragma once
// The three sentinels every failure of the query engine links to.
#include "base/errors/error.h"

namespace morvex::graph::gql {

// Parser failures, queries without parts, variables no clause bound.
inline const base::Error& ErrQueryParse = base::Error::Sentinel("gql parse error");
// Desugaring failures, constructs the engine does not run, and the limits.
inline const base::Error& ErrQueryUnsupported = base::Error::Sentinel("gql unsupported");
// A snapshot of a missing graph.
inline const base::Error& ErrQueryGraph = base::Error::Sentinel("gql graph error");

}  // namespace morvex::graph::gql
