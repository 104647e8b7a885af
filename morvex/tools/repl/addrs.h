#pragma once
// Where the REPL finds machines: address files ("*.addr", written by the
// mRPC layer for every machine it exposes), directories of them, addresses
// typed with `connect`, and the plan that reconciles the client pool with a
// new list of addresses.
//
//   std::vector<NamedAddr> found = TRY(AddrsFromDir("/run/user/1000/larimo/repl"));
//   TRY(ValidateConnectAddr("127.0.0.1:6452/ws"));
//   std::string name = NextCliName(found);  // "CLI0"
//
// Names are the file's base name; the second file with the same base name
// (in another sub-directory) is "x.addr#2", the third "x.addr#3".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace morvex::tools::repl {

// Address files read from one directory tree at most: a directory of
// machines of one agent holds a few dozen.
inline constexpr size_t kMaxAddrFiles = 4096;
// Directory levels descended at most; the mRPC layer writes one level.
inline constexpr int kMaxAddrDirDepth = 16;

// One address to connect to and the name it is shown and reconciled under.
struct NamedAddr {
  std::string Name;
  std::string Addr;     // "host:port", optionally followed by "/" and a WebSocket path
  bool Manual = false;  // added with `connect`; kept through reconciliation
  std::string Key;      // the key the endpoint asks for in "Hello"; never printed

  bool operator==(const NamedAddr&) const = default;
};

// The address of one file: none when the file is blank.
base::Result<std::vector<NamedAddr>> NamedAddrsFromFile(const std::string& path);
// Every non-blank "*.addr" file under `dir`, depth first, entries of each
// directory in lexical order.
base::Result<std::vector<NamedAddr>> AddrsFromDir(const std::string& dir);

// Whether `addr` (before any "/") splits into a non-empty host and port;
// "invalid address: ADDR" otherwise.
base::Error ValidateConnectAddr(std::string_view addr);
// Splits "host:port" (IPv6 hosts in brackets) into its two parts, which may
// be empty; none when the text is no host-and-port at all.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);
// "CLI" and the smallest number from 0 that no entry uses as its name.
std::string NextCliName(const std::vector<NamedAddr>& addrs);

// What reconciling a pool with a wanted list does: for each wanted entry the
// position of the pool client it keeps (or none: create one), and the pool
// positions to stop, in pool order.
struct ReconcilePlan {
  std::vector<std::optional<size_t>> assigned;
  std::vector<size_t> stop;
};
// `pool` holds the name and address of each current client, in pool order.
ReconcilePlan PlanReconcile(const std::vector<NamedAddr>& pool,
                            const std::vector<NamedAddr>& wanted);
// The wanted list: `incoming`, then every manual entry of `current` whose
// address is in neither `incoming` nor an earlier appended entry.
std::vector<NamedAddr> WantedAddrs(const std::vector<NamedAddr>& current,
                                   const std::vector<NamedAddr>& incoming);

}  // namespace morvex::tools::repl
