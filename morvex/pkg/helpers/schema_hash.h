#pragma once
// `SchemaHash`: a short digest of a schema's states, flags and relations,
// which peers exchange to notice that a machine's schema changed.
//
//   std::string hash = SchemaHash(&mach->GetSchema());  // "24b6c2"
//
// Neither the order of the states nor the order of names inside a relation
// list changes it; tags do not enter it.
#include <string>

#include "morvex/pkg/machine/schema.h"

namespace morvex::helpers {

// Digits of the hash: a prefix of the hex MD5 digest.
inline constexpr int kSchemaHashLength = 6;

// The text that SchemaHash digests: for every state in byte order of names,
// "<name>:", "a," when Auto, "m," when Multi, then the After, Remove, Add
// and Require lists, each as its sorted names with "," after each and ";"
// after the list.
std::string SchemaHashInput(const machine::Schema& schema);

// The first kSchemaHashLength hex digits of the MD5 of SchemaHashInput;
// empty for an absent schema.
std::string SchemaHash(const machine::Schema* schema);

}  // namespace morvex::helpers
