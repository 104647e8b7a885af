#pragma once
// `KnownName`: a name that is most often one of a fixed set (a kind table's
// names), held as a pointer to the set's copy, made once and never
// destroyed; a name outside the set is the holder's own copy on the heap.
// A record of such names is as small as its pointers, and copying it copies
// pointers; only an own name is copied as a text.
//
//   // Beside the table, never destroyed: a thread running at exit may read it.
//   static const std::string* const kTriangle = new std::string("triangle");
//   base::KnownName head = base::KnownName::Shared(kTriangle);
//   base::KnownName odd = base::KnownName::Own("sparkle");
//   if (*head == "triangle") ...
//
// Two names compare by their texts; names of the same set entry compare by
// address alone.
#include <string>
#include <string_view>

#include "base/memory/heap_optional.h"

namespace base {

class KnownName {
 public:
  KnownName() = default;  // the empty name
  KnownName(const KnownName&) = default;
  KnownName(KnownName&&) noexcept = default;
  // Names of the set (the common case) assign a pointer and nothing else.
  KnownName& operator=(const KnownName& other) {
    shared_ = other.shared_;
    if (own_ || other.own_) own_ = other.own_;
    return *this;
  }
  KnownName& operator=(KnownName&&) noexcept = default;

  // The set's copy, which must outlive every holder (never destroyed).
  static KnownName Shared(const std::string* name) {
    KnownName known;
    known.shared_ = name;
    return known;
  }
  // A copy of its own: a name the set lacks.
  static KnownName Own(std::string_view name) {
    KnownName known;
    known.own_ = std::string(name);
    return known;
  }

  const std::string& operator*() const {
    if (own_) return *own_;
    return shared_ != nullptr ? *shared_ : NoName();
  }
  const std::string* operator->() const { return &**this; }
  bool empty() const { return own_ ? own_->empty() : shared_ == nullptr || shared_->empty(); }
  // Whether the name is the holder's own copy rather than the set's.
  bool IsOwn() const { return own_.has_value(); }

  friend bool operator==(const KnownName& a, const KnownName& b) {
    if (!a.own_ && !b.own_ && a.shared_ == b.shared_) return true;
    return *a == *b;
  }
  friend bool operator==(const KnownName& a, std::string_view text) { return *a == text; }

 private:
  // Never destroyed, as the sets' names.
  static const std::string& NoName() {
    static const std::string* const none = new std::string();
    return *none;
  }

  const std::string* shared_ = nullptr;  // the set's copy; none for the empty name
  HeapOptional<std::string> own_;        // present for a name outside the set
};

}  // namespace base
