#pragma once
// URL parsing through Boost.URL, with a host that begins with a dotted quad
// read as RFC 3986 reads it. The library stops such a host at the quad:
// "http://10.0.0.1.sslip.io/" comes back as host 10.0.0.1 with the path
// ".sslip.io/". These functions give the host as the registered name
// "10.0.0.1.sslip.io" and its port, path, query and fragment as what
// follows it; every other text parses as the library parses it. Call them
// instead of boost::urls::parse_uri and its siblings.
//
//   boost::system::result<boost::urls::url> url = base::http::ParseUri(text);
//   if (url && url->host_type() == boost::urls::host_type::name) Lookup(url->host());
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>
#include <string_view>

namespace base::http {

// An absolute URI with an optional fragment ("https://example.com/a#b").
boost::system::result<boost::urls::url> ParseUri(std::string_view text);
// An absolute URI or a relative reference ("//example.com/a", "../a", "?q").
boost::system::result<boost::urls::url> ParseUriReference(std::string_view text);
// An absolute URI without a fragment.
boost::system::result<boost::urls::url> ParseAbsoluteUri(std::string_view text);

}  // namespace base::http
