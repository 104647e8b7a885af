#pragma once
// REPL exposure: serves any machine over an mRPC mux on a local port and
// publishes the mux's address in a file "<machine id>-repl.addr", where the
// REPL console finds it.
//
//   TRY(MachRepl(mach, "", &opts));      // 127.0.0.1 and a port the system picks
//   auto [err, err_ch] = MachReplEnv(mach, nullptr);  // SM_REPL_ADDR, SM_REPL_DIR
//
// The address file is private: its directory is made 0700, the file is
// written 0600 and atomically (addr_file.h), and an id that could leave the
// directory (one with "/", "\" or "..") names no file. With a key, the port
// serves only clients that read it from the file.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/rpc/mux.h"

namespace morvex::rpc {

// One outcome of writing the address file: an empty error on success.
struct ReplOutcome {
  base::Error err;
};
using ReplErrChannel = base::BoundedQueue<ReplOutcome>;

struct ReplOpts {
  // Where the address file is written; none when empty.
  std::string addr_dir;
  // Receives the outcome of making the directory (on failure) and of
  // writing the address file; closed when done.
  std::optional<ReplErrChannel> err_ch;
  // Receives the mux's address once it listens; closed when done.
  std::optional<base::BoundedQueue<std::string>> addr_ch;
  // Handed to the mux.
  std::vector<helpers::ArgsTemplate> args;
  ArgsUnmarshallerFn args_unmarshaller;
  // Expose the machine even when SM_TEST_RUNNER is set.
  bool run_in_tests = false;
  // When not empty, the mux asks for this key in "Hello" and the address
  // file carries it on its second line (addr_file.h; NewHelloKey makes one).
  std::string key;
};

// Serves `mach` on a mux named "repl-<id>" at `addr` ("" means 127.0.0.1
// and a port the system picks), parented by the machine and living under
// its context. Does nothing when SM_TEST_RUNNER is set, unless
// `run_in_tests`. The address file and channels are handled by a task of
// their own.
base::Error MachRepl(const std::shared_ptr<machine::Api>& mach, const std::string& addr,
                     const ReplOpts* opts);
// MachRepl, handing back the mux (none when skipped in tests), e.g. to bind
// its HasClients. The mux stops when the machine is disposed.
base::Result<std::shared_ptr<Mux>> MachReplMux(const std::shared_ptr<machine::Api>& mach,
                                               const std::string& addr, const ReplOpts* opts);

// MachRepl with the address from SM_REPL_ADDR ("1" means the default one;
// nothing happens when it is empty) and the directory from SM_REPL_DIR. The
// channel, with room for one error, receives the outcome of writing the
// address file.
std::pair<base::Error, std::optional<ReplErrChannel>> MachReplEnv(
    const std::shared_ptr<machine::Api>& mach, const ReplOpts* opts);

// The address file's name for a machine id, or an error for an id that
// could leave the directory.
base::Result<std::string> ReplAddrFileName(std::string_view mach_id);

}  // namespace morvex::rpc
