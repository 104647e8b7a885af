#pragma once
// Variable references `${name}` inside Markdown, replaced under a work
// budget without breaking the document: code is never touched, values are
// escaped where they land in link syntax, reference links stay matched to
// their definitions when labels change, and backslash-escaped references
// become text that renders literally.
//
//   base::Result<vela::textmeasure::SubstitutionResult> r =
//       vela::textmeasure::ResolveSubstitutionsMarkdownBounded(
//           ctx, "Hello ${who}", {{"who", "world"}}, /*limit=*/1000, nullptr);
//   // r->text == "Hello world", r->units == 6
//
// Work units: one per reference occurrence found, one per name the resolver
// supplies, and one per byte of every text that goes in. The result is
// again Markdown source. Calls keep all their state to themselves: any
// thread may call, also in parallel.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::textmeasure {

// Asked for a name by its raw text between "${" and "}" (no trimming);
// answers the value, or nullopt when it does not know the name. Called on
// the caller's thread, during the call.
using SubstitutionResolver = std::function<std::optional<std::string>(std::string_view name)>;

struct SubstitutionResult {
  std::string text;
  int64_t units = 0;
};

inline const base::Error& ErrSubstitutionNegativeLimit =
    base::Error::Sentinel("negative Markdown substitution expansion limit");
inline const base::Error& ErrSubstitutionLimitExceeded =
    base::Error::Sentinel("Markdown substitution expansion limit exceeded");
inline const base::Error& ErrSubstitutionTooLarge =
    base::Error::Sentinel("Markdown substitution result is too large");

// `text` with its references to `vars` (and to names `resolve` knows)
// replaced, and the work units used. Fails with one of the errors above or
// the context's error; on failure nothing is returned but the error.
base::Result<SubstitutionResult> ResolveSubstitutionsMarkdownBounded(
    const base::Context& ctx, std::string_view text, const std::map<std::string, std::string>& vars,
    int64_t limit, const SubstitutionResolver& resolve);

}  // namespace vela::textmeasure
