/*
 * Each query scans the raw tag text from the start and copies nothing: Get and Has both go through
 * Lookup, and the view Get returns points into that text, which must outlive it. TagName and
 * TagHasOption then split such a value at its commas.
 */
#include "base/record/record.h"

namespace base {

// Walks `key:"value"` pairs separated by spaces. A malformed tag stops the
// walk: what came before it still answers.
bool Tag::Lookup(std::string_view key, std::string_view* value) const {
  std::string_view rest = raw_;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size() ||
        rest[colon + 1] != '"') {
      return false;
    }
    std::string_view name = rest.substr(0, colon);
    rest.remove_prefix(colon + 2);
    size_t end = 0;
    // A backslash skips the character after it, so the inner quote of `a\"b` does not end the
    // value; the backslash stays in the result. A trailing backslash can carry `end` past the
    // size, hence the `>=` below.
    while (end < rest.size() && rest[end] != '"') {
      if (rest[end] == '\\') ++end;
      ++end;
    }
    if (end >= rest.size()) return false;
    if (name == key) {
      *value = rest.substr(0, end);
      return true;
    }
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::string_view Tag::Get(std::string_view key) const {
  std::string_view value;
  return Lookup(key, &value) ? value : std::string_view();
}

bool Tag::Has(std::string_view key) const {
  std::string_view value;
  return Lookup(key, &value);
}

std::string_view TagName(std::string_view value) { return value.substr(0, value.find(',')); }

bool TagHasOption(std::string_view value, std::string_view option) {
  size_t comma = value.find(',');
  // The text before the first comma is the name and is never compared.
  while (comma != std::string_view::npos) {
    value.remove_prefix(comma + 1);
    comma = value.find(',');
    if (value.substr(0, comma) == option) return true;
  }
  return false;
}

}  // namespace base
