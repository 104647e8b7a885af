#pragma once
// The Chromium-family browsers the program can drive: the known browsers in
// order of preference, which of them are installed, the command line every
// browser the program starts gets, and starting one.
//
//   for (const bot::desktop::Browser& b : bot::desktop::ListBrowser(true)) ...
//   std::shared_ptr<base::Process> browser = TRY(bot::desktop::NewInternalBrowser(
//       {.url = "http://127.0.0.1:12854", .app_like = true, .profile_dir = dir,
//        .width = 800, .height = 600}));
//
// Nothing here keeps state: the tables are rebuilt on every call, so
// callers may change what they get.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/process/process.h"
#include "bot/desktop/dirs.h"
#include "bot/shared/commands.h"

namespace bot::desktop {

// One known browser.
struct BrowserDef {
  shared::BrowserType Type;
  std::string Name;  // display name
  std::string Logo;  // file name of its logo among the web assets
  // Per system ("linux", "darwin", "windows"): executable names looked up in
  // PATH, or absolute paths, in order of preference.
  std::map<std::string, std::vector<std::string>> Paths;
};

// One listed browser.
struct Browser {
  shared::BrowserType Type;
  std::string Name;
  std::string CmdPath;  // absolute path of the executable found; "" when none
  std::string LogoUrl;
  bool Available = false;
};

// Chrome, Chromium, Edge, Brave: the order of preference everywhere.
std::vector<BrowserDef> GetBrowserDefs(const Getenv& getenv = ProcessGetenv);

// The known browsers for this system, in table order: all of them, or with
// `only_available` those with an executable found.
std::vector<Browser> ListBrowser(bool only_available, const Getenv& getenv = ProcessGetenv);

// The flags every browser the program starts gets first (a fresh copy).
std::vector<std::string> DefaultBrowserFlags();

// The default flags, then the profile directory, the window size, the
// DevTools port (also 0) and the extra flags.
std::vector<std::string> BrowserArgs(const std::string& profile_dir, int width, int height,
                                     int port, const std::vector<std::string>& extra);

struct BrowserLaunch {
  std::string url;
  bool app_like = false;  // "--app=URL" rather than URL
  std::string profile_dir;
  int width = 0;
  int height = 0;
  int port = 0;         // DevTools port; 0 lets the browser choose
  bool detach = false;  // a session of its own, not bound to this program
  std::vector<std::string> extra;
};

struct FoundBrowser {
  Browser browser;
  std::vector<std::string> args;
};

// The first available browser and its arguments, the URL last. Fails with
// "no browser found".
base::Result<FoundBrowser> FindInternalBrowser(const BrowserLaunch& launch,
                                               const Getenv& getenv = ProcessGetenv);

// Starts the browser FindInternalBrowser chooses, with "GOOGLE_API_KEY=no",
// "GOOGLE_DEFAULT_CLIENT_ID=no" and "GOOGLE_DEFAULT_CLIENT_SECRET=no" added
// to the environment, and returns without waiting for it. The caller owns
// the process: it interrupts a browser it started when it shuts down,
// unless the browser was detached.
base::Result<std::shared_ptr<base::Process>> NewInternalBrowser(
    const BrowserLaunch& launch, const Getenv& getenv = ProcessGetenv);

// The executable `name` in the PATH of `getenv`: the first absolute PATH
// directory holding an executable regular file of that name. Relative PATH
// entries (also the empty one, the working directory) are skipped, so a
// file in the working directory is never taken for a program.
std::string LookPath(std::string_view name, const Getenv& getenv = ProcessGetenv);

}  // namespace bot::desktop
