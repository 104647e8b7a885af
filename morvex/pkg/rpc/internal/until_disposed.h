#pragma once
// Ownership of an object whose machine runs handlers on it.
#include <memory>

#include "morvex/pkg/machine/machine.h"

namespace morvex::rpc::internal {

// Owns `object` (a type with a `mach` member whose handler record it is).
// A machine's disposal lets a handler taken before it ended run on, also
// after the last owner has let go, so the object is deleted once its
// machine is disposed and its handlers have returned; one without a machine
// goes at once.
template <typename T>
std::shared_ptr<T> OwnUntilDisposed(T* object) {
  return std::shared_ptr<T>(object, [](T* doomed) {
    std::shared_ptr<machine::Machine> mach = doomed->mach;
    if (!mach) {
      delete doomed;
      return;
    }
    if (!mach->IsDisposed()) mach->Dispose();
    mach->WhenHandlersEnded().OnClose([doomed] { delete doomed; });
  });
}

}  // namespace morvex::rpc::internal
