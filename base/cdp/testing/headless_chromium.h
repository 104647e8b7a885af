#pragma once
// Headless Chromium for tests and benchmarks: started with a private profile
// and a DevTools port of its own choosing, killed when the object goes.
//
//   base::cdp::HeadlessChromium chromium;
//   ASSERT_TRUE(chromium.ok()) << chromium.error();
//   base::cdp::Endpoint endpoint(chromium.Address());
#include <memory>
#include <string>
#include <vector>

#include "base/cdp/cdp.h"
#include "base/errors/result.h"
#include "base/task/task.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base::cdp {

class HeadlessChromium {
 public:
  // Starts /usr/bin/chromium with `flags` after its own and waits until its
  // DevTools endpoint listens.
  explicit HeadlessChromium(std::vector<std::string> flags = {});
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& error() const { return error_; }
  // "127.0.0.1:PORT" of the DevTools endpoint.
  const std::string& Address() const { return address_; }
  // The browser-wide WebSocket URL it printed.
  const std::string& BrowserUrl() const { return browser_url_; }
  // Whether the chromium program is installed at all.
  static bool Installed();

 private:
  TempDir profile_{"chromium_profile"};
  ChildProgram program_;
  Task drain_;  // reads the program's output to its end, so it never blocks on a full pipe
  std::string address_;
  std::string browser_url_;
  std::string error_;
};

// Opens `url` in a new tab of `chromium` and waits for its load; when given,
// `init_script` runs in every document of the tab before its own scripts
// (to count alert() calls instead of showing them, say).
Result<std::unique_ptr<Conn>> OpenPage(const HeadlessChromium& chromium, std::string_view url,
                                       std::string_view init_script = "");

}  // namespace base::cdp
