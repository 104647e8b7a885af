#pragma once
// Small helpers shared by the state-machine library and its tools: random
// identifiers, short hashes, cutting texts for logs, the log level from the
// environment, dedented templates, list removal and filtering, and the
// host's first global unicast address.
//
//   std::string id = morvex::utils::RandId(16);      // "3f9a0c..."
//   std::string tag = morvex::utils::Hash("A,B", 4);  // first 4 hex digits of MD5
//   std::string line = morvex::utils::TruncateStr(url, 20);
//
// Stack traces live in stack_trace.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors/result.h"
#include "base/format/format.h"

namespace morvex::utils {

// Length of RandId when 0 is asked for.
inline constexpr int kRandIdDefaultLength = 16;
// Length of Hash when 0 is asked for.
inline constexpr int kHashDefaultLength = 6;
// Digits of a full MD5 digest in hex.
inline constexpr int kHashMaxLength = 32;

// (n + 1) / 2 random bytes from the system's secure source as lower-case hex
// (n + 1 digits for an odd n); "error" when the source fails. A length of 0
// or below means kRandIdDefaultLength.
std::string RandId(int length);
// `bytes` random bytes from the system's secure source as lower-case hex,
// for keys; fails (rather than answering a fixed text) when the source does.
base::Result<std::string> RandSecret(size_t bytes);

// The first `length` lower-case hex digits of the MD5 digest of `text`;
// 0 (or below) means kHashDefaultLength, above 32 gives the whole digest.
std::string Hash(std::string_view text, int length);

// The text when it has at most `limit` bytes; else, with a limit above 4, its
// first limit - 3 bytes and "..."; else its first `limit` bytes. Counts bytes.
// A negative limit counts as 0.
std::string TruncateStr(std::string_view text, int limit);

// The environment variable `name` (empty: "SM_LOG") as a signed decimal
// number; 0 when unset, empty or not a number.
int64_t EnvLogLevel(std::string_view name);

// The template without its outer line feeds and without the indentation that
// all its non-blank lines share.
std::string Dedent(std::string_view text);

// Dedent(tmpl), then formatted with the values.
template <typename... Args>
std::string Sp(std::string_view tmpl, const Args&... args) {
  return base::Sprintf(Dedent(tmpl), args...);
}

// The program's version as the build recorded it, or "(devel)".
std::string GetVersion();

inline const base::Error ErrNoGlobalUnicastIp = base::Error::New("no global unicast IP found");

// The first IPv4 address of this host (in the order the system lists them)
// that is not loopback, multicast, link-local, unspecified or broadcast.
base::Result<std::string> GetGlobalUnicastIp();

// A copy of the list without the first element equal to `element`; an absent
// list stays absent.
template <typename T>
std::vector<T> SlicesWithout(const std::vector<T>& list, const T& element) {
  std::vector<T> result = list;
  for (auto it = result.begin(); it != result.end(); ++it) {
    if (*it == element) {
      result.erase(it);
      break;
    }
  }
  return result;
}
template <typename T>
std::optional<std::vector<T>> SlicesWithout(const std::optional<std::vector<T>>& list,
                                            const T& element) {
  if (!list) return std::nullopt;
  return SlicesWithout(*list, element);
}

// The elements for which `keep(element, position)` is true, in order.
template <typename T, typename Keep>
std::vector<T> SlicesFilter(const std::vector<T>& list, Keep&& keep) {
  std::vector<T> result;
  for (size_t i = 0; i < list.size(); ++i) {
    if (keep(list[i], static_cast<int>(i))) result.push_back(list[i]);
  }
  return result;
}

}  // namespace morvex::utils
