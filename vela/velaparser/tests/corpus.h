#pragma once
// The hand-written Vela files that the parser and printer tests share.
#include <filesystem>
#include <string>
#include <vector>

namespace vela::velaparser::testing {

// The corpus folder: under $LARIMO_SOURCE_DIR when ctest sets it, else the
// folder this build was configured from.
std::filesystem::path CorpusDir();
// Every *.vela file of the corpus, sorted by name.
std::vector<std::filesystem::path> CorpusFiles();
std::string ReadFile(const std::filesystem::path& path);

}  // namespace vela::velaparser::testing
