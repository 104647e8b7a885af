#pragma once
// The provider clients' names for the outbound HTTPS layer of base/http
// (outbound.h): a JSON POST with its whole reply and a POST whose reply is a
// stream of server-sent events.
//
//   vantic::shaper::PostRequest post{.url = url, .headers = {{"Authorization", "Bearer " + key}},
//                                    .body = body};
//   std::string reply = TRY(vantic::shaper::PostJson(ctx, post, {}));
#include "base/http/outbound.h"

namespace vantic::shaper {

// ErrHttpStatus: the provider answered with an HTTP status other than 2xx;
// the error carries an ApiError payload (base::As<ApiError>). ErrTransport:
// the call failed below HTTP (connection, TLS, time-out, size limit).
using base::http::ErrHttpStatus;
using base::http::ErrTransport;

using ApiError = base::http::StatusError;
using TransportOptions = base::http::OutboundOptions;
using PostRequest = base::http::OutboundRequest;
using base::http::EventStreamReader;
using base::http::kDefaultMaxReplyBytes;
using base::http::kMaxErrorBodyBytes;
using base::http::PostEventStream;
using base::http::PostJson;

}  // namespace vantic::shaper
