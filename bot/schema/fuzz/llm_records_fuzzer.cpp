// Decodes an LLM reply into each of the seven result records, as the typed
// prompts do. A reply that decodes and passes the limits must encode again
// and read back to the same record; nothing may crash or grow past the
// limits on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/codec.h"
#include "bot/schema/records.h"

namespace {

using namespace bot::schema;

template <typename R>
void Check(std::string_view reply) {
  base::Result<R> got = DecodeResult<R>(reply);
  if (!got.ok()) return;
  base::Result<std::string> json = base::EncodeJson(*got);
  if (!json.ok()) std::abort();
  base::Result<R> again = DecodeResult<R>(*json);
  if (!again.ok()) std::abort();
  base::Result<std::string> json_again = base::EncodeJson(*again);
  if (!json_again.ok() || *json_again != *json) std::abort();
  if constexpr (requires { got->Final(); }) (void)got->Final();
  if constexpr (requires { got->IsEnglish(); }) (void)got->IsEnglish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  Check<ResultHushpostChecking>(reply);
  Check<ResultPagloomIdentifyingContent>(reply);
  Check<ResultPagloomStructuringContent>(reply);
  Check<ResultPagloomMergingContent>(reply);
  Check<ResultPagloomGeneratingPreview>(reply);
  Check<ResultPagloomGeneratingTransformation>(reply);
  Check<ResultPagloomGeneratingFeed>(reply);
  return 0;
}
