#pragma once
// Listen addresses as text.
//
//   auto [host, port] = TRY(base::http::SplitHostPort("127.0.0.1:8080"));
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/result.h"

namespace base::http {

// Splits a listen address "host:port" ("[::1]:80" too; an empty host means
// every interface, "0.0.0.0") into its host and port; fails when the port
// is missing or is no number of 0 to 65535.
Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view addr);

}  // namespace base::http
