#pragma once
// Reading the IR tests' corpus and expectation files whole.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vela::velair::testing {

// The bytes of the file at `path`, or nothing when it cannot be opened.
inline std::string ReadTestFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vela::velair::testing
