#pragma once
// Union replies: the model answers with one record or a list of records,
// each one of several variant record types told apart by a discriminator
// member (for example "type").
//
//   struct Search { std::string type; std::string query; LARIMO_RECORD(...) };
//   struct Answer { std::string type; std::string text; LARIMO_RECORD(...) };
//   UnionOptions options{.Discriminator = "type"};
//   UnionHandlerResult<ChatResponse, Search, Answer> got =
//       ChatHandlerUnion<ChatRequest, ChatResponse, Search, Answer>(client, ctx, request, options);
//   for (auto& record : got.values) std::visit(..., record);
//
// A variant's discriminator value is the "const=" or "enum=" entry of its
// discriminator field's jsonschema tag, else its type name in snake case
// (WebSearch gives web_search).
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text/quote.h"
#include "vantic/shaper/core/shaper.h"

namespace vantic::shaper {

struct UnionOptions {
  std::string Discriminator;     // the discriminator member's JSON name
  bool RequireToolCall = false;  // OpenAI-compatible: demand a tool call
};

// A reply's discriminator is missing or names no variant. Carried as the
// payload of the error (base::As<UnionValidationError>).
struct UnionValidationError {
  std::string DiscriminatorValue;
  std::vector<std::string> ValidValues;
  base::Error Err;
};
inline const base::Error& ErrUnionValidation = base::Error::Sentinel("invalid discriminator value");

// "WebSearch" gives "web_search", "ABTest" gives "a_b_test".
std::string ToSnakeCase(std::string_view name);

namespace internal {

struct VariantInfo {
  const TypeDesc* type;
  std::string name;  // the type's short name
};

// The discriminator value of a variant, or the errors of a bad variant.
base::Result<std::string> DiscriminatorValue(const TypeDesc& type, std::string_view discriminator);
// The union document, compact or indented by two.
base::Result<std::string> UnionDocument(const std::vector<VariantInfo>& variants, bool indented);
base::Result<std::vector<FunctionDefinition>> UnionFunctions(
    const std::vector<VariantInfo>& variants, const std::vector<std::string>& values);

// A reply's elements as JSON texts: its one object, or the elements of its
// array in order. Only the envelope is checked here.
struct SplitItems {
  bool many = false;
  std::vector<std::string> elements;
};
base::Result<SplitItems> SplitUnion(std::string_view json);
// The variant an element names through its discriminator, as an index into
// the variants.
base::Result<size_t> CheckUnionItem(std::string_view element, const std::string& discriminator,
                                    const std::map<std::string, size_t>& known);

template <typename Variant, size_t I, typename... Vs>
base::Result<Variant> DecodeVariant(size_t index, std::string_view json,
                                    const std::vector<std::string>& names) {
  if constexpr (I < sizeof...(Vs)) {
    if (index == I) {
      using V = std::variant_alternative_t<I, std::variant<Vs...>>;
      V record{};
      base::Result<void> decoded = base::DecodeJson(json, &record);
      if (!decoded.ok()) {
        return base::Errorf("failed to unmarshal into %s: %w", names[I], decoded.error());
      }
      return Variant(std::in_place_index<I>, std::move(record));
    }
    return DecodeVariant<Variant, I + 1, Vs...>(index, json, names);
  } else {
    return base::Errorf("no variant %d", index);
  }
}

}  // namespace internal

template <typename... Variants>
class UnionSchema {
 public:
  using Value = std::variant<Variants...>;

  static base::Result<UnionSchema> New(std::string discriminator) {
    if (discriminator.empty()) return base::Error::New("discriminator field name cannot be empty");
    if constexpr (sizeof...(Variants) == 0) {
      return base::Error::New("at least one variant is required");
    } else {
      UnionSchema schema;
      schema.discriminator_ = std::move(discriminator);
      std::vector<const TypeDesc*> types = {&DescribeType<Variants>()...};
      for (size_t i = 0; i < types.size(); ++i) {
        std::string name(types[i]->record_name.substr(types[i]->record_name.rfind('.') + 1));
        base::Result<std::string> value =
            internal::DiscriminatorValue(*types[i], schema.discriminator_);
        if (!value.ok()) {
          return base::Errorf("error extracting discriminator from %s: %w", name, value.error());
        }
        if (auto found = schema.variant_map_.find(*value); found != schema.variant_map_.end()) {
          return base::Errorf("duplicate discriminator value %s: both %s and %s have this value",
                              base::Quote(*value), schema.variants_[found->second].name, name);
        }
        schema.variant_map_[*value] = i;
        schema.variants_.push_back({types[i], name});
        schema.values_.push_back(*value);
      }
      return schema;
    }
  }

  const std::string& Discriminator() const { return discriminator_; }
  // The discriminator values, in variant order.
  const std::vector<std::string>& ValidValues() const { return values_; }
  base::Result<std::string> Document(bool indented = false) const {
    return internal::UnionDocument(variants_, indented);
  }
  base::Result<std::vector<FunctionDefinition>> ToFunctionSchema() const {
    return internal::UnionFunctions(variants_, values_);
  }

  // One record per element, in order: each element's discriminator is
  // checked and the element decoded before the next is looked at, so the
  // first failing element is the one an error names.
  base::Result<std::vector<Value>> Unmarshal(std::string_view json) const {
    internal::SplitItems split = TRY(internal::SplitUnion(json));
    std::vector<std::string> names;
    for (const auto& variant : variants_) names.push_back(variant.name);
    std::vector<Value> values;
    for (size_t i = 0; i < split.elements.size(); ++i) {
      base::Result<Value> value = DecodeOne(split.elements[i], names);
      if (!value.ok()) {
        if (split.many)
          return base::Errorf("failed to unmarshal array element %d: %w", i, value.error());
        return value.error();
      }
      values.push_back(std::move(*value));
    }
    return values;
  }

 private:
  base::Result<Value> DecodeOne(std::string_view element,
                                const std::vector<std::string>& names) const {
    size_t index = TRY(internal::CheckUnionItem(element, discriminator_, variant_map_));
    return internal::DecodeVariant<Value, 0, Variants...>(index, element, names);
  }

  std::string discriminator_;
  std::vector<internal::VariantInfo> variants_;
  std::vector<std::string> values_;
  std::map<std::string, size_t> variant_map_;  // discriminator value -> variant index
};

template <typename Response, typename... Variants>
struct UnionHandlerResult {
  std::vector<std::variant<Variants...>> values;
  std::optional<Response> response;
  base::Error error;
};

// Asks the model for union records through `client`, re-asking after
// replies that do not decode (or validate) as the union.
template <typename Request, typename Response, typename... Variants>
UnionHandlerResult<Response, Variants...> ChatHandlerUnion(const Shaper<Request, Response>& client,
                                                           const base::Context& ctx,
                                                           Request request,
                                                           const UnionOptions& options) {
  using Value = std::variant<Variants...>;
  const int max_retries = client.MaxRetries();
  Logger log = client.Log().With({{"provider", client.Provider()},
                                  {"mode", client.Mode()},
                                  {"max_retries", max_retries},
                                  {"discriminator", options.Discriminator}});
  log.Debug("starting chat handler union", {{"variant_count", sizeof...(Variants)}});

  base::Result<UnionSchema<Variants...>> union_schema =
      UnionSchema<Variants...>::New(options.Discriminator);
  if (!union_schema.ok()) {
    log.Error("union schema creation failed", {{"error", union_schema.error()}});
    return {
        {}, std::nullopt, base::Errorf("failed to create union schema: %w", union_schema.error())};
  }
  log.Debug("union schema created", {{"valid_values", union_schema->ValidValues()}});
  Schema schema;
  base::Result<std::string> document = union_schema->Document(/*indented=*/true);
  base::Result<std::vector<FunctionDefinition>> functions = union_schema->ToFunctionSchema();
  if (!document.ok() || !functions.ok()) {
    base::Error err = document.ok() ? functions.error() : document.error();
    log.Error("schema marshaling failed", {{"error", err}});
    return {{}, std::nullopt, base::Errorf("failed to marshal union schema: %w", err)};
  }
  schema.StringRes = std::move(*document);
  schema.Functions = std::move(*functions);

  UsageSum sum;
  int i = 0;
  std::optional<Response> last;
  std::vector<Value> values;
  for (;; ++i) {
    if (max_retries < i) {
      log.Error("max retry attempts exceeded", {{"total_attempts", max_retries + 1},
                                                {"total_input_tokens", sum.InputTokens},
                                                {"total_output_tokens", sum.OutputTokens}});
      return {{}, client.EmptyResponseWithUsageSum(sum), base::Errorf("%w", ErrMaxRetries)};
    }
    log.Debug("starting union attempt", {{"attempt", i + 1}, {"max_attempts", max_retries + 1}});
    Attempt<Response> attempt = client.InternalChat(ctx, request, schema);
    if (attempt.error) {
      log.Error("internal chat failed", {{"attempt", i + 1}, {"error", attempt.error}});
      return {{}, client.EmptyResponseWithResponseUsage(attempt.response), attempt.error};
    }
    log.Debug("received union response",
              {{"attempt", i + 1}, {"response_length", attempt.text.size()}});
    std::string text(ExtractJSON(attempt.text));
    base::Result<std::vector<Value>> decoded = union_schema->Unmarshal(text);
    std::string correction;
    if (!decoded.ok()) {
      sum = client.CountUsageFromResponse(attempt.response, sum);
      log.Warn("union type unmarshaling failed",
               {{"attempt", i + 1},
                {"error", decoded.error()},
                {"response_preview", internal::Preview(text)},
                {"valid_discriminator_values", union_schema->ValidValues()}});
      if (i < max_retries) {
        log.Info("retrying after union type error", {{"attempt", i + 1}, {"next_attempt", i + 2}});
        correction = base::Sprintf(
            "Union type error: %s. Ensure response matches one of the expected variants.",
            decoded.error().Message());
      } else {
        log.Error("max retries reached after union type errors",
                  {{"total_attempts", i + 1},
                   {"total_input_tokens", sum.InputTokens},
                   {"total_output_tokens", sum.OutputTokens}});
      }
    } else {
      log.Debug("union type unmarshaling succeeded",
                {{"attempt", i + 1}, {"result_type", "[]union"}});
      base::Result<void> valid = base::Ok();
      if (client.Validate()) {
        for (const Value& value : *decoded) {
          valid = std::visit([](const auto& record) { return ValidateRecord(record); }, value);
          if (!valid.ok()) break;
        }
      }
      if (valid.ok()) {
        values = std::move(*decoded);
        last = std::move(attempt.response);
        break;
      }
      sum = client.CountUsageFromResponse(attempt.response, sum);
      log.Warn("union validation failed",
               {{"attempt", i + 1}, {"error", valid.error()}, {"result_type", "[]union"}});
      if (i < max_retries) {
        log.Info("retrying after union validation error",
                 {{"attempt", i + 1}, {"next_attempt", i + 2}});
        correction = base::Sprintf("Validation failed: %s. Fix the values and retry.",
                                   valid.error().Message());
      } else {
        log.Error("max retries reached after union validation errors",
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
  log.Info("chat handler union succeeded", {{"total_attempts", i + 1},
                                            {"result_type", "[]union"},
                                            {"total_input_tokens", sum.InputTokens},
                                            {"total_output_tokens", sum.OutputTokens}});
  Response response = last ? std::move(*last) : client.EmptyResponseWithUsageSum(UsageSum());
  return {std::move(values), client.AddUsageSumToResponse(std::move(response), sum), base::Error()};
}

}  // namespace vantic::shaper
