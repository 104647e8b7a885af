#pragma once
// Follow-up work of a handler that should not lengthen its call: it runs on
// the same thread once the handler call has ended and handed back its
// answer, so the transition waiting for that answer goes on meanwhile.
//
//   // in a handler: wake the sender once the call is over
//   morvex::machine::AfterHandlerCall([sender] { sender->wake.notify_one(); });
#include <functional>

namespace morvex::machine {

// Runs `fn` on the calling thread once the handler call it runs now has
// ended; at once outside a handler call. Inside a handler call nested in
// another (a quick handler run by a handler's own mutation), once the
// outermost call ends. `fn` must not throw.
void AfterHandlerCall(std::function<void()> fn);

}  // namespace morvex::machine
