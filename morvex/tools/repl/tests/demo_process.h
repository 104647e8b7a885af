#pragma once
// A demo process for the mrpc tests: machines M (Foo, Bar) and N (Foo),
// served by another process with their address files in one directory.
// The process is this test binary again, running ReplDemo.ServeRole; it
// answers the parent line by line over its standard input and output:
//   "ready M N"       once both address files are written
//   "foo a=<value>"   each time M's Foo activates (the argument "a")
//   "add M Bar"       -> "added <result>"
//   "is M Foo"        -> "is 1" or "is 0"
//   "stop N"          -> "stopped N" once N and its server are gone (its
//                        address file stays, as a crashed process leaves it);
//                        "stop M" the same for M
#include <string>

#include "base/testing/temp_dir.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/repl.h"
#include "morvex/pkg/rpc/tests/child_peer.h"

namespace morvex::tools::repl {

inline constexpr const char* kDemoDirKey = "REPL_DEMO_DIR";

// M (Exception, ErrOnClient, Foo, Bar), N (Exception, Foo) or a machine of
// the given states, served for the REPL with its address file in `dir`.
// ErrOnClient lets a served machine have handlers of its own (a test's).
inline std::shared_ptr<machine::Machine> ExposeDemoMachine(const std::string& dir,
                                                           const std::string& id,
                                                           machine::S names = {}) {
  if (names.empty()) {
    names = id == "M" ? machine::S{"Exception", "ErrOnClient", "Foo", "Bar"}
                      : machine::S{"Exception", "Foo"};
  }
  machine::Schema schema;
  for (const std::string& name : names) schema[name] = machine::State{.multi = name == "Exception"};
  auto mach = MUST(machine::Machine::NewCommon(base::Background(), id, schema, names));
  rpc::ReplOpts opts;
  opts.addr_dir = dir;
  opts.run_in_tests = true;
  rpc::ReplErrChannel written(1);
  opts.err_ch = written;
  EXPECT_FALSE(rpc::MachRepl(mach, "", &opts));
  base::Result<rpc::ReplOutcome> outcome = written.Pop(base::Background());
  EXPECT_TRUE(outcome.ok() && !outcome->err);
  return mach;
}

struct DemoProcess {
  base::TempDir tmp{"repl-demo"};
  std::string dir = tmp.path().string();
  rpc::ChildPeer child =
      rpc::ChildPeer::Spawn("ReplDemo.ServeRole", {std::string(kDemoDirKey) + "=" + dir});
  bool ready = child.Expect("ready") == "M N";

  // Sends a line and returns the answer that starts with `word`.
  std::string Ask(const std::string& line, const std::string& word) {
    child.Send(line);
    return child.Expect(word);
  }
  ~DemoProcess() { child.Kill(); }
};

}  // namespace morvex::tools::repl
