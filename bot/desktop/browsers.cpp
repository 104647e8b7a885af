/*
 * Finds an installed Chromium-family browser and starts it with a fixed set of flags.
 * GetBrowserDefs lists the candidates in order of preference, ListBrowser resolves them to paths
 * with the help of LookPath, and FindInternalBrowser pairs the first hit with the arguments from
 * BrowserArgs. NewInternalBrowser then starts that pair as a process. The environment is read
 * through the Getenv passed in, so a caller can supply its own values.
 */
#include "bot/desktop/browsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/format/format.h"

namespace bot::desktop {
namespace browsers_detail {

// The Windows entries: each program-files directory joined with the
// browser's relative path (an unset key leaves the relative part alone).
std::vector<std::string> WindowsPaths(const Getenv& getenv, std::vector<std::string> keys,
                                      std::string_view relative) {
  std::vector<std::string> paths;
  for (const std::string& key : keys) {
    // An empty value counts as unset. The entry is still added, so the result has one path for
    // each key, in key order.
    std::string dir = getenv(key);
    paths.push_back(dir.empty() ? std::string(relative) : dir + "\\" + std::string(relative));
  }
  return paths;
}

}  // namespace browsers_detail

// The order matters twice: FindInternalBrowser takes the first browser available, so Chrome wins
// over Chromium, Edge and Brave, and within a list the earlier name is tried first.
std::vector<BrowserDef> GetBrowserDefs(const Getenv& getenv) {
  using browsers_detail::WindowsPaths;
  const std::vector<std::string> all = {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"};
  const std::vector<std::string> program_files = {"ProgramFiles", "ProgramFiles(x86)"};
  return {
      {shared::BrowserTypeChrome,
       "Google Chrome",
       "chrome.svg",
       {{"linux", {"google-chrome-stable", "google-chrome"}},
        {"darwin", {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"}},
        {"windows", WindowsPaths(getenv, all, "Google\\Chrome\\Application\\chrome.exe")}}},
      {shared::BrowserTypeChromium,
       "Chromium",
       "chromium.svg",
       {{"linux", {"chromium-browser", "chromium"}},
        {"darwin", {"/Applications/Chromium.app/Contents/MacOS/Chromium"}},
        {"windows", WindowsPaths(getenv, all, "Chromium\\Application\\chrome.exe")}}},
      {shared::BrowserTypeEdge,
       "Microsoft Edge",
       "edge.svg",
       {{"linux", {"microsoft-edge-stable", "microsoft-edge"}},
        {"darwin", {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"}},
        {"windows",
         WindowsPaths(getenv, program_files, "Microsoft\\Edge\\Application\\msedge.exe")}}},
      {shared::BrowserTypeBrave,
       "Brave",
       "brave.svg",
       {{"linux", {"brave-browser", "brave"}},
        {"darwin", {"/Applications/Brave Browser.app/Contents/MacOS/Brave Browser"}},
        {"windows", WindowsPaths(getenv, program_files,
                                 "BraveSoftware\\Brave-Browser\\Application\\brave.exe")}}},
  };
}

// Returns the first match in PATH order, or an empty string. Empty and relative entries are
// skipped, so the current directory is not searched: with "bin::/usr/bin" only /usr/bin is looked
// at.
std::string LookPath(std::string_view name, const Getenv& getenv) {
  std::string path = getenv("PATH");
  // The view points into path, which must stay alive and unchanged during the loop.
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    // Without a colon left, substr runs to the end, so the last directory is still checked before
    // the loop gives up.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat info {};
      // stat follows symbolic links, so a link to a regular file counts. Directories are ruled out
      // by S_ISREG, as they usually have execute bits too. One execute bit is enough, whether for
      // owner, group or others.
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_mode & 0111) != 0) {
        return candidate;
      }
    }
    // This must come before the next step: npos + 1 wraps to 0, which would remove nothing and
    // repeat the same entry forever.
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

// With only_available false, browsers that were not found are listed too, with an empty CmdPath
// and Available false.
std::vector<Browser> ListBrowser(bool only_available, const Getenv& getenv) {
  std::vector<Browser> browsers;
  for (BrowserDef& def : GetBrowserDefs(getenv)) {
    Browser browser{def.Type, def.Name, "", def.Logo, false};
    for (const std::string& entry : def.Paths["linux"]) {
      if (entry.empty()) continue;
      // An entry with a leading slash is taken as a path and only has to exist; a bare name goes
      // through PATH.
      if (entry[0] == '/') {
        struct stat info {};
        if (stat(entry.c_str(), &info) == 0) browser.CmdPath = entry;
      } else {
        browser.CmdPath = LookPath(entry, getenv);
      }
      if (!browser.CmdPath.empty()) break;
    }
    browser.Available = !browser.CmdPath.empty();
    if (browser.Available || !only_available) browsers.push_back(std::move(browser));
  }
  return browsers;
}

// Builds a new vector on each call, so BrowserArgs can append to it freely. The password-store and
// mock-keychain flags keep the browser away from the system's key storage, which could otherwise
// prompt the user.
std::vector<std::string> DefaultBrowserFlags() {
  return {
      "--disable-background-networking",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-infobars",
      "--disable-features=site-per-process",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--disable-translate",
      "--disable-windows10-custom-titlebar",
      "--metrics-recording-only",
      "--no-first-run",
      "--no-default-browser-check",
      "--safebrowsing-disable-auto-update",
      "--password-store=basic",
      "--use-mock-keychain",
      // The DevTools socket refuses every WebSocket handshake that carries an
      // Origin header unless the origin is listed here. Our client sends no
      // Origin; a web page always does, so listing a value that is never an
      // origin keeps every page out (a "*" would let any site drive the
      // browser).
      "--remote-allow-origins=none",
      "--hide-crash-restore-bubble",
      "--disable-session-crashed-bubble",
  };
}

std::vector<std::string> BrowserArgs(const std::string& profile_dir, int width, int height,
                                     int port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = DefaultBrowserFlags();
  args.push_back("--user-data-dir=" + profile_dir);
  args.push_back(base::Sprintf("--window-size=%d,%d", width, height));
  args.push_back(base::Sprintf("--remote-debugging-port=%d", port));
  // The extra flags go last because Chromium lets the last value of a repeated switch win: an
  // extra --window-size=800,600 replaces the size above. An extra --disable-features likewise
  // replaces the default list and does not add to it.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

base::Result<FoundBrowser> FindInternalBrowser(const BrowserLaunch& launch, const Getenv& getenv) {
  std::vector<std::string> args =
      BrowserArgs(launch.profile_dir, launch.width, launch.height, launch.port, launch.extra);
  // --app= opens the address in a window without tabs or address bar; a bare address opens as an
  // ordinary page.
  args.push_back(launch.app_like ? "--app=" + launch.url : launch.url);
  std::vector<Browser> available = ListBrowser(true, getenv);
  // This check also protects front() below, which is undefined on an empty vector.
  if (available.empty()) return base::Error::New("no browser found");
  return FoundBrowser{std::move(available.front()), std::move(args)};
}

base::Result<std::shared_ptr<base::Process>> NewInternalBrowser(const BrowserLaunch& launch,
                                                                const Getenv& getenv) {
  FoundBrowser found = TRY(FindInternalBrowser(launch, getenv));
  // The program's own path comes first, as argv[0], followed by the flags and the address.
  std::vector<std::string> argv = {found.browser.CmdPath};
  argv.insert(argv.end(), found.args.begin(), found.args.end());
  base::ProcessOptions options;
  // Chromium reads its API key and OAuth client from these variables, and a build without keys
  // shows a warning bar when they are unset.
  options.env_extra = {"GOOGLE_API_KEY=no", "GOOGLE_DEFAULT_CLIENT_ID=no",
                       "GOOGLE_DEFAULT_CLIENT_SECRET=no"};
  options.new_session = launch.detach;
  // Success means the process was started; nothing here waits for the debugging port to answer.
  return base::Process::Start(argv, options);
}

}  // namespace bot::desktop
