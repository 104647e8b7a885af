/*
 * Gives each backend kind one process-wide value, built on first use and never freed, so
 * references to it stay valid even during static destruction.
 */
#include "morvex/pkg/history/records.h"

namespace morvex::history {

const Backend& Backends::Memory() {
  static const Backend* backend = new Backend{"memory"};
  return *backend;
}

const Backend& Backends::Sqlite() {
  static const Backend* backend = new Backend{"sqlite"};
  return *backend;
}

const Backend& Backends::Bbolt() {
  static const Backend* backend = new Backend{"bbolt"};
  return *backend;
}

const Backend& Backends::Badger() {
  static const Backend* backend = new Backend{"badger"};
  return *backend;
}

// Holds copies of the four values, so compare by value, not by address.
const std::vector<Backend>& Backends::Members() {
  static const std::vector<Backend>* members =
      new std::vector<Backend>{Memory(), Sqlite(), Bbolt(), Badger()};
  return *members;
}

// The match is exact, case included: "sqlite" is found, "SQLite" is not.
std::optional<Backend> Backends::Parse(std::string_view value) {
  for (const Backend& backend : Members()) {
    if (backend.Value == value) return backend;
  }
  return std::nullopt;
}

}  // namespace morvex::history
