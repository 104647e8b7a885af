/*
 * Turns spans into OTLP protobuf messages and sends them over plaintext gRPC. OtlpOptionsFromEnv
 * reads the settings, NewOtlpGrpcExporter checks them and makes the channel, and each Export of a
 * non-empty batch builds one request with Fill and makes one blocking call. EncodeTraceRequest
 * shares Fill but returns the bytes instead of sending them. Headers have to be checked before the
 * exporter is constructed, since Export adds the metadata as it stands and gRPC aborts on an
 * illegal entry.
 */
#include "morvex/pkg/telemetry/otel/otlp.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "base/format/format.h"
#include "base/text/utf8.h"
#include "morvex/pkg/helpers/debug.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace morvex::telemetry::otel {

namespace otlp_detail {

namespace pb_common = opentelemetry::proto::common::v1;
namespace pb_trace = opentelemetry::proto::trace::v1;
namespace pb_collector = opentelemetry::proto::collector::trace::v1;

constexpr uint32_t kHasIsRemote = 0x100;
constexpr uint32_t kIsRemote = 0x200;

// The text of a string field: those must be UTF-8, and a receiver refuses
// the whole request for one bad byte. Names, ids and argument texts come
// from outside, and texts cut to a byte length can end inside a character.
// Each byte that is not part of a character becomes U+FFFD, as the JSON
// writer makes it.
std::string Utf8(std::string_view text) { return base::ToValidUtf8(text); }

// The first bit says that remoteness is known, so a receiver can tell "local" from "not stated":
// trace flags 0x01 give 0x301 when remote and 0x101 when not. trace_flags fills only the low 8
// bits and cannot collide with either.
uint32_t Flags(uint8_t trace_flags, bool remote) {
  return trace_flags | kHasIsRemote | (remote ? kIsRemote : 0);
}

void SetValue(pb_common::AnyValue* out, const AttributeValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out->set_string_value(Utf8(*text));
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out->set_bool_value(*flag);
  } else if (const auto* number = std::get_if<int64_t>(&value)) {
    out->set_int_value(*number);
  } else if (const auto* real = std::get_if<double>(&value)) {
    out->set_double_value(*real);
  }
}

// `type` picks the member that counts: 0 and 1 both read `number` (as a flag, any non-zero is
// true), 2 reads `real`, and whatever else is taken as text.
void SetValue(pb_common::AnyValue* out, const HeldAttribute& held) {
  switch (held.type) {
    case 0:
      out->set_bool_value(held.number != 0);
      break;
    case 1:
      out->set_int_value(held.number);
      break;
    case 2:
      out->set_double_value(held.real);
      break;
    default:
      out->set_string_value(Utf8(held.text));
  }
}

// Appends in list order and does not merge equal keys. SetSpan relies on the appending, since it
// has already put the held attributes into the same field.
template <typename Repeated>
void SetAttributes(Repeated* out, const Attributes& attributes) {
  for (const KeyValue& attribute : attributes) {
    pb_common::KeyValue* kv = out->Add();
    kv->set_key(Utf8(attribute.key));
    SetValue(kv->mutable_value(), attribute.value);
  }
}

// Ids travel as raw bytes, not hex. The length is passed because an id can hold zero bytes, where
// a plain C string would end.
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

void SetSpan(pb_trace::Span* out, const SpanData& span) {
  out->set_trace_id(Bytes(span.context.trace_id.bytes));
  out->set_span_id(Bytes(span.context.span_id.bytes));
  if (span.parent_span_id.IsValid()) out->set_parent_span_id(Bytes(span.parent_span_id.bytes));
  // Two contexts meet here: the trace flags are the span's own, the remote bit is about its
  // parent. For a link, below, both come from the linked context.
  out->set_flags(Flags(span.context.trace_flags, span.parent_remote));
  out->set_name(Utf8(span.name));
  // Cast without a mapping: the numbers of SpanData's kind, and of its status below, must stay
  // equal to those of the protobuf enums.
  out->set_kind(static_cast<pb_trace::Span::SpanKind>(span.kind));
  out->set_start_time_unix_nano(span.start_unix_nano);
  out->set_end_time_unix_nano(span.end_unix_nano);
  // The held attributes first, as ListAttributes puts them.
  for (size_t i = 0; i < span.held_count && i < span.held.size(); ++i) {
    const HeldAttribute& held = span.held[i];
    pb_common::KeyValue* kv = out->add_attributes();
    kv->set_key(Utf8(held.Key()));
    SetValue(kv->mutable_value(), held);
  }
  SetAttributes(out->mutable_attributes(), span.attributes);
  out->set_dropped_attributes_count(span.dropped_attributes);
  for (const SpanEvent& event : span.events) {
    pb_trace::Span::Event* e = out->add_events();
    e->set_time_unix_nano(event.time_unix_nano);
    e->set_name(Utf8(event.name));
    SetAttributes(e->mutable_attributes(), event.attributes);
  }
  out->set_dropped_events_count(span.dropped_events);
  for (const SpanLink& link : span.links) {
    pb_trace::Span::Link* l = out->add_links();
    l->set_trace_id(Bytes(link.context.trace_id.bytes));
    l->set_span_id(Bytes(link.context.span_id.bytes));
    SetAttributes(l->mutable_attributes(), link.attributes);
    l->set_flags(Flags(link.context.trace_flags, link.context.remote));
  }
  out->set_dropped_links_count(span.dropped_links);
  pb_trace::Status* status = out->mutable_status();
  status->set_code(static_cast<pb_trace::Status::StatusCode>(span.status));
  if (!span.status_message.empty()) status->set_message(Utf8(span.status_message));
}

void Fill(pb_collector::ExportTraceServiceRequest& request, const Resource& resource,
          SpanBatch spans) {
  pb_trace::ResourceSpans* resource_spans = request.add_resource_spans();
  SetAttributes(resource_spans->mutable_resource()->mutable_attributes(), resource.attributes);
  resource_spans->set_schema_url(Utf8(resource.schema_url));
  // One ScopeSpans per scope, in the order the scopes first appear.
  std::map<std::pair<std::string, std::string>, pb_trace::ScopeSpans*> scopes;
  for (const SpanData* held : spans) {
    const SpanData& span = *held;
    std::pair<std::string, std::string> key =
        span.scope ? std::make_pair(span.scope->name, span.scope->version)
                   : std::make_pair(std::string(), std::string());
    // A new key yields a null pointer, the sign that its ScopeSpans must be made. Spans of scopes
    // A, B, A give two groups, A with the first and third. The pointers stay good as groups are
    // added, because protobuf keeps repeated messages at fixed addresses. Spans with no scope
    // share the group of the empty name and version.
    pb_trace::ScopeSpans*& scope = scopes[key];
    if (scope == nullptr) {
      scope = resource_spans->add_scope_spans();
      scope->mutable_scope()->set_name(Utf8(key.first));
      if (!key.second.empty()) scope->mutable_scope()->set_version(Utf8(key.second));
    }
    SetSpan(scope->add_spans(), span);
  }
}

// host:port of an endpoint given as a URL or as host:port.
std::string Authority(std::string endpoint) {
  if (size_t scheme = endpoint.find("://"); scheme != std::string::npos) {
    endpoint.erase(0, scheme + 3);
  }
  if (size_t path = endpoint.find('/'); path != std::string::npos) endpoint.erase(path);
  return endpoint;
}

// gRPC refuses a call whose metadata holds a key other than lower-case
// letters, digits, "-", "_" and ".", or a text value with a byte outside
// printable ASCII (values of keys ending in "-bin" are bytes); it aborts
// the process when it finds one. HTTP/2 names have no case, so a key is
// lower-cased (OTEL_EXPORTER_OTLP_HEADERS often says "Authorization").
base::Result<std::pair<std::string, std::string>> Metadata(std::string_view key,
                                                           std::string_view value) {
  std::string name(key);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool legal_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
  // The value is never named: it may be a key or token.
  if (!legal_name) return base::Errorf("otlp: header %q: not a valid header name", name);
  bool legal_value = name.ends_with("-bin") || std::all_of(value.begin(), value.end(), [](char c) {
                       return c >= 0x20 && c <= 0x7E;
                     });
  if (!legal_value) {
    return base::Errorf("otlp: header %q: its value holds a byte outside printable ASCII", name);
  }
  return std::make_pair(std::move(name), std::string(value));
}

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  // Blanks alone end here, since the subtraction below needs real positions. " a b\t" has first 1
  // and last 3, so 3 characters, "a b".
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The order of the keys is their precedence; the callers name the traces-only variable first. A
// variable set to nothing counts as unset, and the next one is tried.
std::string FirstSetting(std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string value = helpers::EnvSetting(key);
    if (!value.empty()) return value;
  }
  return "";
}

// Options and checked metadata are fixed at construction; request, deadline and call context are
// made afresh in each Export, because a gRPC ClientContext serves one call only.
class GrpcExporter final : public SpanExporter {
 public:
  // `metadata` holds the options' headers, checked by Metadata.
  GrpcExporter(OtlpOptions options, std::vector<std::pair<std::string, std::string>> metadata,
               std::shared_ptr<grpc::Channel> channel)
      : options_(std::move(options)),
        metadata_(std::move(metadata)),
        stub_(pb_collector::TraceService::NewStub(channel)) {}

  base::Error Export(const base::Context& ctx, const Resource& resource, SpanBatch spans) override {
    if (spans.empty()) return {};
    pb_collector::ExportTraceServiceRequest request;
    Fill(request, resource, spans);
    grpc::ClientContext call;
    auto deadline = std::chrono::system_clock::now() + options_.timeout;
    // The context's deadline is on the steady clock and gRPC is given a system-clock time, so the
    // time left is carried over, not the point itself. With a 10 s timeout and 3 s left the call
    // gets 3 s; a context already past its end gives a deadline in the past, and the call fails.
    if (std::optional<std::chrono::steady_clock::time_point> end = ctx.Deadline()) {
      auto left = *end - std::chrono::steady_clock::now();
      deadline = std::min(
          deadline, std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    }
    call.set_deadline(deadline);
    for (const auto& [key, value] : metadata_) call.AddMetadata(key, value);
    pb_collector::ExportTraceServiceResponse response;
    grpc::Status status = stub_->Export(&call, request, &response);
    if (!status.ok()) {
      return base::Errorf("otlp export: %s (%d)", status.error_message(),
                          static_cast<int>(status.error_code()));
    }
    // A call can succeed and still lose spans. A message that comes with zero rejected spans is
    // passed over and the export counts as a success.
    if (response.has_partial_success() && response.partial_success().rejected_spans() > 0) {
      return base::Errorf("otlp export: %d spans rejected: %s",
                          response.partial_success().rejected_spans(),
                          response.partial_success().error_message());
    }
    return {};
  }

 private:
  const OtlpOptions options_;
  const std::vector<std::pair<std::string, std::string>> metadata_;
  std::unique_ptr<pb_collector::TraceService::Stub> stub_;
};

}  // namespace otlp_detail

OtlpOptions OtlpOptionsFromEnv() {
  using otlp_detail::FirstSetting;
  OtlpOptions options;
  std::string endpoint =
      FirstSetting({"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"});
  if (!endpoint.empty()) {
    if (size_t scheme_end = endpoint.find("://"); scheme_end != std::string::npos) {
      std::string scheme = endpoint.substr(0, scheme_end);
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      options.tls = scheme == "https";
    }
    options.endpoint = otlp_detail::Authority(endpoint);
  }
  std::string timeout =
      FirstSetting({"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"});
  int64_t millis = 0;
  // Whole milliseconds: "1500" is 1.5 s. Parsing stops at the first non-digit, so "500ms" is 500;
  // text with no leading number, zero, negative and overflowing values leave the default.
  if (!timeout.empty() &&
      std::from_chars(timeout.data(), timeout.data() + timeout.size(), millis).ec == std::errc() &&
      millis > 0) {
    options.timeout = std::chrono::milliseconds(millis);
  }
  std::string headers =
      FirstSetting({"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS"});
  for (size_t start = 0; start < headers.size();) {
    size_t comma = headers.find(',', start);
    std::string pair = headers.substr(start, comma == std::string::npos ? comma : comma - start);
    // Blanks around keys and values are no part of them.
    if (size_t eq = pair.find('='); eq != std::string::npos) {
      // Only the first "=" splits, so "a=b=c, d = 1" gives a the value "b=c" and d the value "1".
      // Pieces with no "=" or a blank key are skipped without an error.
      std::string key = otlp_detail::Trimmed(std::string_view(pair).substr(0, eq));
      if (!key.empty()) {
        options.headers.emplace_back(key,
                                     otlp_detail::Trimmed(std::string_view(pair).substr(eq + 1)));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return options;
}

base::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(const OtlpOptions& options) {
  const std::string& endpoint = options.endpoint;
  // The last colon is the one before the port, which lets "[::1]:4317" through. ":4317" and
  // "host:" are refused, and so is anything with "/": a URL must have gone through Authority
  // first.
  size_t colon = endpoint.rfind(':');
  if (endpoint.empty() || colon == std::string::npos || colon == 0 ||
      colon + 1 == endpoint.size() || endpoint.find_first_of(" \t\r\n/") != std::string::npos) {
    return base::Errorf("otlp: bad endpoint %q", endpoint);
  }
  if (options.tls) {
    return base::Errorf(
        "otlp: endpoint %s asks for TLS (https), which this exporter does not speak; name the "
        "collector's plaintext port as http://host:port or host:port",
        endpoint);
  }
  std::vector<std::pair<std::string, std::string>> metadata;
  for (const auto& [key, value] : options.headers) {
    metadata.push_back(TRY(otlp_detail::Metadata(key, value)));
  }
  // This does not wait for a connection; a collector that cannot be reached shows up as an error
  // from Export, not here.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials());
  if (channel == nullptr) return base::Errorf("otlp: no channel to %s", endpoint);
  return std::shared_ptr<SpanExporter>(std::make_shared<otlp_detail::GrpcExporter>(
      options, std::move(metadata), std::move(channel)));
}

// Gives the message alone, without gRPC framing. Unlike Export, an empty batch still yields a
// request, with one ResourceSpans and no spans in it.
std::string EncodeTraceRequest(const Resource& resource, SpanBatch spans) {
  otlp_detail::pb_collector::ExportTraceServiceRequest request;
  otlp_detail::Fill(request, resource, spans);
  return request.SerializeAsString();
}

}  // namespace morvex::telemetry::otel
