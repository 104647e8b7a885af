#include "base/http/client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format/format.h"
#include "base/http/internal/beast.h"
#include "base/text/quote.h"

namespace base::http {

using namespace internal;

namespace {

// The answer's header block is bounded apart from its body.
constexpr size_t kMaxResponseHeaderBytes = 1 << 20;
// Interim answers (1xx) read past before an answer; a peer that sends more
// fails the request instead of holding it until the time-out.
constexpr int kMaxInterimAnswers = 16;

size_t HeaderLimit(const ClientOptions& options) {
  return std::min(options.max_response_bytes, kMaxResponseHeaderBytes);
}

// The read buffer of a connection (see kParserReadBytes): an answer whose line never ends fails
// instead of filling memory until the time-out.
std::shared_ptr<beast::flat_buffer> NewReadBuffer(const ClientOptions& options) {
  return std::make_shared<beast::flat_buffer>(HeaderLimit(options) + kParserReadBytes);
}

struct HttpUrl {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string authority;  // for the Host header
};

Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return Errorf("%w: %s: only http:// URLs are supported", ErrRequest, Quote(url));
  }
  url.remove_prefix(kScheme.size());
  size_t slash = url.find_first_of("/?");
  HttpUrl parsed;
  parsed.authority = std::string(url.substr(0, slash));
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (parsed.target.front() == '?') parsed.target = "/" + parsed.target;
  std::string_view authority = parsed.authority;
  size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parsed.host = std::string(authority.substr(0, colon));
    parsed.port = std::string(authority.substr(colon + 1));
  } else {
    parsed.host = std::string(authority);
    parsed.port = "80";
  }
  if (parsed.host.size() > 1 && parsed.host.front() == '[' && parsed.host.back() == ']') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  if (parsed.host.empty()) return Errorf("%w: %s: no host", ErrRequest, Quote(url));
  return parsed;
}

// Whether a request may go out again when its answer is lost: the peer may
// have taken it and acted before it went away, so only a method that asks
// for nothing to change is sent twice (RFC 9110, section 9.2.1).
bool SafeToResend(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// Whether a kept connection, idle between requests, may carry the next one:
// not when the peer has closed it or sent what no request asked for, on the
// socket or already read into `buffer` past the last answer (the next
// request would take those bytes for its answer).
bool StillOpen(beast::tcp_stream& stream, const beast::flat_buffer& buffer) {
  if (buffer.size() > 0) return false;
  char byte;
  ssize_t peeked = ::recv(stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

using Parser = bhttp::response_parser<bhttp::string_body>;

// The parser of the answer being read; replaced after an interim answer.
struct Reply {
  std::unique_ptr<Parser> parser;
};

// Reads the answer into `reply`, past the interim ones: a peer may send
// them unasked (RFC 9110, section 15.2), and the answer after them would
// else be left on the connection for the next request to take.
void ReadAnswer(std::shared_ptr<beast::tcp_stream> stream,
                std::shared_ptr<beast::flat_buffer> buffer, std::shared_ptr<Reply> reply,
                std::function<std::unique_ptr<Parser>()> make_parser,
                std::shared_ptr<Completion> completion, int interim) {
  Parser& parser = *reply->parser;
  bhttp::async_read(
      *stream, *buffer, parser,
      [stream, buffer, reply, make_parser, completion, interim](beast::error_code ec, size_t) {
        if (ec) return completion->Finish(Errorf("%w: read: %s", ErrRequest, ec.message()));
        unsigned status = reply->parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101) return completion->Finish(Error());
        if (interim >= kMaxInterimAnswers) {
          return completion->Finish(
              Errorf("%w: more than %d interim answers", ErrRequest, kMaxInterimAnswers));
        }
        reply->parser = make_parser();
        ReadAnswer(stream, buffer, reply, make_parser, completion, interim + 1);
      });
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::mutex mu;  // one request at a time; held across the request's I/O waits
  std::shared_ptr<beast::tcp_stream> stream;   // guarded by mu; null when none is kept
  std::string connected_to;                    // guarded by mu: "host:port" of stream
  std::shared_ptr<beast::flat_buffer> buffer;  // guarded by mu; made with stream

  // One exchange on `stream` (connecting first when `connect`).
  Result<Response> Exchange(const Context& ctx, const HttpUrl& url,
                            std::shared_ptr<bhttp::request<bhttp::string_body>> request,
                            bool connect);
};

Result<Response> Client::Impl::Exchange(const Context& ctx, const HttpUrl& url,
                                        std::shared_ptr<bhttp::request<bhttp::string_body>> request,
                                        bool connect) {
  auto completion = std::make_shared<Completion>();
  auto make_parser = [options = options, head = request->method() == bhttp::verb::head] {
    auto parser = std::make_unique<Parser>();
    parser->body_limit(options.max_response_bytes);
    if (head) parser->skip(true);  // a length but no body
    parser->header_limit(static_cast<uint32_t>(HeaderLimit(options)));
    return parser;
  };
  auto reply = std::make_shared<Reply>(Reply{make_parser()});
  auto target_stream = stream;
  auto buffer_held = buffer;
  auto timeout = options.timeout;
  auto resolver = std::make_shared<tcp::resolver>(target_stream->get_executor());

  auto write_and_read = [target_stream, request, reply, make_parser, completion, buffer_held,
                         timeout] {
    target_stream->expires_after(timeout);
    bhttp::async_write(
        *target_stream, *request,
        [target_stream, request, reply, make_parser, completion, buffer_held](beast::error_code ec,
                                                                              size_t) {
          if (ec) {
            return completion->Finish(Errorf("%w: write: %s", ErrRequest, ec.message()));
          }
          ReadAnswer(target_stream, buffer_held, reply, make_parser, completion, 0);
        });
  };

  net::post(target_stream->get_executor(), [=] {
    if (!connect) return write_and_read();
    resolver->async_resolve(
        url.host, url.port, [=](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) {
            return completion->Finish(
                Errorf("%w: resolve %s: %s", ErrRequest, url.host, ec.message()));
          }
          target_stream->expires_after(timeout);
          target_stream->async_connect(results, [=](beast::error_code ec, const tcp::endpoint&) {
            if (ec) {
              return completion->Finish(
                  Errorf("%w: connect %s: %s", ErrRequest, url.authority, ec.message()));
            }
            write_and_read();
          });
        });
  });

  Error err = AwaitCompletion(
      ctx, kNoDeadline, completion,
      [target_stream, resolver] {
        net::post(target_stream->get_executor(), [target_stream, resolver] {
          resolver->cancel();
          target_stream->close();
        });
      },
      Error());
  if (err) return err;

  auto& message = reply->parser->get();
  Response response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) response.headers.Add(field.name_string(), field.value());
  response.body = std::move(message.body());
  response.close = !message.keep_alive();
  return response;
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}

Client::~Client() { CloseIdle(); }

void Client::CloseIdle() {
  std::lock_guard lock(impl_->mu);
  if (impl_->stream) {
    auto stream = std::move(impl_->stream);
    net::post(stream->get_executor(), [stream] { stream->close(); });
  }
  impl_->connected_to.clear();
}

Result<Response> Client::Do(const Context& ctx, std::string_view method, std::string_view url,
                            const Headers& headers, std::string body) {
  HttpUrl target = TRY(ParseHttpUrl(url));
  auto request = std::make_shared<bhttp::request<bhttp::string_body>>();
  request->method_string(std::string(method));
  request->target(target.target);
  request->version(11);
  for (const auto& [name, value] : headers.Fields()) request->insert(name, value);
  if (!headers.Has("Host")) request->set(bhttp::field::host, target.authority);
  if (!body.empty() && !headers.Has("Content-Type")) {
    request->set(bhttp::field::content_type, "application/octet-stream");
  }
  request->body() = std::move(body);
  request->prepare_payload();
  request->keep_alive(true);

  std::lock_guard lock(impl_->mu);
  std::string key = target.host + ":" + target.port;
  // No operation of the kept stream runs between requests, so its socket
  // may be looked at from here.
  bool reused =
      impl_->stream && impl_->connected_to == key && StillOpen(*impl_->stream, *impl_->buffer);
  for (int attempt = 0;; ++attempt) {
    if (!reused) {
      if (impl_->stream) {
        auto old = std::move(impl_->stream);
        net::post(old->get_executor(), [old] { old->close(); });
      }
      impl_->stream = std::make_shared<beast::tcp_stream>(net::make_strand(ClientIo()));
      impl_->buffer = NewReadBuffer(impl_->options);
      impl_->connected_to = key;
    }
    Result<Response> response = impl_->Exchange(ctx, target, request, !reused);
    if (response.ok()) {
      if (response->close) {
        auto old = std::move(impl_->stream);
        net::post(old->get_executor(), [old] { old->close(); });
        impl_->connected_to.clear();
      }
      return response;
    }
    // A kept connection the server closed just as the request went out
    // fails at once; one fresh attempt is made then for a request that may
    // be sent twice, and never after a context error.
    bool retry = reused && attempt == 0 && !ctx.Err() && SafeToResend(method);
    reused = false;
    if (!retry) {
      auto old = std::move(impl_->stream);
      if (old) net::post(old->get_executor(), [old] { old->close(); });
      impl_->connected_to.clear();
      return response.error();
    }
  }
}

Result<Response> Client::Get(const Context& ctx, std::string_view url, const Headers& headers) {
  return Do(ctx, "GET", url, headers);
}

Result<Response> Client::Post(const Context& ctx, std::string_view url, std::string body,
                              std::string_view content_type) {
  Headers headers;
  headers.Set("Content-Type", content_type);
  return Do(ctx, "POST", url, headers, std::move(body));
}

}  // namespace base::http
