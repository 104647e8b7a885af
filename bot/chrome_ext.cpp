#include "bot/chrome_ext.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "pkg/chrome_ext/dist.h"

namespace bot {
namespace chrome_ext_detail {

namespace fs = std::filesystem;

// The path made absolute and clean, without a trailing "/".
base::Result<std::string> AbsoluteClean(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return base::Errorf("%s: %s", path, ec.message());
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// The path the browser derives an unpacked extension's identifier from: it
// resolves the symbolic links of the directory it is given (realpath), so
// a path through a linked home or data directory names the extension by
// its real place. The part that does not exist yet stays as written,
// absolute and clean.
base::Result<std::string> BrowserPath(const std::string& path) {
  std::string clean = TRY(AbsoluteClean(path));
  std::error_code ec;
  std::string real = fs::weakly_canonical(clean, ec).string();
  if (ec) return clean;
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return real;
}

// A directory of this user that no other user can write.
bool OwnDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 022) == 0;
}

base::Result<std::string> ReadStub(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Errorf("open %s: %s", path, std::strerror(errno));
  std::string text;
  char chunk[4096];
  while (true) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int saved = errno;
      close(fd);
      return base::Errorf("read %s: %s", path, std::strerror(saved));
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

base::Result<void> WriteStub(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Errorf("open %s: %s", path, std::strerror(errno));
  bool ok = fchmod(fd, 0644) == 0;
  size_t at = 0;
  while (ok && at < text.size()) {
    ssize_t wrote = write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) ok = false;
    if (wrote > 0) at += static_cast<size_t>(wrote);
  }
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return base::Errorf("write %s: %s", path, std::strerror(saved));
  return base::Ok();
}

}  // namespace chrome_ext_detail

using namespace chrome_ext_detail;

base::Result<std::string> ChromeExtDirPath(const desktop::Getenv& getenv) {
  std::string runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/' && OwnDirectory(runtime)) {
    return AbsoluteClean(runtime + "/" + std::string(kChromeExtDirName));
  }
  std::string data = TRY(desktop::GetDataDir(kChromeExtDirName, getenv));
  return AbsoluteClean(data);
}

base::Result<void> MakePrivateDir(const std::string& dir) {
  std::error_code ec;
  fs::path parent = fs::path(dir).parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return base::Errorf("mkdir %s: %s", parent.string(), ec.message());
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Errorf("mkdir %s: %s", dir, std::strerror(errno));
  }
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return base::Errorf("%s: %s", dir, std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return base::Errorf("%s is not a directory of this user", dir);
  }
  if ((info.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    return base::Errorf("chmod %s: %s", dir, std::strerror(errno));
  }
  return base::Ok();
}

base::Result<void> PatchChromeExtHost(const std::string& dir, std::string_view host) {
  if (host.empty() || host == "-1") return base::Ok();
  std::string path = (fs::path(dir) / "worker.js").string();
  base::Result<std::string> stub = ReadStub(path);
  if (!stub.ok()) return base::Errorf("chrome ext worker.js: %w", stub.error());
  std::string text;
  bool found = false;
  bool first = true;
  for (std::string_view line : base::Split(*stub, '\n')) {
    if (!first) text += '\n';
    first = false;
    size_t start = line.find_first_not_of(" \t\r\v\f");
    if (!found && start != std::string_view::npos &&
        line.substr(start).starts_with("self.__SM_HOST")) {
      text += "self.__SM_HOST = " + base::Quote(host) + ";";
      found = true;
      continue;
    }
    text += line;
  }
  if (!found) return base::Errorf("%s: __SM_HOST not found", path);
  if (text == *stub) return base::Ok();  // kept as it is, with its time
  return WriteStub(path, text);
}

std::vector<std::string> ChromeExtArgs(const std::string& dir) {
  return {"--load-extension=" + dir, "--disable-extensions-except=" + dir};
}

std::string ChromeExtID(const std::string& dir) {
  base::Result<std::string> path = BrowserPath(dir);
  if (!path.ok() || dir.empty()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(path->data(), path->size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size < 16) {
    return "";
  }
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0f));
  }
  return id;
}

ChromeExtPrepared PrepareChromeExt(const desktop::Getenv& getenv, std::string_view web_addr) {
  base::Result<std::string> dir = ChromeExtDirPath(getenv);
  if (!dir.ok()) return {.err = dir.error()};
  if (base::Result<void> made = MakePrivateDir(*dir); !made.ok()) return {.err = made.error()};
  if (base::Result<void> written = pkg::chrome_ext::WriteDist(*dir); !written.ok()) {
    return {.err = written.error()};
  }
  base::Result<void> patched = PatchChromeExtHost(*dir, web_addr);
  return {.dir = *dir, .err = patched.ok() ? base::Error() : patched.error()};
}

const ChromeExtPrepared& ChromeExtOnce::Get(const std::function<ChromeExtPrepared()>& prepare) {
  std::call_once(once_, [&] { kept_ = prepare(); });
  return kept_;
}

ChromeExtOnce& ProcessChromeExt() {
  static ChromeExtOnce* once = new ChromeExtOnce();  // never destroyed: read at exit
  return *once;
}

}  // namespace bot
