#pragma once
// The registry of types that travel inside an Any on the object stream: a
// stable name and the codec that writes and reads the value. Types register
// through RegisterObjType<T> (objstream.h).
//
//   const ObjType* type = FindObjType(value.Type());
//   if (type == nullptr) return ObjStreamError("type is not registered");
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/any/any.h"
#include "base/errors/result.h"

namespace base {

class ObjEncoder;
class ObjDecoder;

// A type that may travel inside an Any: its stable name and its codec.
struct ObjType {
  std::string name;
  const std::type_info* type = nullptr;
  void (*encode)(ObjEncoder& encoder, const Any& value) = nullptr;
  Result<Any> (*decode)(ObjDecoder& decoder, int depth) = nullptr;
};

// Registers a codec under the type's base::RegisterAnyType name (registering
// it there first under `name`). Registering a type again is a no-op.
Result<void> RegisterObjType(ObjType type);
const ObjType* FindObjType(std::string_view name);
const ObjType* FindObjType(const std::type_info& type);

}  // namespace base
