/*
 * Holds decoded LLM replies to the size limits and registers the argument record that may cross
 * processes. Each Validate runs its checks one after another and TRY returns at the first refusal,
 * so an error names one field and wraps ErrReplyOverLimit. ArgTypeNames and RegisterArgTypes both
 * take the name from AOrientingMove::RecordName, which keeps the list and the registration in
 * step.
 */
#include "vantic/agent_llm/records.h"

#include "base/format/format.h"
#include "base/objstream/objstream.h"

namespace vantic::agent_llm {
namespace records_detail {

base::Result<void> CheckText(std::string_view field, const std::string& text) {
  if (text.size() <= kMaxReplyTextBytes) return base::Ok();
  return base::Errorf("%w: %s is %d bytes, more than %d", ErrReplyOverLimit, field, text.size(),
                      kMaxReplyTextBytes);
}

base::Result<void> CheckCount(std::string_view field, size_t count, size_t limit) {
  if (count <= limit) return base::Ok();
  return base::Errorf("%w: %s has %d entries, more than %d", ErrReplyOverLimit, field, count,
                      limit);
}

}  // namespace records_detail

using records_detail::CheckCount;
using records_detail::CheckText;

base::Result<void> ResultGenCharacter::Validate() const {
  TRY(CheckText("Description", Description));
  TRY(CheckText("Profession", Profession));
  TRY(CheckText("Name", Name));
  return base::Ok();
}

base::Result<void> ResultGenResources::Validate() const {
  // The key count comes before the loop, so a reply with 257 keys is refused without looking at
  // one of them.
  TRY(CheckCount("Phrases", Phrases.size(), kMaxPhraseKeys));
  for (const auto& [key, variants] : Phrases) {
    TRY(CheckText("a key of Phrases", key));
    // The key has passed its length check by now, so the field name built from it for later errors
    // stays bounded.
    const std::string field = base::Sprintf("Phrases[%s]", key);
    TRY(CheckCount(field, variants.size(), kMaxPhraseVariants));
    for (size_t i = 0; i < variants.size(); ++i) {
      TRY(CheckText(base::Sprintf("%s[%d]", field, i), variants[i]));
    }
  }
  return base::Ok();
}

base::Result<void> ResultOrienting::Validate() const {
  TRY(CheckText("Move", Move));
  TRY(CheckText("Reasoning", Reasoning));
  return base::Ok();
}

std::string ResultOrienting::String() const {
  return Move + "@" + base::FormatFixed(static_cast<double>(Certainty), 2);
}

const std::vector<std::string>& ArgTypeNames() {
  static const std::vector<std::string> names = {std::string(AOrientingMove::RecordName())};
  return names;
}

base::Result<void> RegisterArgTypes() {
  morvex::machine::RegisterArgsRecord<AOrientingMove>();
  return base::RegisterObjType<AOrientingMove>(std::string(AOrientingMove::RecordName()));
}

}  // namespace vantic::agent_llm
