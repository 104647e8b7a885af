#pragma once
// A read-only tree of files held in memory (assets compiled into the
// program), and a handler that serves it.
//
//   auto tree = std::make_shared<base::http::FileTree>();
//   tree->Add("web/assets/app.css", css_bytes);
//   std::shared_ptr<const base::http::FileTree> web = tree->Sub("web");  // "assets/app.css"
//   router.Handle("GET /web/", base::http::StripPrefix("/web", base::http::ServeFiles(web)));
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/server.h"

namespace base::http {

class FileTree {
 public:
  // Adds (or replaces) the file at `path` ("dir/name.ext", no leading
  // '/'). The bytes are not copied: they must outlive the tree (static
  // storage, as compiled-in files are).
  void Add(std::string path, std::string_view bytes);
  // The file's bytes, or none.
  std::optional<std::string_view> Find(std::string_view path) const;
  // The files under "dir/", without that prefix; none when no file lies
  // there.
  std::shared_ptr<const FileTree> Sub(std::string_view dir) const;
  std::vector<std::string> Paths() const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// The Content-Type of a file name by its extension ("application/octet-stream"
// for one we do not know).
std::string_view ContentTypeOf(std::string_view path);

// Answers GET and HEAD of the routed path ("/a/b.css" is the file
// "a/b.css") with the file and its content type; 404 for a missing file or
// a directory, 405 for other methods.
Handler ServeFiles(std::shared_ptr<const FileTree> tree);

}  // namespace base::http
