// Imports fuzzed documents under small limits: every input either fails
// with an error or succeeds with every metric within its limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/context/context.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

// Runs one complete import per input and then compares the reported metrics with the same Limits
// value that was passed in. The bytes are viewed in place as the document, without a copy. An
// error result ends the run normally, so the checks apply only to imports that succeed. A null
// root, or a compared metric above its bound, aborts, which the fuzzer records as a crash. Bounds
// are inclusive: 64 parsed elements pass and 65 abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vela::velasvgimport::Limits;
  const Limits limits{.max_bytes = 4096,
                      .max_decoded_raster_bytes = 0,
                      .max_depth = 16,
                      .max_elements = 64,
                      .max_attributes = 256,
                      .max_attribute_bytes = 4096,
                      .max_path_commands = 512,
                      .max_transform_functions = 32,
                      .max_use_depth = 4,
                      .max_resources = 16};
  std::string_view document(reinterpret_cast<const char*>(data), size);
  auto result = vela::velasvgimport::ImportNodeWithOptions(base::Background(), "fuzz.svg", document,
                                                           std::nullopt, limits);
  if (!result.ok()) return 0;
  const vela::velasvgimport::Metrics& m = result->metrics;
  if (result->root == nullptr || m.source_bytes > limits.max_bytes ||
      m.parsed_elements > limits.max_elements || m.parsed_attributes > limits.max_attributes ||
      m.parsed_attribute_bytes > limits.max_attribute_bytes ||
      m.parsed_path_commands > limits.max_path_commands ||
      m.parsed_transform_funcs > limits.max_transform_functions ||
      m.declared_resources > limits.max_resources ||
      m.expanded_use_instances > limits.max_resources || m.emitted_elements > limits.max_elements ||
      m.emitted_path_commands > limits.max_path_commands) {
    std::abort();
  }
  return 0;
}
