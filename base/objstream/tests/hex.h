#pragma once
// Bytes written as hex digits, for the object stream's tests: Hex("92a1")
// is the two bytes 0x92 0xa1.
#include <string>
#include <string_view>

namespace base::objstream_testing {

inline std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace base::objstream_testing
