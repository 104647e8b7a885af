/*
 * Starts a browser through a shell, reads its merged output until the line that names the DevTools
 * socket, then hands the same pipe to a background task that reads it to its end. Destruction
 * depends on that task: the program is signalled first, and the join waits for the pipe to close.
 * OpenPage takes the address found at startup, makes a tab, dials the tab's own socket and waits
 * there for the load event.
 */
#include "base/cdp/testing/headless_chromium.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "base/json/escape.h"

namespace base::cdp {

bool HeadlessChromium::Installed() { return std::filesystem::exists("/usr/bin/chromium"); }

HeadlessChromium::HeadlessChromium(std::vector<std::string> flags) {
  // Its standard error, where it announces the endpoint, comes through the
  // output pipe.
  std::string command =
      "exec /usr/bin/chromium --headless=new --disable-gpu --no-first-run "
      "--no-default-browser-check --remote-debugging-port=0";
  // Chromium refuses to start as root while its sandbox is on.
  if (geteuid() == 0) command += " --no-sandbox";
  command += " --user-data-dir='" + profile_.path().string() + "'";
  for (const std::string& flag : flags) command += " '" + flag + "'";
  command += " about:blank 2>&1";
  // The exec in the command replaces the shell with the browser, so a signal to this process
  // reaches the browser itself.
  program_ = ChildProgram::Start({"sh", "-c", command}, {.pipe_output = true});
  if (!program_.ok()) {
    error_ = program_.error();
    return;
  }
  constexpr std::string_view kListening = "DevTools listening on ";
  std::string seen;
  while (true) {
    std::string line = program_.ReadLine();
    // A blank line alone is not the end; the stream must also report end of file.
    if (line.empty() && std::feof(program_.out())) break;
    if (size_t at = line.find(kListening); at != std::string::npos) {
      browser_url_ = line.substr(at + kListening.size());
      // ws://127.0.0.1:PORT/devtools/browser/ID
      size_t host = browser_url_.find("://") + 3;
      address_ = browser_url_.substr(host, browser_url_.find('/', host) - host);
      break;
    }
    if (seen.size() < 4096) seen += line + "\n";
  }
  if (address_.empty()) {
    error_ = "chromium did not announce its DevTools endpoint:\n" + seen;
    return;
  }
  FILE* out = program_.out();
  drain_ = StartTask("chromium output", [out] {
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, out) > 0) {
    }
  });
}

HeadlessChromium::~HeadlessChromium() {
  // A terminated browser ends its own helper processes, which hold the
  // output pipe too; then the drain sees the end.
  if (program_.ok()) program_.Kill(SIGTERM);
  drain_ = Task();  // joins once the pipe has ended
}

Result<std::unique_ptr<Conn>> OpenPage(const HeadlessChromium& chromium, std::string_view url,
                                       std::string_view init_script) {
  Endpoint endpoint(chromium.Address());
  TargetInfo tab = TRY(endpoint.NewTarget(Background(), "about:blank"));
  std::unique_ptr<Conn> page = TRY(Conn::Dial(Background(), tab.webSocketDebuggerUrl));
  // Subscribed before the navigation, so that even a very quick load is not missed.
  std::shared_ptr<EventStream> loads = page->Subscribe({"Page.loadEventFired"});
  TRY(page->Call(Background(), "Page.enable"));
  if (!init_script.empty()) {
    TRY(page->Call(Background(), "Page.addScriptToEvaluateOnNewDocument",
                   "{\"source\":" + QuoteJsonString(init_script) + "}"));
  }
  TRY(page->Call(Background(), "Page.navigate", "{\"url\":" + QuoteJsonString(url) + "}"));
  TRY(loads->Next(Background()));
  return page;
}

}  // namespace base::cdp
