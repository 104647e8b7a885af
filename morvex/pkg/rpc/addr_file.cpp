/*
 * Stores an endpoint's address and optional key in a small text file and reads them back.
 * WriteAddrFile fills a temporary file and renames it over the target; ReadAddrFile collects a
 * bounded amount of text and leaves its meaning to ParseAddrFile. Failed system calls are reported
 * through FileErrno.
 */
#include "morvex/pkg/rpc/addr_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"
#include "morvex/internal/utils/utils.h"

namespace morvex::rpc {

namespace addr_file_detail {

// Reads errno at the moment of the call, so callers build the error before close or unlink can
// overwrite it.
base::Error FileErrno(std::string_view what, const std::string& path) {
  return base::Errorf("address file: %s %s: %s", what, path, std::strerror(errno));
}

std::string_view TrimSpace(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

}  // namespace addr_file_detail

using namespace addr_file_detail;

base::Result<std::string> NewHelloKey() { return utils::RandSecret(kHelloKeyBytes); }

bool IdNamesFile(std::string_view id) {
  // The explicit length 3 keeps the NUL in the searched set; taken as a plain C string, the
  // literal would end before it.
  return !id.empty() && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

base::Error WriteAddrFile(const std::string& path, const AddrFile& file) {
  std::string content = file.addr;
  // Address h:1 with key ab is stored as "h:1\nab\n"; without a key the address stands alone, with
  // no newline.
  if (!file.key.empty()) content += "\n" + file.key + "\n";
  std::filesystem::path final_path(path);
  std::filesystem::path dir = final_path.parent_path();
  // A bare file name has no parent path. The temporary file must share the target's directory,
  // because rename does not work across file systems.
  if (dir.empty()) dir = ".";
  std::string temp_path = (dir / ("." + final_path.filename().string() + ".XXXXXX")).string();
  // Replaces the X's in `temp_path` in place, so later uses of it name the file really created.
  int fd = mkostemp(temp_path.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return FileErrno("creating", temp_path);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the content, hence the loop; a result of 0 counts as failure,
    // as retrying it could spin forever.
    if (n <= 0) {
      base::Error err = FileErrno("writing", temp_path);
      close(fd);
      unlink(temp_path.c_str());
      return err;
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the target is not replaced until
  // close succeeds.
  if (close(fd) != 0) {
    base::Error err = FileErrno("writing", temp_path);
    unlink(temp_path.c_str());
    return err;
  }
  if (rename(temp_path.c_str(), path.c_str()) != 0) {
    base::Error err = FileErrno("renaming to", path);
    unlink(temp_path.c_str());
    return err;
  }
  return {};
}

// The text " h:1\r\nab\nx" gives address h:1 and key ab; lines after the second are ignored. Blank
// lines before the address are trimmed away, but one right after it makes the key empty.
AddrFile ParseAddrFile(std::string_view text) {
  text = TrimSpace(text);
  size_t line_end = text.find('\n');
  AddrFile file;
  file.addr = std::string(TrimSpace(text.substr(0, line_end)));
  if (line_end != std::string_view::npos) {
    std::string_view rest = text.substr(line_end + 1);
    file.key = std::string(TrimSpace(rest.substr(0, rest.find('\n'))));
  }
  return file;
}

base::Result<AddrFile> ReadAddrFile(const std::string& path) {
  // Without O_NONBLOCK a FIFO of the name would hold the reader until some
  // writer came; only a regular file is an address file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileErrno("opening", path);
  struct stat info;
  // Checks the descriptor already open, so the file tested is the file read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    base::Error err = FileErrno("reading", path);
    close(fd);
    return err;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return base::Errorf("address file: %s is not a regular file", path);
  }
  std::string text;
  char buffer[1024];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      base::Error err = FileErrno("reading", path);
      close(fd);
      return err;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each read, so at most 4096 + 1024 bytes are ever held; a file of exactly 4096
    // bytes still passes.
    if (text.size() > kAddrFileMaxBytes) {
      close(fd);
      return base::Errorf("address file: %s is larger than %d bytes", path, kAddrFileMaxBytes);
    }
  }
  close(fd);
  return ParseAddrFile(text);
}

}  // namespace morvex::rpc
