#pragma once
// Operations on statements as data: key, key-path, edge and map equality,
// glob tests, copies, insertion into maps, and import and substitution
// paths.
//
//   if (velaast::HasGlob(key)) ...;         // a*b, [*], ...
//   velaast::InsertAfter(*map, existing, new_key);
//   velaast::PathWithPre(*import);          // "../x.vela"-style, cleaned
//
// None of these report errors; their preconditions (present paths, non-empty
// import paths) belong to the caller. A tree is used by one thread at a time.
#include <memory>
#include <string>
#include <vector>

#include "vela/velaast/node.h"

namespace vela::velaast {

// KeyPath. Both paths must be present.
bool Equals(const KeyPath& a, const KeyPath& b);
std::vector<NodePtr> IDA(const KeyPath& path);
std::vector<std::string> StringIDA(const KeyPath& path);
Ptr<KeyPath> Copy(const KeyPath& path);
const StringBox& Last(const KeyPath& path);  // the path must have an element
bool HasGlob(const Ptr<KeyPath>& path);
int FirstGlob(const Ptr<KeyPath>& path);  // -1 when none
bool HasTripleGlob(const Ptr<KeyPath>& path);
bool HasMultiGlob(const Ptr<KeyPath>& path);
// An unquoted element whose pattern is not empty.
bool IsGlobElement(const StringBox& element);
// An element that matches any number of levels ("**" or "***").
bool IsMultiGlobElement(const StringBox& element);

// Edge: both edges need both ends.
bool Equals(const Edge& a, const Edge& b);
// EdgeIndex: glob flags equal and the integers the same reference.
bool Equals(const EdgeIndex& a, const EdgeIndex& b);

// Key.
bool Equals(const Ptr<Key>& a, const Ptr<Key>& b);
bool VelaOracleEquals(const Ptr<Key>& a, const Ptr<Key>& b);
void SetScalar(Key& key, const ScalarBox& scalar);
Ptr<Key> Copy(const Key& key);
bool HasGlob(const Key& key);
bool HasTripleGlob(const Key& key);
bool HasMultiGlob(const Key& key);
bool SupportsGlobFilters(const Key& key);

// Map. `existing` is found by identity; when it is not in the map the new
// element is appended.
void InsertAfter(Map& map, const NodePtr& existing, const NodePtr& added);
void InsertBefore(Map& map, const NodePtr& existing, const NodePtr& added);
bool IsFileMap(const Map& map);
bool HasFilter(const Map& map);

// Substitution: the ScalarString of each path element.
std::vector<std::string> IDA(const Substitution& substitution);

// Import.
std::vector<NodePtr> IDA(const Import& import);  // needs a path element
std::string PathWithPre(const Import& import);
std::string Dir(const Import& import);
// Lexical cleaning of a slash-separated path ("a//b/./c/.." is "a/b").
std::string CleanPath(std::string_view path);

}  // namespace vela::velaast
