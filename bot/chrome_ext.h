#pragma once
// The render browser's extension on this machine: the private directory its
// files are written to (once per process), the host line of its worker
// stub, the two browser flags that load it, and the identifier the browser
// gives it.
//
//   bot::ChromeExtPrepared made = bot::PrepareChromeExt(getenv, "127.0.0.1:14854");
//   std::vector<std::string> flags = bot::ChromeExtArgs(made.dir);
//   std::string id = bot::ChromeExtID(dir);  // 32 letters a-p
//
// Safety: the directory is private to this user (0700, owned by us, never a
// symbolic link) under $XDG_RUNTIME_DIR, else under the data directory,
// never at a fixed path of the shared temporary folder, where another local
// user could make it first and plant a worker that gets the "tabs"
// permission and the host's mRPC tunnel. Its files are never written
// through links.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "bot/desktop/dirs.h"

namespace bot {

// The extension directory's name under the runtime or data directory.
inline constexpr std::string_view kChromeExtDirName = "larimo-ulvane-ext";

// $XDG_RUNTIME_DIR/<name> when XDG_RUNTIME_DIR is an absolute directory of
// this user, else GetDataDir(<name>); absolute and clean.
base::Result<std::string> ChromeExtDirPath(const desktop::Getenv& getenv);

// Makes `dir` (and missing parents, 0700) a directory of this user with
// mode 0700; fails when it is a symbolic link, not a directory, or another
// user's.
base::Result<void> MakePrivateDir(const std::string& dir);

// Writes the host line of dir/worker.js: the first line that begins, after
// blanks, with "self.__SM_HOST" becomes `self.__SM_HOST = "<host>";` (the
// host quoted with backslash escapes). An empty host and "-1" change
// nothing. "chrome ext worker.js: <err>" when the stub cannot be read,
// "<path>: __SM_HOST not found" when it has no such line.
base::Result<void> PatchChromeExtHost(const std::string& dir, std::string_view host);

// "--load-extension=<dir>" and "--disable-extensions-except=<dir>".
std::vector<std::string> ChromeExtArgs(const std::string& dir);

// The identifier the browser gives an unpacked extension without a "key"
// in its manifest: the first 16 bytes of SHA-256 of the absolute, clean
// path with its symbolic links resolved, as the browser resolves them,
// each half-byte written as a letter from 'a' (0) to 'p' (15). Empty when
// the path cannot be made absolute.
std::string ChromeExtID(const std::string& dir);

// What a preparation left: the directory (empty when none is usable) and
// its error.
struct ChromeExtPrepared {
  std::string dir;
  base::Error err;
};

// Writes the stored extension into the private directory and patches its
// host line with `web_addr`. A failure of the patch keeps the directory
// beside its error; any other failure leaves no directory.
ChromeExtPrepared PrepareChromeExt(const desktop::Getenv& getenv, std::string_view web_addr);

// Runs a preparation once: concurrent first callers wait for it, and every
// caller gets its result.
class ChromeExtOnce {
 public:
  const ChromeExtPrepared& Get(const std::function<ChromeExtPrepared()>& prepare);

 private:
  std::once_flag once_;
  ChromeExtPrepared kept_;  // written once, under once_
};

// The process's one preparation, shared by every browser layer.
ChromeExtOnce& ProcessChromeExt();

}  // namespace bot
