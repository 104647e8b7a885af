#include "bot/shared/args.h"

#include "base/objstream/objstream.h"

namespace bot::shared {
namespace args_detail {

template <typename T>
base::Result<void> Register() {
  morvex::machine::RegisterArgsRecord<T>();
  return base::RegisterObjType<T>(std::string(T::RecordName()));
}

// Before the entry runs, so that a record arriving from another process
// decodes from the first message on.
[[maybe_unused]] const bool kRegisteredAtStart = [] {
  MUST(RegisterReplArgs());
  return true;
}();

}  // namespace args_detail

const std::vector<base::Any>& ReplArgs() {
  static const std::vector<base::Any> all = {
      base::Any(std::make_shared<AHushpostMutingPost>()),
      base::Any(std::make_shared<AHushpostCompleted>()),
      base::Any(std::make_shared<AExecCommand>()),
      base::Any(std::make_shared<AMigrationRssMissing>()),
      base::Any(std::make_shared<AMigrationRedditOplm>()),
  };
  return all;
}

base::Result<void> RegisterReplArgs() {
  using args_detail::Register;
  TRY(Register<AHushpostMutingPost>());
  TRY(Register<AHushpostCompleted>());
  TRY(Register<AExecCommand>());
  TRY(Register<AMigrationRssMissing>());
  TRY(Register<AMigrationRedditOplm>());
  return base::Ok();
}

}  // namespace bot::shared
