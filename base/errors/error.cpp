/*
 * Builds immutable error nodes and searches the trees they form. New, Sentinel and Wrap all go
 * through Make, which drops empty causes, so the walks in Payload and Is can meet an empty handle
 * only at the top. Both walks test the node itself first and then its causes in order, depth
 * first.
 */
#include "base/errors/error.h"

namespace base {

namespace {
const std::string kNilText = "<nil>";
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::Make(std::string message, std::vector<Error> causes,
                  std::shared_ptr<const void> payload, const std::type_info* type) {
  std::erase_if(causes, [](const Error& cause) { return cause.IsNil(); });
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->causes = std::move(causes);
  node->payload = std::move(payload);
  node->payload_type = type;
  return Error(std::move(node));
}

Error Error::New(std::string message) { return Make(std::move(message), {}, nullptr, nullptr); }

const Error& Error::Sentinel(std::string message) {
  // Each call makes a new node, so two sentinels with equal text do not match each other in Is.
  return *new Error(New(std::move(message)));  // deliberately never freed
}

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  return Make(std::move(message), std::move(causes), nullptr, nullptr);
}

const std::string& Error::Message() const { return node_ ? node_->message : kNilText; }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }

const void* Error::Payload(const std::type_info& type) const {
  if (!node_) return nullptr;
  // payload_type is dereferenced only once payload is known to be set, since New and Wrap leave
  // both null.
  if (node_->payload && *node_->payload_type == type) return node_->payload.get();
  for (const Error& cause : node_->causes) {
    if (const void* found = cause.Payload(type)) return found;
  }
  return nullptr;
}

bool Is(const Error& err, const Error& target) {
  if (err.IsNil() || target.IsNil()) return err.IsNil() && target.IsNil();
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error Join(std::vector<Error> errors) {
  // Wrap would drop empty causes too, but the text is built before that, and each one would add a
  // "<nil>" line.
  std::erase_if(errors, [](const Error& err) { return err.IsNil(); });
  if (errors.empty()) return Error();
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors[i].Message();
  }
  return Error::Wrap(std::move(text), std::move(errors));
}

}  // namespace base

#include <cstdio>
#include <cstdlib>

#include "base/errors/result.h"

namespace base::internal {

void MustFailed(const char* expression, const Error& error, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: MUST(%s) failed: %s\n", file, line, expression,
               error.Message().c_str());
  std::abort();
}

}  // namespace base::internal
