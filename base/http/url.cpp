#include "base/http/url.h"

#include <algorithm>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <string>

namespace base::http {
namespace url_detail {

// Parses `text` with `parse` (one of the library's parse functions). When
// the library took a dotted quad as the host while the host text goes on
// past it ("1.2.3.4x", "127.0.0.1.evil.com:80"), the same text is parsed
// again with a one-letter name in the host's place, so that the library
// reads the port, path, query and fragment after it as it does after any
// name, and the whole host text is then set as the host name.
template <typename Parser>
boost::system::result<boost::urls::url> Parse(std::string_view text, Parser parse) {
  boost::system::result<boost::urls::url_view> parsed = parse(text);
  if (!parsed) return parsed.error();
  if (parsed->host_type() != boost::urls::host_type::ipv4) return boost::urls::url(*parsed);
  // The quad is a view into `text`.
  std::string_view quad = parsed->encoded_host();
  size_t host_start = static_cast<size_t>(quad.data() - text.data());
  size_t quad_end = host_start + quad.size();
  // A port, the path, the query or the fragment right after the quad: the
  // quad is the whole host.
  if (quad_end == text.size() ||
      std::string_view(":/?#").find(text[quad_end]) != std::string_view::npos) {
    return boost::urls::url(*parsed);
  }
  // The host text ends where a port, the path, the query or the fragment
  // begins. A second "@" in the authority (a host holds none) leaves no
  // reading of it.
  size_t host_end = std::min(text.find_first_of(":/?#", quad_end), text.size());
  std::string_view host = text.substr(host_start, host_end - host_start);
  if (host.find('@') != std::string_view::npos) {
    return boost::system::error_code(boost::urls::grammar::error::invalid);
  }
  std::string stand_in(text.substr(0, host_start));
  stand_in += 'h';
  stand_in += text.substr(host_end);
  boost::system::result<boost::urls::url_view> rest = parse(stand_in);
  if (!rest) return rest.error();
  // The host text came through the library as path characters other than
  // ":" and "@" (unreserved, sub-delims and checked escapes), which a name
  // holds as written: the result's text is `text`.
  boost::urls::url out(*rest);
  out.set_encoded_host_name(host);
  return out;
}

}  // namespace url_detail

boost::system::result<boost::urls::url> ParseUri(std::string_view text) {
  return url_detail::Parse(text, [](std::string_view s) { return boost::urls::parse_uri(s); });
}

boost::system::result<boost::urls::url> ParseUriReference(std::string_view text) {
  return url_detail::Parse(text,
                           [](std::string_view s) { return boost::urls::parse_uri_reference(s); });
}

boost::system::result<boost::urls::url> ParseAbsoluteUri(std::string_view text) {
  return url_detail::Parse(text,
                           [](std::string_view s) { return boost::urls::parse_absolute_uri(s); });
}

}  // namespace base::http
