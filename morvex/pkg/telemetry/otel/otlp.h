#pragma once
// The OTLP/gRPC span exporter: spans as an ExportTraceServiceRequest to a
// collector's trace service, over a connection without TLS.
//
//   OtlpOptions options = OtlpOptionsFromEnv();  // OTEL_EXPORTER_OTLP_* keys
//   std::shared_ptr<SpanExporter> exporter = TRY(NewOtlpGrpcExporter(options));
//
// Spans keep the grouping the protocol asks for: one ResourceSpans with the
// resource and its schema URL, one ScopeSpans per instrumentation scope.
// Span flags carry the trace flags and whether the parent (or the linked
// span) is remote.
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "morvex/pkg/telemetry/otel/sdk.h"

namespace morvex::telemetry::otel {

// The collector of the protocol's default: this machine's OTLP/gRPC port.
inline constexpr std::string_view kDefaultOtlpEndpoint = "localhost:4317";
inline constexpr std::chrono::milliseconds kDefaultOtlpTimeout{10000};

struct OtlpOptions {
  std::string endpoint{kDefaultOtlpEndpoint};  // host:port
  std::chrono::milliseconds timeout = kDefaultOtlpTimeout;
  std::vector<std::pair<std::string, std::string>> headers;  // gRPC metadata
  // The endpoint was given as an https URL: TLS asked for, which this
  // exporter does not speak, so NewOtlpGrpcExporter refuses it rather than
  // send the spans and headers (often a key) unencrypted.
  bool tls = false;
};

// From OTEL_EXPORTER_OTLP_TRACES_ENDPOINT or OTEL_EXPORTER_OTLP_ENDPOINT (a
// URL's scheme and path are dropped; "https" sets `tls`), ..._TRACES_TIMEOUT or ..._TIMEOUT
// (milliseconds) and ..._TRACES_HEADERS or ..._HEADERS ("k=v,k2=v2",
// blanks around keys and values dropped).
OtlpOptions OtlpOptionsFromEnv();

// Fails on an endpoint that is no host:port or asks for TLS, and on a header that gRPC
// metadata cannot carry (a name other than letters, digits, "-", "_" and
// ".", or a value with a byte outside printable ASCII unless the name ends
// in "-bin"); names are sent lower-cased.
base::Result<std::shared_ptr<SpanExporter>> NewOtlpGrpcExporter(const OtlpOptions& options);

// The serialised ExportTraceServiceRequest of the spans.
std::string EncodeTraceRequest(const Resource& resource, SpanBatch spans);

}  // namespace morvex::telemetry::otel
