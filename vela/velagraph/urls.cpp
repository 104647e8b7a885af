// URL reading for links and icons: one parser (Boost.URL, through
// base/http/url.h) for every place the compiler asks whether a text is a
// URL and what its parts are.
#include "vela/velagraph/urls.h"

#include <boost/url/parse.hpp>
#include <cctype>

#include "base/http/url.h"

namespace vela::velagraph {

base::Result<v2irizoz::URL> ParseURL(std::string_view text) {
  boost::system::result<boost::urls::url> parsed = base::http::ParseUriReference(text);
  if (!parsed) return base::Error::New(parsed.error().message());
  const boost::urls::url& u = *parsed;
  v2irizoz::URL out;
  out.scheme = std::string(u.scheme());
  if (u.has_userinfo()) {
    v2irizoz::URLUserInfo user;
    user.username = std::string(u.user());
    user.password_set = u.has_password();
    user.password = std::string(u.password());
    out.user = std::move(user);
  }
  out.host = std::string(u.encoded_host_and_port());
  out.path = std::string(u.path());
  if (out.path != u.encoded_path()) out.raw_path = std::string(u.encoded_path());
  // A scheme followed by a path that does not start with "/" and no
  // authority ("mailto:a@b") is opaque.
  if (u.has_scheme() && !u.has_authority() && !out.path.empty() && out.path.front() != '/') {
    out.opaque = std::string(u.encoded_path());
    out.path.clear();
    out.raw_path.clear();
  }
  out.force_query = u.has_query() && u.encoded_query().empty();
  out.raw_query = std::string(u.encoded_query());
  out.fragment = std::string(u.fragment());
  if (out.fragment != u.encoded_fragment()) out.raw_fragment = std::string(u.encoded_fragment());
  return out;
}

bool IsAbsoluteURLWithHost(std::string_view text) {
  boost::system::result<boost::urls::url> parsed = base::http::ParseAbsoluteUri(text);
  return parsed && parsed->has_authority() && !parsed->encoded_host().empty();
}

namespace urls_detail {

// The path in canonical escaping: letters, digits, "-._~" and "$&+,/:;=@"
// stay, every other byte is written %XX.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = std::isalnum(c) || std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) !=
                                       std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace urls_detail

std::optional<v2irizoz::URL> ParseRequestURI(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The query starts at the first "?"; a "#" is an ordinary character.
  size_t query_at = text.find('?');
  std::string_view before_query = text.substr(0, query_at);
  std::string_view query = query_at == std::string_view::npos ? "" : text.substr(query_at + 1);
  std::string escaped;
  for (char c : before_query) escaped += c == '#' ? std::string("%23") : std::string(1, c);
  bool origin_form = text.front() == '/';
  boost::system::result<boost::urls::url> parsed =
      origin_form ? boost::system::result<boost::urls::url>(boost::urls::parse_origin_form(escaped))
                  : base::http::ParseAbsoluteUri(escaped);
  if (!parsed) return std::nullopt;
  const boost::urls::url& u = *parsed;
  // The path is the end of what comes before the query; nothing before it
  // holds a "#" (the authority would not parse), so its start is the same
  // in the text as written.
  size_t path_start = escaped.size() - u.encoded_path().size();
  if (before_query.substr(0, path_start).find('#') != std::string_view::npos) return std::nullopt;
  v2irizoz::URL out;
  out.scheme = std::string(u.scheme());
  out.host = std::string(u.encoded_host_and_port());
  out.path = std::string(u.path());
  std::string written(before_query.substr(path_start));
  if (urls_detail::EscapePath(out.path) != written) out.raw_path = written;
  out.force_query = query_at != std::string_view::npos && query.empty();
  out.raw_query = std::string(query);
  return out;
}

}  // namespace vela::velagraph
