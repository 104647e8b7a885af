// vela-ir FILE [--json] [--max-var N] [--max-edge N] [--root DIR]: compiles
// a Vela file and prints the root map as Vela text (or JSON), the imports
// and the located errors. Imports read files beneath DIR (the current
// directory by default) and nowhere else.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

int main(int argc, char** argv) {
  std::string file;
  bool json = false;
  vela::velair::CompileOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if ((arg == "--max-var" || arg == "--max-edge") && i + 1 < argc) {
      int64_t n = std::strtoll(argv[++i], nullptr, 10);
      (arg == "--max-var" ? options.max_variable_expansion : options.max_edge_expansion) = n;
    } else if (arg == "--root" && i + 1 < argc) {
      options.fs = std::make_shared<vela::velair::RootedFS>(argv[++i]);
    } else if (file.empty()) {
      file = arg;
    } else {
      std::fprintf(stderr,
                   "usage: vela-ir FILE [--json] [--max-var N] [--max-edge N] [--root DIR]\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr,
                 "usage: vela-ir FILE [--json] [--max-var N] [--max-edge N] [--root DIR]\n");
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vela-ir: cannot read %s\n", file.c_str());
    return 2;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  auto parsed = vela::velaparser::ParseContext(base::Context(), file, text);
  if (parsed.err) {
    std::fprintf(stderr, "%s\n", parsed.err.Message().c_str());
    return 1;
  }
  if (options.fs == nullptr) options.fs = std::make_shared<vela::velair::RootedFS>(".");
  auto out = vela::velair::Compile(parsed.map, options);
  if (out.root != nullptr) {
    std::string printed = json ? vela::velair::ToJson(*out.root) : out.root->String();
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    if (printed.empty() || printed.back() != '\n') std::fputc('\n', stdout);
  }
  for (const auto& imp : out.imports) std::printf("import %s\n", imp.c_str());
  if (out.err) {
    // Located errors when there are any; a halt without a location, or an
    // option error, by itself.
    if (out.errors != nullptr && !out.errors->errors.empty()) {
      for (const auto& e : out.errors->errors) std::fprintf(stderr, "%s\n", e.message.c_str());
    } else {
      std::fprintf(stderr, "%s\n", out.err.Message().c_str());
    }
    return 1;
  }
  return 0;
}
