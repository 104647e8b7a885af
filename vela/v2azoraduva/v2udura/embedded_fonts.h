#pragma once
// The font files compiled into the program: the read-only tree "ttf/".
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vela::v2udura {

struct EmbeddedFontFile {
  std::string_view name;             // file name inside "ttf/"
  std::string_view bytes;            // the TrueType file, alive for the whole process
  std::array<uint8_t, 32> digest;    // SHA-256 of bytes, computed when the program was built
  std::string_view stored_woff_uri;  // a stored WOFF data URI with its line feed, or empty
};

// Every embedded file, in the order of the built-in faces.
const std::vector<EmbeddedFontFile>& EmbeddedFontFiles();

}  // namespace vela::v2udura
