/*
 * Keeps a sorted map from path to byte view and answers GET and HEAD requests out of it. A
 * request's path is percent-decoded, loses its leading slash and is looked up as an exact key, so
 * ".." or a directory name gets no special treatment. Trees made by Sub hold views of the same
 * bytes as their parent.
 */
#include "base/http/static_files.h"

namespace base::http {

void FileTree::Add(std::string path, std::string_view bytes) {
  files_.insert_or_assign(std::move(path), bytes);
}

std::optional<std::string_view> FileTree::Find(std::string_view path) const {
  if (auto found = files_.find(path); found != files_.end()) return found->second;
  return std::nullopt;
}

std::shared_ptr<const FileTree> FileTree::Sub(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  auto sub = std::make_shared<FileTree>();
  // Keys sharing a prefix are adjacent in the sorted map, so the walk stops at the first mismatch.
  // The slash in the prefix keeps "webfonts/a.woff" out of Sub("web").
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    sub->files_.emplace(it->first.substr(prefix.size()), it->second);
  }
  if (sub->files_.empty()) return nullptr;
  return sub;
}

std::vector<std::string> FileTree::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : files_) paths.push_back(path);
  return paths;
}

std::string_view ContentTypeOf(std::string_view path) {
  struct Type {
    std::string_view extension, content_type;
  };
  static constexpr Type kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& type : kTypes) {
    // Case matters, and only the end counts: "app.js.map" is JSON, while "A.PNG" falls through to
    // the default.
    if (path.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

Handler ServeFiles(std::shared_ptr<const FileTree> tree) {
  return [tree](Request& request, Responder responder) {
    if (request.method != "GET" && request.method != "HEAD") {
      Response refused = Response::Status(405);
      refused.headers.Set("Allow", "GET, HEAD");
      responder.Send(std::move(refused));
      return;
    }
    std::string_view raw = request.path.empty() ? request.RawPath() : request.path;
    Result<std::string> path = PercentDecode(raw);
    std::optional<std::string_view> file;
    // A malformed escape, a missing leading slash and a null tree, which Sub returns for an empty
    // directory, all end in the 404 below.
    if (path.ok() && path->starts_with("/") && tree) file = tree->Find(path->substr(1));
    if (!file) {
      responder.Send(Response::Status(404));
      return;
    }
    Response response;
    response.headers.Set("Content-Type", ContentTypeOf(*path));
    response.body = std::string(*file);
    responder.Send(std::move(response));
  };
}

}  // namespace base::http
