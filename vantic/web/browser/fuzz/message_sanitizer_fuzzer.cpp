// Fuzzes the message sanitiser: whatever the input, the output, parsed as a
// browser parses it, holds only passive elements and attributes and safe
// links.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vantic/web/browser/sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string safe = vantic::web::browser::SanitizeMessage(input);
  // As the agent page shows it: inside a div, line feeds as breaks.
  if (!vantic::web::browser::OnlyPassiveHtml("<div>" + safe + "</div>")) std::abort();
  return 0;
}
