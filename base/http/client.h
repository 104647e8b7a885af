#pragma once
// A plain HTTP/1.1 client for loopback peers and tests (http:// only; the
// system's outbound HTTPS goes through libcurl). Keeps one connection alive
// between requests to the same host and port.
//
//   base::http::Client client;
//   base::http::Response reply = TRY(client.Get(ctx, server.Url() + "/hello/ann"));
//   reply = TRY(client.Do(ctx, "POST", url, headers, R"({"a":1})"));
//
// One request at a time per client; calls from several threads take turns.
// A kept connection the server has closed is left for a fresh one before
// the request goes out; a request whose kept connection fails after it went
// out is sent once more on a fresh one only when its method is safe (GET,
// HEAD, OPTIONS, TRACE), since the server may have acted on it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/http/message.h"

namespace base::http {

// The request could not be made or its answer not read; the text says why.
inline const Error& ErrRequest = Error::Sentinel("http request failed");

// Answers larger than this fail rather than fill memory.
inline constexpr size_t kDefaultMaxResponseBytes = 64 << 20;

struct ClientOptions {
  // Limit on one whole request: connect, write and read.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  size_t max_response_bytes = kDefaultMaxResponseBytes;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `method` to "http://host[:port]/target" and reads the whole answer.
  // Host, Content-Length and (with a body) a default Content-Type are added
  // unless given.
  Result<Response> Do(const Context& ctx, std::string_view method, std::string_view url,
                      const Headers& headers = {}, std::string body = "");
  Result<Response> Get(const Context& ctx, std::string_view url, const Headers& headers = {});
  Result<Response> Post(const Context& ctx, std::string_view url, std::string body,
                        std::string_view content_type = "application/json");

  // Drops the kept connection.
  void CloseIdle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::http
