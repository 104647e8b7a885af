/*
 * Copies state values or decoded JSON into a reader's variable through the type-specific function
 * table chosen when the receiver was built.
 */
#include "weft/pkg/app/state_value.h"

#include "weft/pkg/errors/errors.h"

namespace weft::app {

base::Result<void> Receiver::Store(const StateValue& value) const {
  if (IsNil()) return errors::New("receiver is not a pointer").ToError();
  if (value.IsNil()) {
    ops_->zero(target_);
    return base::Ok();
  }
  // Types must match exactly, so a double never enters an int receiver; a mismatch leaves the
  // variable as it was.
  if (value.Type() != ops_->type()) {
    return errors::New("value and receiver are not of the same type")
        .WithTag("value-type", errors::TypeRef{value.TypeName()})
        .WithTag("receiver-type", errors::TypeRef{TypeName()})
        .ToError();
  }
  ops_->assign(target_, value.Data());
  return base::Ok();
}

base::Result<void> Receiver::DecodeJson(std::string_view json) const {
  if (IsNil()) return errors::New("receiver is not a pointer").ToError();
  return ops_->decode(target_, json);
}

}  // namespace weft::app
