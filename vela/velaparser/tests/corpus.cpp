/*
 * Finds the shared test inputs on disk and hands them out as sorted paths and raw bytes.
 */
#include "vela/velaparser/tests/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vela::velaparser::testing {

std::filesystem::path CorpusDir() {
  if (const char* root = std::getenv("LARIMO_SOURCE_DIR")) {
    return std::filesystem::path(root) / "vela/velaparser/tests/testdata/corpus";
  }
  return std::filesystem::path(VELAPARSER_TESTDATA_DIR) / "corpus";
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so sorting makes the runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode brings line ends and UTF-16 bytes through unchanged on Windows too.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vela::velaparser::testing
