// Build tool: writes the WOFF data URI of a TrueType file, with one trailing
// line feed, as the built-in families store it.
//   woff_data_uri IN.ttf OUT.uri
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/text/base64.h"
#include "vela/lib/font/font.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: woff_data_uri IN.ttf OUT.uri\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto woff = vela::font::FullWOFF(ttf);
  if (!woff.ok()) {
    std::fprintf(stderr, "woff_data_uri: %s: %s\n", argv[1], woff.error().Message().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << "data:application/font-woff;base64,"
      << base::EncodeBase64(
             std::string_view(reinterpret_cast<const char*>(woff->data()), woff->size()))
      << "\n";
  return out ? 0 : 1;
}
