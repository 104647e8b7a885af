#pragma once
// Address files: how a process tells local tools (the REPL console, a
// second start of the agent) where its mRPC endpoint listens, and the key
// the endpoint asks for in "Hello" (ServerOpts::hello_key). The first line
// is the address ("host:port"); a second line, when there is one, is the
// key. A file is written with mode 0600 and atomically (a temporary file in
// the same directory renamed into place), so readers see no partial file
// and other users none at all; the key is compared in constant time by the
// server and never logged.
//
//   std::string key = TRY(NewHelloKey());
//   MuxOpts opts{.hello_key = key};
//   ...
//   TRY(WriteAddrFile(dir + "/agent.addr", {.addr = mux->Addr(), .key = key}));
//   // In the other process:
//   AddrFile found = TRY(ReadAddrFile(dir + "/agent.addr"));
//   ClientOpts client_opts{.hello_key = found.key};
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace morvex::rpc {

// Random bytes of a key; it travels as twice as many hex digits.
inline constexpr size_t kHelloKeyBytes = 32;
// Bytes an address file may hold: an address and a key need far fewer.
inline constexpr size_t kAddrFileMaxBytes = 4096;

struct AddrFile {
  std::string addr;
  std::string key;  // empty: the endpoint asks for none
};

// Whether an id (a machine's, a tunnel's) may name a file in a directory:
// not empty and without "/", "\\", ".." or NUL, so the name stays in it.
bool IdNamesFile(std::string_view id);

// A new key of kHelloKeyBytes from the system's secure source.
base::Result<std::string> NewHelloKey();
// Writes `file` at `path` (mode 0600, atomically).
base::Error WriteAddrFile(const std::string& path, const AddrFile& file);
// Reads the file at `path`: its first line, trimmed, is the address, its
// second the key. A blank file holds no address; a file past
// kAddrFileMaxBytes is refused.
base::Result<AddrFile> ReadAddrFile(const std::string& path);
// The same for the text of a file.
AddrFile ParseAddrFile(std::string_view text);

}  // namespace morvex::rpc
