#pragma once
// Sentinel errors of the state-machine library and its panic type.
//
// Errors are made from a sentinel and details, so callers match the sentinel:
//   base::Error err = base::Errorf("%w: %s", ErrStateUnknown, name);
//   if (base::Is(err, ErrStateUnknown)) { ... }
//
// A `Panic` is a programming error on the caller's side (a state name the
// schema lacks, a tracer without an id); it is thrown, and caught only at a
// handler or task boundary.
#include <stdexcept>
#include <string>

#include "base/errors/error.h"

namespace morvex::machine {

inline const base::Error ErrStateUnknown = base::Error::New("state unknown");
inline const base::Error ErrSchema = base::Error::New("schema error");
inline const base::Error ErrRelation = base::Error::New("relation error");
inline const base::Error ErrStateMissing = base::Error::New("missing states");
inline const base::Error ErrEvalTimeout = base::Error::New("eval timeout");
inline const base::Error ErrNestedEval = base::Error::New("eval nested in handler or eval");
inline const base::Error ErrHandlerTimeout = base::Error::New("handler timeout");

// A programming error raised on the caller's thread. `what()` is the text;
// `Err()` the error it carries (a plain error of that text when made from one).
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& text)
      : std::runtime_error(text), err_(base::Error::New(text)) {}
  explicit Panic(base::Error err) : std::runtime_error(err.Message()), err_(std::move(err)) {}

  const base::Error& Err() const { return err_; }

 private:
  base::Error err_;
};

}  // namespace morvex::machine
