#pragma once
// The diagram compiler's version, written into rendered SVG (the root's
// data-vela-version attribute) and PNG metadata. It reads "(devel)" until
// start-up calls InitVersion, and is only read afterwards.
//
//   version::InitVersion(version::BuildRecord());  // once, in main
//   std::string v = version::Version();
#include <optional>
#include <string>
#include <vector>

namespace vela::version {

// The module path the diagram compiler is built under.
inline constexpr const char* kModulePath = "larimo/vela";
inline constexpr const char* kDevelopment = "(devel)";

struct Module {
  std::string path;
  std::string version;
  // The module that replaces this one, if any (one level).
  std::vector<Module> replace;
};

// What the build recorded about the program's modules.
struct BuildInfo {
  Module main;
  std::vector<Module> dependencies;
};

// The build record compiled into this program: the version given at
// configure time (LARIMO_VELA_VERSION), or none when the build set none.
std::optional<BuildInfo> BuildRecord();

// The version named by a build record: that of the diagram compiler's module
// (the main module when it has that path, else the first dependency that
// does), of its replacement when it is replaced; "(devel)" without a record,
// without the module or with an empty version.
std::string ModuleVersion(const std::optional<BuildInfo>& info);

const std::string& Version();
// Sets Version from the record; call once at start-up, before any diagram
// is compiled.
void InitVersion(const std::optional<BuildInfo>& info);

}  // namespace vela::version
