#pragma once
// A telemetry server with its web side over a small output directory: a
// file, a file named like markup, a subdirectory and a symbolic link out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/testing/temp_dir.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"
#include "morvex/tools/debugger/server/web.h"

namespace morvex::tools::debugger::server {

namespace fs = std::filesystem;

inline constexpr std::string_view kXssName = "<img src=x onerror=alert(1)>";

struct WebFixture {
  base::TempDir dir{"dbg-web"};
  Owner owner;
  std::shared_ptr<Server> server;
  std::string base_url;

  explicit WebFixture(machine::Schema extra = {}, std::chrono::nanoseconds diag_timeout = {})
      : owner("owner", std::move(extra)) {
    std::ofstream(dir.path() / "a.txt") << "hello";
    std::ofstream(dir.path() / std::string(kXssName)) << "x";
    fs::create_directory(dir.path() / "sub");
    std::ofstream(dir.path() / "sub" / "inner.txt") << "inner";
    std::ofstream(dir.path() / "sub" / std::string(kXssName)) << "x";
    fs::create_directory_symlink("/etc", dir.path() / "out");
    Params params{.OutputDir = dir.path().string(),
                  .OutputDiagrams = 1,
                  .UiWeb = true,
                  .DiagTimeout = diag_timeout};
    // The web side takes the next port, which may be taken: try a few.
    for (int attempt = 0; attempt < 20 && !server; ++attempt) {
      server = MUST(Server::New(owner.mach, "127.0.0.1:0", [params] { return params; }));
      if (!server->Web()->Start().ok()) {
        server->Close();
        server.reset();
      }
    }
    EXPECT_TRUE(server);
    server->Serve();
    base_url = "http://" + server->Web()->Addr();
  }
  ~WebFixture() {
    server->Web()->Close();
    server->Close();
  }
};

}  // namespace morvex::tools::debugger::server
