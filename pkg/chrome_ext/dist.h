#pragma once
// The render browser's extension as this program stores it: the tree
// "dist" of its manifest, the worker stub "worker.js" (the host line and the
// mode, then the worker program) and the worker program "worker-main.js"
// (bundled from js/ at build time), and `WriteDist`, which writes it out.
//
//   TRY(pkg::chrome_ext::WriteDist("/run/user/1000/larimo-ulvane"));
//
// The worker program serves the tab service (states/chrome_service_states.h)
// over mRPC through the host web server's "/listen/" tunnel.
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace base::http {
class FileTree;
}  // namespace base::http

namespace pkg::chrome_ext {

// The stored tree: "dist/manifest.json", "dist/worker-main.js",
// "dist/worker.js". Built once; its bytes live as long as the program.
std::shared_ptr<const base::http::FileTree> Dist();

// The host line of the stored stub names this address.
inline constexpr std::string_view kStubHost = "127.0.0.1:14854";

// Writes the stored tree into `target`, in lexical order of its paths:
// directories with their missing parents (0755), and each file (0644) only
// when the file there cannot be read or differs, so an unchanged extension
// keeps its files and their times. Files are never written through a
// symbolic link. The first failure is returned.
base::Result<void> WriteDist(const std::string& target);

}  // namespace pkg::chrome_ext
