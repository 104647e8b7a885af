// Reads any bytes as KDL; what reads must write as text that reads back to
// the same document, and writing that again must give the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/kdl/kdl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<base::KdlDocument> doc = base::ParseKdl(text);
  if (!doc.ok()) return 0;
  std::string written = base::WriteKdl(*doc);
  base::Result<base::KdlDocument> again = base::ParseKdl(written);
  if (!again.ok()) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n",
                 again.error().Message().c_str(), written.c_str());
    std::abort();
  }
  if (!(*again == *doc) || base::WriteKdl(*again) != written) {
    std::fprintf(stderr, "round trip changed the document:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
