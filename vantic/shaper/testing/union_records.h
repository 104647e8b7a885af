#pragma once
// Two records told apart by their "type" field, for the providers' tests of
// union replies.
#include <string>

#include "base/record/record.h"

namespace vantic::shaper::testing {

struct Search {
  std::string type;
  std::string query;
  LARIMO_RECORD(Search, "uniontest.Search", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(query, R"(json:"query")"))
};
struct Reply {
  std::string type;
  std::string text;
  LARIMO_RECORD(Reply, "uniontest.Reply", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(text, R"(json:"text")"))
};

}  // namespace vantic::shaper::testing
