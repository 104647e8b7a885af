#pragma once
// The viewer's browser app, compiled into the program: "index.html",
// "database.svg", and under "assets/" one script and one style sheet whose
// names carry a hash of their content (so a browser never runs a stale copy
// from its cache), which the index page loads by those names.
//
//   if (std::optional<tabrook::WebFile> file = tabrook::AppFile("index.html")) {
//     respond(file->content_type, file->bytes);
//   }
#include <optional>
#include <string_view>
#include <vector>

namespace tabrook {

struct WebFile {
  std::string_view content_type;
  std::string_view bytes;  // static storage
};

// The file under the app's root ("index.html", "assets/app-1a2b3c4d.js"),
// or none.
std::optional<WebFile> AppFile(std::string_view name);
// Every file name, for tests.
std::vector<std::string_view> AppFileNames();

}  // namespace tabrook
