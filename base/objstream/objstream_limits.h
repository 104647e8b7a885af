#pragma once
// The object stream's limits beyond the item size and nesting depth that
// msgpack.h sets: descriptions, names and what a value may decode to.
//
//   ObjDecoder decoder(bytes, kObjMaxMessageBytes, kObjMaxDecodedBytes);
#include <cstddef>

#include "base/errors/error.h"

namespace base {

// Descriptions one stream direction may carry; a peer cannot grow our table
// without bound.
inline constexpr size_t kObjMaxTypes = 1024;
// Fields of one description.
inline constexpr size_t kObjMaxFields = 1024;
// Bytes of a record, field or registered type name.
inline constexpr size_t kObjMaxNameBytes = 512;
// Bytes the descriptions of one stream direction may hold together: far
// above what our records need, far below what kObjMaxTypes full-size
// descriptions would take.
inline constexpr size_t kObjMaxDescriptionBytes = 4u << 20;
// Memory one decoded value may take, counted as it is made (element and
// entry sizes, text bytes, shared and any values): one byte on the wire can
// decode to 32 or more (an empty text in a list), so the wire limit alone
// would let a message of kObjMaxMessageBytes decode to half a gigabyte. A
// hello answer for 65536 states decodes to about a quarter of it.
inline constexpr size_t kObjMaxDecodedBytes = 64u << 20;
// Wrapped (with ErrObjStream) when a value would decode past its budget.
inline const Error& ErrObjStreamBudget = Error::Sentinel("objstream: decoded size limit");

// What the decoder counts for a heap node it makes besides the value (a
// map entry, a shared value's control block, an error or any value).
inline constexpr size_t kObjNodeBytes = 32;

}  // namespace base
