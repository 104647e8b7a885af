/*
 * Picks the diagram compiler's version out of a build record and keeps it in one process-wide
 * string. InitVersion overwrites that string without a lock, and Version hands out a reference to
 * it, so a later InitVersion also changes what earlier callers see.
 */
#include "vela/lib/version/version.h"

namespace vela::version {
namespace {

// Written once at start-up, before other threads read it.
std::string& Current() {
  static std::string version = kDevelopment;
  return version;
}

}  // namespace

std::optional<BuildInfo> BuildRecord() {
#ifdef LARIMO_VELA_VERSION
  return BuildInfo{Module{kModulePath, LARIMO_VELA_VERSION, {}}, {}};
#else
  return std::nullopt;
#endif
}

std::string ModuleVersion(const std::optional<BuildInfo>& info) {
  if (!info) return kDevelopment;
  const Module* module = nullptr;
  if (info->main.path == kModulePath) {
    module = &info->main;
  } else {
    for (const Module& dependency : info->dependencies) {
      if (dependency.path == kModulePath) {
        module = &dependency;
        break;
      }
    }
  }
  if (module == nullptr) return kDevelopment;
  // The replacement's version wins even when it is empty, which then reads "(devel)".
  if (!module->replace.empty()) module = &module->replace.front();
  return module->version.empty() ? kDevelopment : module->version;
}

const std::string& Version() { return Current(); }

void InitVersion(const std::optional<BuildInfo>& info) { Current() = ModuleVersion(info); }

}  // namespace vela::version
