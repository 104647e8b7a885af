#pragma once
// The mRPC code's name for the shared pointer cell of base/sync.
#include "base/sync/shared_cell.h"

namespace morvex::rpc::internal {

using base::SharedCell;

}  // namespace morvex::rpc::internal
