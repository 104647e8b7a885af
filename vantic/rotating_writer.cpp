#include "vantic/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/format/format.h"

namespace vantic {

namespace {

base::Error SystemError(std::string_view doing, const std::string& path) {
  return base::Errorf("%s %s: %s", doing, path, std::strerror(errno));
}

// "2026-12-17T09-05-03.250" in UTC.
std::string BackupStamp(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &utc);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  // Three digits, zeros in front: the stamps sort by time.
  return std::string(text) + "." + std::to_string(1000 + millis.count()).substr(1);
}

// Whether `text` is a stamp that BackupStamp made, with the "-NNN" that a
// second rotation in the same millisecond adds. Backups of earlier builds
// have blanks in front of milliseconds below 100 ("09-05-03. 42"); they are
// this log's too, and pruned like the others.
bool IsBackupStamp(std::string_view text) {
  constexpr std::string_view kShape = "0000-00-00T00-00-00.   ";
  if (text.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' && !digit) return false;
    if (kShape[i] == ' ' && !digit && text[i] != ' ') return false;
    if (kShape[i] != '0' && kShape[i] != ' ' && text[i] != kShape[i]) return false;
  }
  std::string_view counter = text.substr(kShape.size());
  if (counter.empty()) return true;
  if (counter.size() < 2 || counter[0] != '-') return false;
  return counter.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace

base::Result<void> MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return base::Ok();
  // The usual case, a missing directory under an existing one or one that
  // exists, costs one call; parents are looked at only when missing.
  std::vector<std::string> missing;
  std::string current = dir;
  while (::mkdir(current.c_str(), 0700) != 0) {
    if (errno == EEXIST) break;
    if (errno != ENOENT) return SystemError("mkdir", current);
    std::string parent = std::filesystem::path(current).parent_path().string();
    if (parent.empty() || parent == current) return SystemError("mkdir", current);
    missing.push_back(std::move(current));
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", *it);
  }
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return SystemError("stat", dir);
  if (!S_ISDIR(info.st_mode)) return base::Errorf("%s is not a directory", dir);
  return base::Ok();
}

base::Result<void> GzipFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SystemError("open", from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    base::Error err = SystemError("create", to);
    ::close(in);
    return err;
  }
  // gzclose closes the descriptor it was given; `out` stays open for the
  // sync that must precede the removal of the plain backup.
  int gz_fd = ::dup(out);
  gzFile gz = gz_fd < 0 ? nullptr : gzdopen(gz_fd, "wb");
  if (gz == nullptr) {
    if (gz_fd >= 0) ::close(gz_fd);
    ::close(in);
    ::close(out);
    ::unlink(to.c_str());
    return base::Errorf("gzip %s: cannot start", to);
  }
  char buffer[64 * 1024];
  base::Error err;
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = SystemError("read", from);
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buffer, static_cast<unsigned>(n)) != n) {
      err = base::Errorf("gzip %s: write failed", to);
      break;
    }
  }
  ::close(in);
  if (gzclose(gz) != Z_OK && !err) err = base::Errorf("gzip %s: close failed", to);
  if (!err && ::fsync(out) != 0) err = SystemError("sync", to);
  ::close(out);
  if (err) {
    ::unlink(to.c_str());
    return err;
  }
  return base::Ok();
}

RotatingWriter::RotatingWriter(std::string path, RotatingWriterOptions options)
    : path_(std::move(path)), options_(options) {
  std::filesystem::path p(path_);
  dir_ = p.parent_path().string();
  stem_ = p.stem().string();
  extension_ = p.extension().string();
}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::unique_ptr<RotatingWriter>> RotatingWriter::Open(std::string path,
                                                                   RotatingWriterOptions options) {
  std::unique_ptr<RotatingWriter> writer(new RotatingWriter(std::move(path), options));
  TRY(MakePrivateDirs(writer->dir_));
  std::lock_guard lock(writer->mu_);
  TRY(writer->OpenFile());
  return writer;
}

base::Result<void> RotatingWriter::OpenFile() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return SystemError("open", path_);
  struct stat info;
  size_ = ::fstat(fd_, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
  return base::Ok();
}

base::Result<void> RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) TRY(OpenFile());
  if (size_ > 0 && size_ + bytes.size() > options_.max_size_bytes) TRY(Rotate());
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      base::Error err = SystemError("write", path_);
      // A full disk can stop a write part-way: cut what went in, or the
      // next line would be glued to half of this one.
      off_t end = written > 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
      if (end < static_cast<off_t>(written) ||
          ::ftruncate(fd_, end - static_cast<off_t>(written)) != 0) {
        size_ += written;
      }
      return err;
    }
    written += static_cast<size_t>(n);
  }
  size_ += written;
  return base::Ok();
}

base::Result<void> RotatingWriter::Rotate() {
  ::close(fd_);
  fd_ = -1;
  std::string stamp = BackupStamp(std::chrono::system_clock::now());
  // Two rotations in one millisecond get distinct, still ordered, names.
  if (stamp == last_backup_stamp_) {
    stamp += base::Sprintf("-%03d", ++same_stamp_count_);
  } else {
    last_backup_stamp_ = stamp;
    same_stamp_count_ = 0;
  }
  std::string backup = (std::filesystem::path(dir_) / (stem_ + "-" + stamp + extension_)).string();
  if (::rename(path_.c_str(), backup.c_str()) != 0) {
    // Keep appending to the file of the name (a new one when it was
    // removed) rather than lose the line; the next write tries again.
    return OpenFile();
  }
  TRY(OpenFile());
  if (options_.compress) {
    base::Result<void> zipped = GzipFile(backup, backup + ".gz");
    if (zipped.ok()) ::unlink(backup.c_str());  // else the plain backup stays
  }
  Prune();
  return base::Ok();
}

std::vector<std::string> RotatingWriter::Backups() const {
  // (stamp, file name): "<stamp>-001" is newer than "<stamp>", although the
  // '-' sorts before the '.' of the extension in the whole names.
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code error;
  std::string prefix = stem_ + "-";
  for (const auto& entry : std::filesystem::directory_iterator(dir_.empty() ? "." : dir_, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.ends_with(".gz")) rest.remove_suffix(3);
    if (!rest.ends_with(extension_)) continue;
    rest.remove_suffix(extension_.size());
    // Other logs of the directory ("<stem>-dev.jsonl" and its backups) are
    // not this one's.
    if (IsBackupStamp(rest)) found.emplace_back(std::string(rest), std::move(name));
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& [stamp, name] : found) names.push_back(std::move(name));
  return names;
}

void RotatingWriter::Prune() {
  std::vector<std::string> backups = Backups();
  auto now = std::filesystem::file_time_type::clock::now();
  std::vector<std::string> remove;
  size_t keep_from = backups.size() > size_t(options_.max_backups)
                         ? backups.size() - size_t(options_.max_backups)
                         : 0;
  for (size_t i = 0; i < backups.size(); ++i) {
    std::filesystem::path path = std::filesystem::path(dir_) / backups[i];
    std::error_code error;
    auto written = std::filesystem::last_write_time(path, error);
    bool too_old = !error && now - written > options_.max_age;
    if (i < keep_from || too_old) std::filesystem::remove(path, error);
  }
}

}  // namespace vantic
