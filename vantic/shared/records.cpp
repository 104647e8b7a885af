#include "vantic/shared/records.h"

#include "base/any/any.h"
#include "base/objstream/objstream.h"
#include "base/timex/rfc3339.h"

namespace vantic::shared {

void Msg::FormatTo(std::string& out, base::FormatSpec spec) const {
  out += base::Sprintf(spec.plus ? "{From:%s Text:%s CreatedAt:%s}" : "{%s %s %s}", From.Value,
                       Text, base::FormatRfc3339Nano(CreatedAt));
}

void StoryInfo::FormatTo(std::string& out, base::FormatSpec spec) const {
  out += base::Sprintf(spec.plus ? "{State:%s Tick:%d Epoch:%d Title:%s}" : "{%s %d %d %s}", State,
                       Tick, Epoch, Title);
}

const std::vector<From>& Roles() {
  static const std::vector<From> roles = {FromAssistant, FromSystem, FromUser};
  return roles;
}

std::optional<From> ParseRole(std::string_view value) {
  for (const From& role : Roles()) {
    if (role.Value == value) return role;
  }
  return std::nullopt;
}

const std::vector<ValEnc>& ValEncs() {
  static const std::vector<ValEnc> encodings = {ValEncJson, ValEncYaml, ValEncDump, ValEncTxt};
  return encodings;
}

namespace {
template <typename T>
base::Result<void> Register() {
  morvex::machine::RegisterArgsRecord<T>();
  return base::RegisterObjType<T>(std::string(T::RecordName()));
}

// FIXME: the object stream cannot yet describe a std::shared_ptr field
// (AUIMsg.Msg, AConfigUpdate.ConfigAI); these two get their stable names
// in the value registry only, until it can.
template <typename T>
base::Result<void> RegisterNameOnly() {
  morvex::machine::RegisterArgsRecord<T>();
  return base::RegisterAnyType<T>(std::string(T::RecordName()));
}
}  // namespace

base::Result<void> RegisterArgTypes() {
  // Both ends of an mRPC link register the same names, in this order.
  TRY(Register<AStoryAction>());
  TRY(Register<AUIRenderStories>());
  TRY(RegisterNameOnly<AUIMsg>());
  TRY(Register<APrompt>());
  TRY(Register<AInterrupted>());
  TRY(RegisterNameOnly<AConfigUpdate>());
  TRY(Register<AUIRenderClock>());
  return base::Ok();
}

}  // namespace vantic::shared
