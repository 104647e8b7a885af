// URL reading for links and icons: one parser (Boost.URL) for every place
// the compiler asks whether a text is a URL and what its parts are.
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "vela/velacompiler/compiler_internal.h"

namespace vela::velacompiler::internal {

base::Result<v2irizoz::URL> ParseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return base::Error::New(parsed.error().message());
  const boost::urls::url_view& u = *parsed;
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
  auto parsed = boost::urls::parse_absolute_uri(text);
  return parsed && parsed->has_authority() && !parsed->encoded_host().empty();
}

}  // namespace vela::velacompiler::internal
