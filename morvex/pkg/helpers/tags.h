#pragma once
// Tags of machines and states: a tag is a key, ":" and a value, or the key
// alone. Components publish facts in tags and read them back by key.
//
//   auto [tags, changed] = TagSetValue({"addr:127.0.0.1:80", "rpc"}, "addr", "127.0.0.1:81");
//   TagValue(tags, "addr");  // "127.0.0.1:81"
//   TagValue(tags, "rpc");   // "rpc": a bare tag answers its key
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::machine {
class Api;
}  // namespace morvex::machine

namespace morvex::helpers {

// A copy of `tags` in which the first tag of `key` (the bare key, or the key
// and ":") is "key:value", appended when there was none; and whether that
// changed anything. Later tags of the same key are left alone.
std::pair<std::vector<std::string>, bool> TagSetValue(const std::vector<std::string>& tags,
                                                      std::string_view key, std::string_view value);

// The value of the first tag of `key`: the key itself for a bare tag, the
// text after the colon otherwise; empty when there is none.
std::string TagValue(const std::vector<std::string>& tags, std::string_view key);

// TagSetValue on the machine's tags, stored back when changed.
bool TagSetOnMach(machine::Api& mach, std::string_view key, std::string_view value);

}  // namespace morvex::helpers
