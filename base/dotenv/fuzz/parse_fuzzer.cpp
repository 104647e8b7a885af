// Reads any bytes as a dotenv file. What reads must hold valid keys and no
// NUL, and the settings written back as double-quoted values must read back
// to the same settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<base::DotEnvEntries> entries = base::ParseDotEnv(text);
  if (!entries.ok()) return 0;
  std::string written;
  for (const auto& [key, value] : *entries) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9') ||
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") !=
            std::string::npos ||
        value.find('\0') != std::string::npos) {
      std::fprintf(stderr, "bad setting read: [%s]\n", key.c_str());
      std::abort();
    }
    written += key + "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') written += '\\';
      written += c;
    }
    written += "\"\n";
  }
  base::Result<base::DotEnvEntries> again = base::ParseDotEnv(written);
  if (!again.ok() || *again != *entries) {
    std::fprintf(stderr, "written settings do not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
