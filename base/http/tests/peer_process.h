#pragma once
// Runs a peer program (curl, python3) for a test, with an argument vector
// and no shell, and collects what it printed.
#include <string>
#include <vector>

namespace base::http::testing {

struct PeerResult {
  int exit_code = -1;  // -1 when it could not run or was killed
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] (looked up in PATH) with `input` on its standard input.
PeerResult RunPeer(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace base::http::testing
