/*
 * Serves the embedded browser app from a table built on the first call and kept until the program
 * ends. The script and style sheet are named by a tag hashed from their bytes, and the same names
 * go into the index page and the table's keys, so the page asks for names that a lookup finds.
 */
#include "tabrook/web_files.h"

#include <cstdint>
#include <map>
#include <string>

#include "base/format/format.h"

namespace tabrook {

// The embedded sources (larimo_embed in CMakeLists.txt).
namespace web_files_internal {
std::string_view IndexTemplate();
std::string_view AppScript();
std::string_view AppStyle();
std::string_view DatabaseIcon();
}  // namespace web_files_internal

namespace web_files_detail {

// FNV-1a over the bytes: a content tag for cache busting, not a checksum.
std::string ContentTag(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Folds the upper half of the hash into the lower; the zero padding keeps a tag at eight digits.
  return base::Sprintf("%08x", static_cast<uint32_t>(hash ^ (hash >> 32)));
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  // Resumes after the inserted text, so a `to` that contains `from` is not expanded again. `from`
  // must not be empty, since that matches everywhere.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Files {
  std::string index;  // the template with the asset names filled in
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, WebFile, std::less<>> by_name;
};

const Files& AllFiles() {
  // Initialised once even under concurrent first calls, and never freed, so views into it stay
  // valid through static destruction.
  static const Files* files = [] {
    using namespace web_files_internal;
    auto* made = new Files;
    std::string script = "assets/index-" + ContentTag(AppScript()) + ".js";
    std::string style = "assets/index-" + ContentTag(AppStyle()) + ".css";
    made->index = Replace(Replace(std::string(IndexTemplate()), "{{SCRIPT}}", "/" + script),
                          "{{STYLE}}", "/" + style);
    // This entry views made->index, so the index must be final by here.
    made->by_name.emplace("index.html", WebFile{"text/html; charset=utf-8", made->index});
    made->by_name.emplace("database.svg", WebFile{"image/svg+xml", DatabaseIcon()});
    made->by_name.emplace(script, WebFile{"text/javascript; charset=utf-8", AppScript()});
    made->by_name.emplace(style, WebFile{"text/css; charset=utf-8", AppStyle()});
    return made;
  }();
  return *files;
}

}  // namespace web_files_detail

std::optional<WebFile> AppFile(std::string_view name) {
  const auto& files = web_files_detail::AllFiles().by_name;
  if (auto found = files.find(name); found != files.end()) return found->second;
  return std::nullopt;
}

std::vector<std::string_view> AppFileNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, file] : web_files_detail::AllFiles().by_name) names.push_back(name);
  return names;
}

}  // namespace tabrook
