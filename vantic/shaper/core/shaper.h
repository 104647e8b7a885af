#pragma once
// The provider-neutral core of structured chat: a provider client asks a
// model for a reply that fills a typed record; the reply's JSON is decoded
// and, when it does not parse, a corrective exchange is appended and the
// model asked again, a bounded number of times.
//
//   Answer answer;
//   HandlerResult<ChatResponse> got = vantic::shaper::ChatHandler(client, ctx, request, &answer);
//   if (got.error) ...;  // the provider's error, or ErrMaxRetries
//
// A client implements Shaper<Request, Response> for its provider's request
// and response records. Nothing is shared between calls: several calls may
// run on one client at once.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/queue/bounded_queue.h"
#include "base/slog/logger.h"
#include "vantic/shaper/core/extract.h"
#include "vantic/shaper/core/schema.h"
#include "vantic/shaper/core/text_pipe.h"
#include "vantic/shaper/core/type_desc.h"

namespace vantic::shaper {

// Every attempt's reply failed to parse (or validate).
inline const base::Error& ErrMaxRetries = base::Error::Sentinel("hit max retry attempts");
// The reply text was empty after extraction.
inline const base::Error& ErrEmptyResponse = base::Error::Sentinel("empty response");

inline constexpr std::string_view kModeJson = "json_mode";
inline constexpr std::string_view kModeToolCall = "tool_call_mode";
inline constexpr std::string_view kModeJsonSchema = "json_schema_mode";
inline constexpr std::string_view kModeJsonStrict = "json_strict_mode";
inline constexpr std::string_view kModeToolCallStrict = "tool_call_strict_mode";

// Where the handlers log: a structured logger, or nowhere.
class Logger {
 public:
  Logger() = default;  // drops everything
  explicit Logger(base::slog::Logger logger) : logger_(std::move(logger)) {}

  void Debug(std::string_view message, std::vector<base::slog::Attr> attrs = {}) const;
  void Info(std::string_view message, std::vector<base::slog::Attr> attrs = {}) const;
  void Warn(std::string_view message, std::vector<base::slog::Attr> attrs = {}) const;
  void Error(std::string_view message, std::vector<base::slog::Attr> attrs = {}) const;
  Logger With(std::vector<base::slog::Attr> attrs) const;

 private:
  std::optional<base::slog::Logger> logger_;
};

Logger FromSlog(base::slog::Logger logger);

// A client's options; an absent member keeps the value in force before.
struct Options {
  std::optional<std::string> Mode;
  std::optional<int> MaxRetries;
  std::optional<bool> Validate;
  std::optional<Logger> Log;
  std::optional<FieldDocs> Docs;
};

Options WithMode(std::string_view mode);
Options WithMaxRetries(int count);
Options WithLogger(Logger logger);
// Checks each decoded reply with its record's own Validate (ValidateRecord)
// and re-asks, like after a reply that does not parse, when it fails.
Options WithValidation(bool validate);

// The options in force: the defaults ("json_schema_mode", 3 re-asks, no
// validation, no logging, no documentation) with each record laid over them
// in order.
struct ResolvedOptions {
  std::string mode{kModeJsonSchema};
  int max_retries = 3;
  bool validate = false;
  Logger logger;
  std::optional<FieldDocs> field_docs;
};
ResolvedOptions ResolveOptions(const std::vector<Options>& options);

struct UsageSum {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
};

// Token counts are numbers the provider's reply gives, any it likes: they
// are narrowed and added saturating, at the bounds of T, never wrapping.
template <typename T>
T SaturatedTokens(int64_t count) {
  return static_cast<T>(
      std::clamp<int64_t>(count, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
template <typename T>
T AddTokens(T count, int64_t more) {
  int64_t sum = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(count), more, &sum)) {
    sum = more > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return SaturatedTokens<T>(sum);
}

// A context that carries field documentation for the calls made under it.
base::Context ContextWithFieldDocs(const base::Context& parent, FieldDocs docs);
// The documentation carried by the context, if any.
std::optional<FieldDocs> FieldDocsFromContext(const base::Context& ctx);

// One provider attempt: the text where the JSON is, the provider's response
// (also on failure, when the provider answered), and the error.
template <typename Response>
struct Attempt {
  std::string text;
  std::optional<Response> response;
  base::Error error;
};

template <typename Request, typename Response>
class Shaper {
 public:
  virtual ~Shaper() = default;

  virtual Response AddUsageSumToResponse(Response response, const UsageSum& sum) const = 0;
  // The request extended by a corrective exchange, or nullopt for the
  // default: an assistant message with the reply and a user message with the
  // correction appended to the request's `messages`, when it has one.
  virtual std::optional<Request> AppendErrorToRequest(const Request& request,
                                                      std::string_view reply,
                                                      std::string_view correction) const {
    return std::nullopt;
  }
  virtual UsageSum CountUsageFromResponse(const std::optional<Response>& response,
                                          UsageSum sum) const = 0;
  virtual std::optional<Response> EmptyResponseWithResponseUsage(
      const std::optional<Response>& response) const = 0;
  virtual Response EmptyResponseWithUsageSum(const UsageSum& sum) const = 0;
  virtual Attempt<Response> InternalChat(const base::Context& ctx, const Request& request,
                                         const Schema& schema) const = 0;
  // The reply's text, in order, written to a pipe (of kReplyPipeBytes) that
  // closes at the end of the reply; the reader stops when the parser closes
  // it. A provider without streams answers an error.
  virtual base::Result<TextPipe> InternalChatStream(const base::Context& ctx,
                                                    const Request& request,
                                                    const Schema& schema) const {
    return base::Errorf("streaming is not supported for %s", Provider());
  }
  virtual const Logger& Log() const = 0;
  virtual int MaxRetries() const = 0;
  virtual std::string Mode() const = 0;
  virtual std::string Provider() const = 0;
  virtual bool Validate() const = 0;
  virtual std::optional<FieldDocs> Docs() const { return std::nullopt; }
};

// A tool call's arguments marked with the variant the model chose: with
// several functions on offer, a "type" member naming the called function is
// added unless some member already holds that name. Arguments that are not
// a JSON object, or with one function, come back unchanged.
std::string TagToolCall(std::string_view arguments, std::string_view function_name,
                        size_t function_count);

template <typename Response>
struct HandlerResult {
  std::optional<Response> response;
  base::Error error;
};

// A record's own check, when it has one: `base::Result<void> Validate() const`
// (limits on what a reply may hold, say); Ok for a record without one.
template <typename T>
base::Result<void> ValidateRecord(const T& record) {
  if constexpr (requires(const T& r) {
                  { r.Validate() } -> std::convertible_to<base::Result<void>>;
                }) {
    return record.Validate();
  } else {
    return base::Ok();
  }
}

namespace internal {

// The first 200 bytes of a reply for a log line, "..." marking a cut.
std::string Preview(std::string_view text);

// Sets a message's text field (`role` or `Role`, `content` or `Content`)
// when the message has it and it takes text; a field that is missing or
// holds something else is left empty.
#define LARIMO_SHAPER_SET_TEXT(message, lower, upper, text)               \
  do {                                                                    \
    if constexpr (requires { (message).lower = std::string(); }) {        \
      (message).lower = std::string(text);                                \
    } else if constexpr (requires { (message).upper = std::string(); }) { \
      (message).upper = std::string(text);                                \
    }                                                                     \
  } while (false)

// The list of chat messages a request record holds (`messages` or
// `Messages`), when it holds one.
template <typename Record>
auto* MessagesOf(Record& record) {
  if constexpr (requires { record.messages.emplace_back(); }) {
    return &record.messages;
  } else if constexpr (requires { record.Messages.emplace_back(); }) {
    return &record.Messages;
  } else {
    return static_cast<void*>(nullptr);
  }
}

// The default corrective exchange (see Shaper::AppendErrorToRequest): an
// assistant message with the reply and a user message with the correction
// appended to the request's messages. A request held through a pointer
// comes back as a pointer to a changed copy; the caller's record stays as
// it was. A request without a message list comes back unchanged.
template <typename Request>
Request DefaultAppendErrorToRequest(Request request, std::string_view reply,
                                    std::string_view correction) {
  if constexpr (requires {
                  typename Request::element_type;
                  *request;
                }) {
    using Record = std::remove_const_t<typename Request::element_type>;
    if (!request) return request;
    if constexpr (std::is_void_v<std::remove_pointer_t<decltype(MessagesOf(*request))>>) {
      return request;
    } else {
      return std::make_shared<Record>(
          DefaultAppendErrorToRequest<Record>(*request, reply, correction));
    }
  } else {
    auto* messages = MessagesOf(request);
    if constexpr (!std::is_void_v<std::remove_pointer_t<decltype(messages)>>) {
      auto& assistant = messages->emplace_back();
      LARIMO_SHAPER_SET_TEXT(assistant, role, Role, "assistant");
      LARIMO_SHAPER_SET_TEXT(assistant, content, Content, reply);
      auto& user = messages->emplace_back();
      LARIMO_SHAPER_SET_TEXT(user, role, Role, "user");
      LARIMO_SHAPER_SET_TEXT(user, content, Content, correction);
    }
    return request;
  }
}

#undef LARIMO_SHAPER_SET_TEXT

// The field documentation for a call: the context's, else the client's.
template <typename Request, typename Response>
FieldDocs DocsFor(const Shaper<Request, Response>& client, const base::Context& ctx) {
  if (std::optional<FieldDocs> docs = FieldDocsFromContext(ctx)) return *docs;
  return client.Docs().value_or(FieldDocs());
}

}  // namespace internal

// Asks the model for a `Result` record through `client`, re-asking after
// replies that do not parse (or validate, with validation on). `result` is
// decoded in place and not cleared between attempts.
template <typename Request, typename Response, typename Result>
HandlerResult<Response> ChatHandler(const Shaper<Request, Response>& client,
                                    const base::Context& ctx, Request request, Result* result) {
  using base::slog::Attr;
  const int max_retries = client.MaxRetries();
  Logger log = client.Log().With(
      {{"provider", client.Provider()}, {"mode", client.Mode()}, {"max_retries", max_retries}});
  log.Debug("starting chat handler", {{"response_type", std::string(Result::RecordName())}});

  // A request held through a pointer is described by the record it points at.
  base::Result<Schema> schema =
      NewSchema(DescribeType<typename internal::Unwrapped<Request>::Type>(), DescribeType<Result>(),
                {internal::DocsFor(client, ctx)});
  if (!schema.ok()) {
    log.Error("schema creation failed", {{"error", schema.error()}});
    return {std::nullopt, schema.error()};
  }

  UsageSum sum;
  int i = 0;
  std::optional<Response> last;
  for (;; ++i) {
    if (max_retries < i) {
      log.Error("max retry attempts exceeded", {{"total_attempts", max_retries + 1},
                                                {"total_input_tokens", sum.InputTokens},
                                                {"total_output_tokens", sum.OutputTokens}});
      return {client.EmptyResponseWithUsageSum(sum), base::Errorf("%w", ErrMaxRetries)};
    }
    log.Debug("starting attempt", {{"attempt", i + 1}, {"max_attempts", max_retries + 1}});
    Attempt<Response> attempt = client.InternalChat(ctx, request, *schema);
    if (attempt.error) {
      log.Error("internal chat failed", {{"attempt", i + 1}, {"error", attempt.error}});
      return {client.EmptyResponseWithResponseUsage(attempt.response), attempt.error};
    }
    log.Debug("received response", {{"attempt", i + 1}, {"response_length", attempt.text.size()}});
    std::string text(ExtractJSON(attempt.text));

    base::Result<void> parsed = text.empty()
                                    ? base::Result<void>(base::Errorf("%w", ErrEmptyResponse))
                                    : base::DecodeJson(text, result);
    std::string correction;
    if (!parsed.ok()) {
      sum = client.CountUsageFromResponse(attempt.response, sum);
      log.Warn("json unmarshaling failed", {{"attempt", i + 1},
                                            {"error", parsed.error()},
                                            {"response_preview", internal::Preview(text)}});
      if (i < max_retries) {
        log.Info("retrying after json error", {{"attempt", i + 1}, {"next_attempt", i + 2}});
        correction = base::Sprintf("JSON parsing failed: %s. Fix the syntax and retry.",
                                   parsed.error().Message());
      } else {
        log.Error("max retries reached after json errors",
                  {{"total_attempts", i + 1},
                   {"total_input_tokens", sum.InputTokens},
                   {"total_output_tokens", sum.OutputTokens}});
      }
    } else {
      log.Debug("json unmarshaling succeeded", {{"attempt", i + 1}});
      base::Result<void> valid = client.Validate() ? ValidateRecord(*result) : base::Ok();
      if (valid.ok()) {
        last = std::move(attempt.response);
        break;
      }
      sum = client.CountUsageFromResponse(attempt.response, sum);
      log.Warn("validation failed", {{"attempt", i + 1}, {"error", valid.error()}});
      if (i < max_retries) {
        log.Info("retrying after validation error", {{"attempt", i + 1}, {"next_attempt", i + 2}});
        correction = base::Sprintf("Validation failed: %s. Fix the values and retry.",
                                   valid.error().Message());
      } else {
        log.Error("max retries reached after validation errors",
                  {{"total_attempts", i + 1},
                   {"total_input_tokens", sum.InputTokens},
                   {"total_output_tokens", sum.OutputTokens}});
      }
    }
    if (!correction.empty()) {
      std::optional<Request> amended = client.AppendErrorToRequest(request, text, correction);
      request = amended
                    ? std::move(*amended)
                    : internal::DefaultAppendErrorToRequest(std::move(request), text, correction);
    }
  }
  log.Info("chat handler succeeded", {{"total_attempts", i + 1},
                                      {"total_input_tokens", sum.InputTokens},
                                      {"total_output_tokens", sum.OutputTokens}});
  Response response = last ? std::move(*last) : client.EmptyResponseWithUsageSum(UsageSum());
  return {client.AddUsageSumToResponse(std::move(response), sum), base::Error()};
}

}  // namespace vantic::shaper
