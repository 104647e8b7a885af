#pragma once
// Error values shared by the whole system.
//
// An `Error` is a cheap handle to an immutable node: a message, the causes it
// wraps, and optionally a typed payload. The empty handle means "no error".
// Sentinels are named constants compared by identity through the whole chain:
//
//   inline const base::Error& ErrSchema = base::Error::Sentinel("schema error");
//   base::Error err = base::Errorf("%w: %s", ErrSchema, detail);  // format.h
//   if (base::Is(err, ErrSchema)) { ... }
//
// Functions that can fail return `Result<T>` (result.h).
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace base {

class [[nodiscard]] Error {
 public:
  // The empty handle: no error.
  Error() = default;

  // A plain error with a fixed text that wraps nothing.
  static Error New(std::string message);
  // A plain error for a named sentinel constant. The error is never
  // destroyed, so threads still running while the process exits may match
  // or return it.
  static const Error& Sentinel(std::string message);
  // An error with its own text that wraps the given causes (empty causes are
  // dropped). The text is not derived from the causes.
  static Error Wrap(std::string message, std::vector<Error> causes);
  // An error that carries a typed value, found again with `As<T>`.
  template <typename T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {});

  explicit operator bool() const { return node_ != nullptr; }
  bool IsNil() const { return node_ == nullptr; }

  // The text; "<nil>" for the empty handle.
  const std::string& Message() const;
  // The wrapped causes, in the order they were given.
  const std::vector<Error>& Causes() const;
  // Identity: two handles to one node.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Used by As<T>; prefer the free function.
  const void* Payload(const std::type_info& type) const;

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;  // null when there is none
    const std::type_info* payload_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static Error Make(std::string message, std::vector<Error> causes,
                    std::shared_ptr<const void> payload, const std::type_info* type);

  // Shared by every copy of this handle; never changed after creation.
  std::shared_ptr<const Node> node_;
};

// Whether `target` is `err` or any error it wraps, depth first.
bool Is(const Error& err, const Error& target);

// The first payload of type T in the chain of `err`, depth first; null when
// there is none. The pointer lives as long as some handle to the chain does.
template <typename T>
const T* As(const Error& err) {
  return static_cast<const T*>(err.Payload(typeid(T)));
}

// An error that wraps every non-empty error given; its text is their texts
// joined by line feeds. The empty handle when all are empty.
Error Join(std::vector<Error> errors);

// An error's text, or "<nil>" for none.
inline std::string ToString(const Error& err) { return err.Message(); }

template <typename T>
Error Error::WithPayload(std::string message, T payload, std::vector<Error> causes) {
  auto held = std::make_shared<const T>(std::move(payload));
  return Make(std::move(message), std::move(causes), std::move(held), &typeid(T));
}

}  // namespace base
