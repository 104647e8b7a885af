// Reads any bytes as a query: parsing and desugaring either succeed or fail
// with an error record whose offset lies within the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gql/gqlparser/gqlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<gql::ast::Query> query = gql::gqlparser::Parse(text);
  if (!query.ok()) {
    const gql::gqlparser::Error* e = base::As<gql::gqlparser::Error>(query.error());
    if (e == nullptr || e->pos < 0 || static_cast<size_t>(e->pos) > size || e->msg.empty()) {
      std::fprintf(stderr, "bad parse error: %s\n", query.error().Message().c_str());
      std::abort();
    }
    return 0;
  }
  if (query->parts.empty() || query->unions.size() + 1 != query->parts.size()) {
    std::fprintf(stderr, "a query must have one part more than set operators\n");
    std::abort();
  }
  uint64_t counter = 0;
  (void)gql::gqlparser::DesugarParts(*query, counter);
  return 0;
}
