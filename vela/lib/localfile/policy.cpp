/*
 * Decides from the text of a path whether a local file may be used, then reads it under that
 * decision. Resolve gives the full path and, under a root, the relative one. CacheKey builds on it
 * without opening the file, while ReadFile hands its result to OpenConfined, which checks against
 * the real file system, since text alone can't reveal symbolic links. Copies of a root policy
 * share one RootState, whose directory handle is opened by the first read that needs it.
 */
#include "vela/lib/localfile/policy.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"

namespace vela::localfile {
namespace {

// Bytes read between two context checks.
constexpr size_t kReadChunkBytes = 32768;

// Drops empty parts, so "a//b/" gives "a" and "b". The parts are views into `path`, whose text
// must outlive them.
std::vector<std::string_view> SplitPathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string HexOf(const std::array<uint8_t, 32>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

base::Error RefuseOutside(std::string_view path, std::string_view root) {
  return base::Errorf("%w: %s is outside configured root %s", ErrAccessDenied, base::Quote(path),
                      base::Quote(root));
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> out;
  for (std::string_view part : SplitPathParts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." cancels the part before it, unless that is itself a kept "..". Nothing lies above
      // "/", so "/../a" becomes "/a", while "../../a" keeps both.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string joined = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '/';
    joined.append(out[i]);
  }
  return joined.empty() ? "." : joined;
}

base::Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  std::string b = CleanPath(base), t = CleanPath(target);
  // CleanPath never returns an empty string, so the first character exists.
  if ((b[0] == '/') != (t[0] == '/')) {
    return base::Errorf("Rel: can't make %s relative to %s", t, b);
  }
  std::vector<std::string_view> bp = SplitPathParts(b == "." ? std::string_view() : b),
                                tp = SplitPathParts(t == "." ? std::string_view() : t);
  size_t common = 0;
  while (common < bp.size() && common < tp.size() && bp[common] == tp[common]) ++common;
  // Each base part left over is undone by one "..", but a ".." among them can't be undone, as the
  // name of the directory it left is unknown. From "/a/b" to "/a/c/d", "b" turns into ".." and the
  // result is "../c/d".
  for (size_t i = common; i < bp.size(); ++i) {
    if (bp[i] == "..") return base::Errorf("Rel: can't make %s relative to %s", t, b);
  }
  std::string out;
  for (size_t i = common; i < bp.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < tp.size(); ++i) {
    if (!out.empty()) out += '/';
    out.append(tp[i]);
  }
  return out.empty() ? "." : out;
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  // In a cleaned relative path any ".." stands at the front, so testing the start is enough. The
  // slash in "../" keeps a name such as "..a" local.
  std::string clean = CleanPath(path);
  return clean != ".." && clean.rfind("../", 0) != 0;
}

base::Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) {
    return base::Errorf("getwd: %s", std::strerror(errno));
  }
  return CleanPath(std::string(buffer) + "/" + std::string(path));
}

// Held through a shared pointer because a once_flag can't be copied; the handle is closed when the
// last copy of the policy goes.
struct Policy::RootState {
  std::once_flag once;
  int handle = -1;
  base::Error err;
  ~RootState() {
    if (handle >= 0) close(handle);
  }
};

Policy Policy::Unrestricted() {
  Policy policy;
  policy.mode_ = Mode::kUnrestricted;
  return policy;
}

Policy Policy::Root(std::string_view root_path) {
  Policy policy;
  policy.mode_ = Mode::kRoot;
  policy.root_path_ = CleanPath(root_path);
  policy.root_ = std::make_shared<RootState>();
  // The digest of the cleaned root keeps equal relative paths under different roots apart in
  // CacheKey. The directory isn't opened here, so a missing root shows up only on reading.
  std::string scope = "vela localfile root\n" + policy.root_path_;
  SHA256(reinterpret_cast<const unsigned char*>(scope.data()), scope.size(),
         policy.cache_scope_.data());
  return policy;
}

base::Result<Resolution> Policy::Resolve(std::string_view path) const {
  switch (mode_) {
    case Mode::kDisabled:
      return base::Errorf("%w: local-file access is disabled", ErrAccessDenied);
    case Mode::kRoot: {
      std::string relative;
      if (!path.empty() && path[0] == '/') {
        // Under root "/srv/img", "/srv/imgx/a.png" becomes "../imgx/a.png" and is refused below; a
        // bare prefix comparison would accept it.
        base::Result<std::string> rel = RelativePath(root_path_, CleanPath(path));
        if (!rel.ok()) {
          return base::Errorf("localfile: resolve %s beneath root %s: %w", base::Quote(path),
                              base::Quote(root_path_), rel.error());
        }
        relative = *rel;
      } else {
        // A relative path counts from the root, not from the working directory.
        relative = CleanPath(path);
      }
      if (!IsLocalPath(relative)) return RefuseOutside(path, root_path_);
      // Under root "/" the join gives "//x", which CleanPath folds to "/x".
      std::string full = relative == "." ? root_path_ : CleanPath(root_path_ + "/" + relative);
      return Resolution{full, relative};
    }
    case Mode::kUnrestricted: {
      base::Result<std::string> full = AbsolutePath(path);
      if (!full.ok()) {
        return base::Errorf("localfile: resolve %s: %w", base::Quote(path), full.error());
      }
      return Resolution{*full, std::nullopt};
    }
  }
  return base::Error::New("localfile: invalid policy");
}

base::Result<std::string> Policy::CacheKey(std::string_view path) const {
  Resolution resolution = TRY(Resolve(path));
  if (mode_ == Mode::kRoot) return "root:" + HexOf(cache_scope_) + ":" + *resolution.relative;
  return "unrestricted:" + resolution.full_path;
}

// The caller owns the returned descriptor and must close it. The path must have gone through
// Resolve first: that call is what stops kDisabled, which would otherwise take the plain open
// below.
base::Result<int> Policy::OpenConfined(const Resolution& resolution, std::string_view path) const {
  if (mode_ != Mode::kRoot) {
    int fd = open(resolution.full_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return base::Errorf("localfile: open %s: %s", base::Quote(path), std::strerror(errno));
    return fd;
  }
  std::call_once(root_->once, [&] {
    root_->handle = open(root_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_->handle < 0) {
      root_->err = base::Errorf("localfile: open root %s: %s", base::Quote(root_path_),
                                std::strerror(errno));
    }
  });
  // A failed open of the root is kept: this policy and its copies return the same error from then
  // on, without another try.
  if (root_->err) return root_->err;
  // The kernel resolves the path beneath the root's handle: neither "..",
  // an absolute symbolic link nor a relative one may leave it.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root_->handle, resolution.relative->c_str(), &how, sizeof how);
  if (fd >= 0) return int(fd);
  // EXDEV is the kernel's answer when the path would leave the root.
  if (errno == EXDEV) return RefuseOutside(path, root_path_);
  // ENOSYS means a kernel without openat2, and EPERM is what a system call filter may answer; both
  // go on to the fallback, while other errors are final.
  if (errno != ENOSYS && errno != EPERM) {
    return base::Errorf("localfile: open %s: %s", base::Quote(path), std::strerror(errno));
  }
  // Without openat2: compare the real paths, then open what was checked
  // without following a final symbolic link.
  char real_root[PATH_MAX], real_file[PATH_MAX];
  if (!realpath(root_path_.c_str(), real_root) ||
      !realpath(resolution.full_path.c_str(), real_file)) {
    return base::Errorf("localfile: open %s: %s", base::Quote(path), std::strerror(errno));
  }
  std::string root_text = real_root, file_text = real_file;
  // The added slash stops "/srv/imgx" from matching "/srv/img"; the root "/" already ends in one.
  if (file_text != root_text && file_text.rfind(root_text == "/" ? "/" : root_text + "/", 0) != 0) {
    return RefuseOutside(path, root_path_);
  }
  // Opens real_file, not full_path, which may end in a permitted link that O_NOFOLLOW would
  // refuse.
  int plain = open(real_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (plain < 0)
    return base::Errorf("localfile: open %s: %s", base::Quote(path), std::strerror(errno));
  return plain;
}

base::Result<std::string> Policy::ReadFile(const base::Context& ctx, std::string_view path,
                                           int64_t max_bytes) const {
  Resolution resolution = TRY(Resolve(path));
  if (base::Error err = ctx.Err()) return err;
  int fd = TRY(OpenConfined(resolution, path));
  std::string out;
  std::vector<char> buffer(kReadChunkBytes);
  base::Error failure;
  while (true) {
    // Failures leave the loop by break, not return, so that close(fd) still runs.
    if ((failure = ctx.Err())) break;
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = base::Errorf("localfile: read %s: %s", base::Quote(path), std::strerror(errno));
      break;
    }
    if (n == 0) break;
    // Tested before appending, so `out` never grows past the limit, and a file of exactly
    // max_bytes succeeds.
    if (int64_t(out.size()) + n > max_bytes) {
      failure = base::Errorf("%w: %s holds more than %d bytes", ErrFileTooLarge, base::Quote(path),
                             max_bytes);
      break;
    }
    out.append(buffer.data(), size_t(n));
  }
  close(fd);
  if (failure) return failure;
  return out;
}

}  // namespace vela::localfile
