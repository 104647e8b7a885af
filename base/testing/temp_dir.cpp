/*
 * Creates a uniquely named directory on construction and deletes its tree on destruction unless
 * Keep was called, with a helper that reads files back as raw bytes.
 */
#include "base/testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace base {

TempDir::TempDir(std::string_view prefix) {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = (root != nullptr && *root != '\0') ? root : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += ".XXXXXX";
  // mkdtemp replaces the six X's inside pattern itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing filesystem_error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadTestFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace base
