#pragma once
// A private temporary directory for one test: made under $TMPDIR (or /tmp)
// with mode 0700 and a unique name, removed with everything in it when the
// object goes. Tests never share a fixed path, so parallel runs and other
// users cannot collide with them.
//
//   base::TempDir dir("scene_render");
//   std::ofstream(dir.path() / "a.svg") << svg;
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

class TempDir {
 public:
  // `prefix` starts the directory's name. Aborts when no directory can be
  // made: a test cannot go on without one.
  explicit TempDir(std::string_view prefix = "larimo");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Leaves the directory in place, for a failed test's files to be looked at.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// The whole of a file a test wrote, as bytes; empty when it cannot be read.
std::string ReadTestFile(const std::filesystem::path& path);

}  // namespace base
