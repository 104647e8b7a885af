#include "grille/screen/term_db.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/format/format.h"

namespace grille::screen {
namespace term_db_detail {

// Where terminfo entries live on Debian; the first letter of a name (or its
// hexadecimal code, as some systems file them) is the subdirectory.
constexpr const char* kTerminfoDirs[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

bool SafeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxTermNameLength) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string HashedDirName(char first) {
  // Two lower-case hex digits; the system's formatter has no hex or zero flag.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(first));
  return hex;
}

}  // namespace term_db_detail

base::Result<TermInfo> LookupTerminal(std::string_view name) {
  using namespace term_db_detail;
  if (!SafeName(name)) return base::Errorf("%w: %q", ErrTermNotFound, name);
  std::string entry(name);
  std::string hex = HashedDirName(name[0]);
  for (const char* dir : kTerminfoDirs) {
    std::string base_dir = std::string(dir) + "/";
    if (IsFile(base_dir + name[0] + "/" + entry) || IsFile(base_dir + hex + "/" + entry)) {
      TermInfo info{.name = entry};
      bool direct =
          entry.find("direct") != std::string::npos || entry.find("truecolor") != std::string::npos;
      info.color_mode = direct ? ColorMode::kTrueColor : ColorMode::k256;
      return info;
    }
  }
  return base::Errorf("%w: %q", ErrTermNotFound, name);
}

}  // namespace grille::screen
