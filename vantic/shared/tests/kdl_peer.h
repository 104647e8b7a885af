#pragma once
// A second, independent KDL 1.0 reader for tests: npm @bgotink/kdl (its
// v1-compat entry) under node, fed a document and our reader's result, and
// answering whether both read the same nodes (or both refuse the text).
//
//   vantic::shared::testing::KdlPeer peer;
//   if (!peer.Installed()) GTEST_SKIP() << peer.Dir();
//   EXPECT_EQ(peer.Compare(text), "same\n");
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/kdl/kdl.h"
#include "base/testing/run_program.h"

namespace vantic::shared::testing {

inline nlohmann::ordered_json KdlValueJson(const base::KdlValue& value) {
  switch (value.kind()) {
    case base::KdlValue::Kind::kNull:
      return nullptr;
    case base::KdlValue::Kind::kBool:
      return value.Bool();
    case base::KdlValue::Kind::kInt:
      return value.Int();
    case base::KdlValue::Kind::kFloat:
      return value.Float();
    case base::KdlValue::Kind::kString:
      return value.Text();
    case base::KdlValue::Kind::kNumberText:
      return nlohmann::ordered_json::parse(value.Text());
  }
  return nullptr;
}

inline nlohmann::ordered_json KdlNodesJson(const std::vector<base::KdlNode>& nodes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const base::KdlNode& node : nodes) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const base::KdlValue& arg : node.args) args.push_back(KdlValueJson(arg));
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    for (const auto& [key, value] : node.props) props[key] = KdlValueJson(value);
    out.push_back({{"name", node.name},
                   {"args", args},
                   {"props", props},
                   {"children", KdlNodesJson(node.children)}});
  }
  return out;
}

class KdlPeer {
 public:
  KdlPeer() : dir_(PeerDir()) {
    char pattern[] = "/tmp/larimo-kdlpeer-XXXXXX";
    if (mkdtemp(pattern) != nullptr) scratch_ = pattern;
  }
  ~KdlPeer() {
    std::error_code ec;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
  }
  KdlPeer(const KdlPeer&) = delete;
  KdlPeer& operator=(const KdlPeer&) = delete;

  // Whether scripts/deps installed the peer.
  bool Installed() const {
    return !scratch_.empty() && std::filesystem::exists(dir_ + "/node_modules/@bgotink/kdl");
  }
  const std::string& Dir() const { return dir_; }

  // "same\n", or the difference the peer prints.
  std::string Compare(const std::string& text) const {
    base::Result<base::KdlDocument> doc = base::ParseKdl(text);
    nlohmann::ordered_json ours =
        doc.ok() ? nlohmann::ordered_json{{"ok", true}, {"nodes", KdlNodesJson(doc->nodes)}}
                 : nlohmann::ordered_json{{"ok", false}};
    std::ofstream(scratch_ + "/doc.kdl", std::ios::binary) << text;
    std::ofstream(scratch_ + "/ours.json") << ours.dump();
    base::ProgramResult result = base::RunProgram(
        {"node", dir_ + "/compare.mjs", scratch_ + "/doc.kdl", scratch_ + "/ours.json"},
        {.dir = dir_});
    return result.out;
  }

 private:
  // The peer's folder as an absolute path: the peer runs there, so a path
  // relative to the test's own working directory would miss it. Under
  // LARIMO_SOURCE_DIR when ctest sets it, else beside this file as the
  // build wrote its path (relative to the build directory, or absolute).
  static std::string PeerDir() {
    namespace fs = std::filesystem;
    fs::path dir;
    if (const char* source = std::getenv("LARIMO_SOURCE_DIR")) {
      dir = fs::path(source) / "vantic/shared/tests";
    } else {
      dir = fs::path(__FILE__).parent_path();
      std::error_code ec;
      fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      if (dir.is_relative() && !ec) dir = exe.parent_path() / dir;
    }
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(fs::absolute(dir / "js"), ec);
    return ec ? fs::absolute(dir / "js").string() : absolute.string();
  }

  std::string dir_;
  std::string scratch_;
};

}  // namespace vantic::shared::testing
