#pragma once
// What the importer's message tests share: limits roomy enough that only the
// case under test trips one, and an outcome read as "ok" or as the message
// without its "velasvgimport: <file>: " lead.
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velasvgimport::import_testing {

inline Limits Generous() {
  return Limits{.max_bytes = 1 << 20,
                .max_decoded_raster_bytes = 0,
                .max_depth = 64,
                .max_elements = 1000,
                .max_attributes = 10000,
                .max_attribute_bytes = 1 << 20,
                .max_path_commands = 100000,
                .max_transform_functions = 1000,
                .max_use_depth = 8,
                .max_resources = 100};
}

template <class T>
std::string OutcomeText(const base::Result<T>& r, std::string_view file) {
  if (r.ok()) return "ok";
  std::string m = r.error().Message();
  std::string lead = "velasvgimport: " + std::string(file) + ": ";
  return m.starts_with(lead) ? m.substr(lead.size()) : m;
}

}  // namespace vela::velasvgimport::import_testing
