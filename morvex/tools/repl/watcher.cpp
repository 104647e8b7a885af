#include "morvex/tools/repl/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/format/format.h"

namespace morvex::tools::repl {
namespace watcher_detail {

using Clock = std::chrono::steady_clock;

// Bytes read from inotify at once; events are at most NAME_MAX + 1 + 16.
constexpr size_t kEventBufferBytes = 64 * 1024;

}  // namespace watcher_detail

// Lock order: mu_ is a leaf, never held while calling deliver or log.
struct Watcher::Impl {
  Opts opts;
  int inotify_fd = -1;
  int wake_fd = -1;  // eventfd; written by Close to end the thread
  std::mutex mu;
  std::map<int, std::string> dirs;  // guarded by mu: watch descriptor -> path
  std::thread thread;
  bool closed = false;  // guarded by mu

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  base::Error AddWatch(const std::string& path, bool is_dir) {
    uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                    IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (is_dir) mask |= IN_ONLYDIR;
    std::lock_guard lock(mu);
    if (dirs.size() >= kMaxWatchedDirs) {
      return base::Errorf("%s: more than %d directories to watch", path, kMaxWatchedDirs);
    }
    int wd = ::inotify_add_watch(inotify_fd, path.c_str(), mask);
    if (wd < 0) return base::Errorf("%s: %s", path, std::strerror(errno));
    dirs[wd] = path;
    return {};
  }

  // The top directory and every directory under it, links not followed.
  base::Error AddTree(const std::string& root) {
    if (base::Error err = AddWatch(root, true)) return err;
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (it.depth() >= kMaxAddrDirDepth) it.disable_recursion_pending();
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (base::Error err = AddWatch(it->path().string(), true)) return err;
      }
    }
    return {};
  }

  std::string PathOf(int wd) {
    std::lock_guard lock(mu);
    auto it = dirs.find(wd);
    return it == dirs.end() ? std::string() : it->second;
  }

  // Whether an event asks for a reload; a new directory is watched too.
  bool Relevant(const inotify_event& event) {
    std::string name = event.len > 0 ? std::string(event.name) : std::string();
    std::string base = PathOf(event.wd);
    std::string path = name.empty() ? base : base + "/" + name;
    if (opts.is_dir && (event.mask & IN_ISDIR) != 0) {
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        if (base::Error err = AddTree(path)) opts.log(base::Sprintf("watcher: %s", err.Message()));
      }
      // A directory that comes or goes may carry address files.
      return (event.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) != 0;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      std::lock_guard lock(mu);
      dirs.erase(event.wd);
      return false;
    }
    if (!path.ends_with(".addr")) return false;
    if (!opts.is_dir && name != std::filesystem::path(opts.path).filename().string()) return false;
    return (event.mask & (IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
  }

  void Reload() {
    base::Result<std::vector<NamedAddr>> addrs =
        opts.is_dir ? AddrsFromDir(opts.path) : NamedAddrsFromFile(opts.path);
    if (!addrs.ok()) {
      opts.log(base::Sprintf("watcher: %s", addrs.error().Message()));
      return;
    }
    opts.log(base::Sprintf("watcher: collected %d addresses", addrs->size()));
    opts.deliver(std::move(*addrs));
  }

  void Loop() {
    using watcher_detail::Clock;
    bool reload_due = false;  // events asked for a reload at `due`
    Clock::time_point due{};
    std::vector<char> buffer(watcher_detail::kEventBufferBytes);
    while (true) {
      int timeout_ms = -1;
      if (reload_due) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        opts.log(base::Sprintf("watcher: %s", std::strerror(errno)));
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if (ready == 0) {
        reload_due = false;
        Reload();
        continue;
      }
      ssize_t got = ::read(inotify_fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        opts.log(base::Sprintf("watcher: %s", std::strerror(errno)));
        return;
      }
      bool reload = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof(event));
        size_t size = sizeof(inotify_event) + event.len;
        if (at + static_cast<ssize_t>(size) > got) break;
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          reload = true;  // events were lost; read everything again
        } else {
          inotify_event* full = reinterpret_cast<inotify_event*>(buffer.data() + at);
          reload = Relevant(*full) || reload;
        }
        at += static_cast<ssize_t>(size);
      }
      if (reload) {
        reload_due = true;
        due = Clock::now() + opts.delay;
      }
    }
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Watcher>> Watcher::New(Opts opts) {
  auto impl = std::make_unique<Impl>();
  if (!opts.log) opts.log = [](std::string) {};
  if (!opts.deliver) opts.deliver = [](std::vector<NamedAddr>) {};
  impl->opts = std::move(opts);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return base::Errorf("inotify: %s", std::strerror(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return base::Errorf("eventfd: %s", std::strerror(errno));
  std::unique_ptr<Watcher> watcher(new Watcher(std::move(impl)));
  // The thread shares the state, so a Close from a callback (which cannot
  // join its own thread) leaves nothing freed under it.
  std::shared_ptr<Impl> shared = watcher->impl_;
  watcher->impl_->thread = std::thread([shared] { shared->Loop(); });
  return watcher;
}

Watcher::~Watcher() { Close(); }

base::Error Watcher::Watch() {
  if (impl_->opts.is_dir) return impl_->AddTree(impl_->opts.path);
  // A file is watched through its directory, so an editor's rename-over
  // and a re-created file are seen too; only this file's events count.
  std::filesystem::path path(impl_->opts.path);
  std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
  return impl_->AddWatch(dir, true);
}

void Watcher::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  uint64_t one = 1;
  ssize_t wrote = ::write(impl_->wake_fd, &one, sizeof(one));
  (void)wrote;  // a full counter wakes the thread just the same
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

}  // namespace morvex::tools::repl
