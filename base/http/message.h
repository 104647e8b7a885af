#pragma once
// HTTP/1.1 messages of our own: header lists, requests and responses, as the
// server, the router and the client hand them around. No Beast type reaches
// this header.
//
//   base::http::Response Hello(const base::http::Request& request) {
//     if (request.method != "GET") return base::http::Response::Text(405, "GET only\n");
//     std::string name = request.PathValue("name");
//     return base::http::Response::Json(200, R"({"hello":")" + name + R"("})");
//   }
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"

namespace base::http {

// Header fields in the order they came or were added; names compare without
// regard to case, as HTTP wants. Repeated names are kept as separate fields.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or nullopt.
  std::optional<std::string_view> Get(std::string_view name) const;
  // The first value of `name`, or "" when absent.
  std::string_view Value(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;

  // Replaces every field of `name` with one.
  void Set(std::string_view name, std::string_view value);
  // Appends a field, keeping those of the same name.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  size_t Size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// A request as the server received it (or as the client sends it).
struct Request {
  std::string method = "GET";  // as sent: "GET", "POST", ...
  std::string target = "/";    // as sent: path and query, percent-encoded
  Headers headers;
  std::string body;
  int version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1

  // Filled by the server.
  std::string remote_address;  // "127.0.0.1:53112"
  std::string local_address;   // the listener's "host:port"
  // Cancelled when the client goes away before the answer is sent, when the
  // answer has been sent, or when the server shuts down.
  Context context;

  // Filled by the router.
  // The path being routed, still percent-encoded: the target's path, less
  // any prefix a StripPrefix took off. Empty until a router or StripPrefix
  // sets it.
  std::string path;
  std::map<std::string, std::string, std::less<>> path_values;  // {name} segments, decoded
  std::string pattern;                                          // the route's pattern

  // The raw (still encoded) path of the target, without the query.
  std::string_view RawPath() const;
  // The raw query after '?', without it; "" when there is none.
  std::string_view RawQuery() const;
  // The decoded first value of query parameter `name`, or nullopt.
  std::optional<std::string> Query(std::string_view name) const;
  // The value of path parameter `{name}`, or "" when the route has none.
  std::string PathValue(std::string_view name) const;
  // The Host header, or "" when absent.
  std::string_view Host() const { return headers.Value("Host"); }
  // Whether the request asks for a WebSocket (Upgrade: websocket).
  bool IsWebSocketUpgrade() const;
};

// An answer with its whole body.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Close the connection after this answer even if the client keeps it alive.
  bool close = false;

  // A body with Content-Type "text/plain; charset=utf-8".
  static Response Text(int status, std::string body);
  // A body with Content-Type "application/json".
  static Response Json(int status, std::string body);
  // The status's reason phrase followed by a line feed, as text.
  static Response Status(int status);
};

// The reason phrase of a status ("Not Found"), or "" for one we do not know.
std::string_view StatusText(int status);

// Percent-decoding of a path or query part. With `plus_is_space` (query
// parts), '+' decodes to a blank. A malformed escape fails with
// ErrMalformedEscape.
inline const Error& ErrMalformedEscape = Error::Sentinel("malformed percent escape");
Result<std::string> PercentDecode(std::string_view text, bool plus_is_space = false);
// Percent-encoding of a path segment or query value: everything except
// unreserved characters (A-Z a-z 0-9 - . _ ~) is escaped.
std::string PercentEncode(std::string_view text);

// The decoded parameters of a query text ("a=1&b=x+y"), in order. Pairs
// whose escapes are malformed are skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace base::http
