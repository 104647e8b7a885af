/*
 * Checks the URL parsers against a table of texts, comparing each parsed component and the
 * reassembled text with what was written. One test runs each row through the entry point it names,
 * so the same host shapes are tried under different grammars. The other follows a single escaped
 * host through decoding and a later port change, to show that the repaired result can still be
 * edited.
 */
#include "base/http/url.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace base::http {
namespace {

using boost::urls::host_type;

// Selects the grammar for a row: a reference may lack a scheme, and the absolute form admits no
// fragment.
enum class Form { kUri, kReference, kAbsolute };

boost::system::result<boost::urls::url> ParseAs(Form form, std::string_view text) {
  if (form == Form::kReference) return ParseUriReference(text);
  if (form == Form::kAbsolute) return ParseAbsoluteUri(text);
  return ParseUri(text);
}

// A host that begins with a dotted quad and goes on is a name made of the
// whole host text; the port, path, query and fragment are what follows it.
// Hosts that are a quad, an IPv6 address or a name, and texts without an
// authority, parse as the library parses them.
TEST(HttpUrl, ReadsHostsThatBeginWithADottedQuadAsNames) {
  struct Case {
    Form form;
    std::string_view text;
    bool ok;
    std::string_view userinfo;
    std::string_view host;  // as written
    host_type type;
    std::string_view port;  // "-" when there is none
    std::string_view path;
    std::string_view query, fragment;  // "-" when there is none
  };
  constexpr Form kUri = Form::kUri, kRef = Form::kReference, kAbs = Form::kAbsolute;
  for (const Case& c : std::initializer_list<Case>{
           // The host goes on past a quad.
           {kUri, "http://127.0.0.1.evil.com/", true, "", "127.0.0.1.evil.com", host_type::name,
            "-", "/", "-", "-"},
           {kUri, "http://1.2.3.4x/", true, "", "1.2.3.4x", host_type::name, "-", "/", "-", "-"},
           {kUri, "http://127.0.0.1.evil.com:80/x", true, "", "127.0.0.1.evil.com", host_type::name,
            "80", "/x", "-", "-"},
           {kUri, "http://10.0.0.1.sslip.io", true, "", "10.0.0.1.sslip.io", host_type::name, "-",
            "", "-", "-"},
           {kUri, "https://u:p@1.2.3.4.x:8/p?q=1#f", true, "u:p", "1.2.3.4.x", host_type::name, "8",
            "/p", "q=1", "f"},
           {kUri, "http://1.2.3.4.x?q", true, "", "1.2.3.4.x", host_type::name, "-", "", "q", "-"},
           {kUri, "http://1.2.3.4.x#f", true, "", "1.2.3.4.x", host_type::name, "-", "", "-", "f"},
           {kUri, "http://1.2.3.4x:/", true, "", "1.2.3.4x", host_type::name, "", "/", "-", "-"},
           {kUri, "http://1.2.3.4.5/", true, "", "1.2.3.4.5", host_type::name, "-", "/", "-", "-"},
           {kUri, "http://1.2.3.4./", true, "", "1.2.3.4.", host_type::name, "-", "/", "-", "-"},
           {kUri, "http://1.2.3.4%41/", true, "", "1.2.3.4%41", host_type::name, "-", "/", "-",
            "-"},
           {kUri, "http://1.2.3.4-a.b/x/1.2.3.4y", true, "", "1.2.3.4-a.b", host_type::name, "-",
            "/x/1.2.3.4y", "-", "-"},
           {kRef, "//1.2.3.4.x/p", true, "", "1.2.3.4.x", host_type::name, "-", "/p", "-", "-"},
           {kRef, "http://127.0.0.1.evil.com:80/x", true, "", "127.0.0.1.evil.com", host_type::name,
            "80", "/x", "-", "-"},
           {kAbs, "http://1.2.3.4.x:80/p?q", true, "", "1.2.3.4.x", host_type::name, "80", "/p",
            "q", "-"},
           // Not URLs once the host is read whole.
           {kUri, "http://u@1.2.3.4x@y/", false},
           {kUri, "http://1.2.3.4x%zz/", false},
           {kAbs, "http://1.2.3.4.x/#f", false},
           {kUri, "//1.2.3.4.x/p", false},
           // A quad that is the whole host.
           {kUri, "http://1.2.3.4/x", true, "", "1.2.3.4", host_type::ipv4, "-", "/x", "-", "-"},
           {kUri, "http://1.2.3.4", true, "", "1.2.3.4", host_type::ipv4, "-", "", "-", "-"},
           {kUri, "http://u@1.2.3.4:8080/x?q#f", true, "u", "1.2.3.4", host_type::ipv4, "8080",
            "/x", "q", "f"},
           {kUri, "http://1.2.3.4?q", true, "", "1.2.3.4", host_type::ipv4, "-", "", "q", "-"},
           {kUri, "http://1.2.3.4#f", true, "", "1.2.3.4", host_type::ipv4, "-", "", "-", "f"},
           {kRef, "//1.2.3.4:1/", true, "", "1.2.3.4", host_type::ipv4, "1", "/", "-", "-"},
           {kAbs, "http://1.2.3.4/?q", true, "", "1.2.3.4", host_type::ipv4, "-", "/", "q", "-"},
           // Other hosts.
           {kUri, "http://[::1]:80/x", true, "", "[::1]", host_type::ipv6, "80", "/x", "-", "-"},
           {kUri, "http://[::ffff:1.2.3.4]/", true, "", "[::ffff:1.2.3.4]", host_type::ipv6, "-",
            "/", "-", "-"},
           {kUri, "http://example.com:8/x", true, "", "example.com", host_type::name, "8", "/x",
            "-", "-"},
           {kUri, "http://1.2.3.4x@y/", true, "1.2.3.4x", "y", host_type::name, "-", "/", "-", "-"},
           {kUri, "http://01.2.3.4/", true, "", "01.2.3.4", host_type::name, "-", "/", "-", "-"},
           {kUri, "file:///1.2.3.4x", true, "", "", host_type::name, "-", "/1.2.3.4x", "-", "-"},
           // No authority.
           {kUri, "mailto:a@1.2.3.4x", true, "", "", host_type::none, "-", "a@1.2.3.4x", "-", "-"},
           {kRef, "/1.2.3.4x/a", true, "", "", host_type::none, "-", "/1.2.3.4x/a", "-", "-"},
           {kRef, "1.2.3.4.x/a?q", true, "", "", host_type::none, "-", "1.2.3.4.x/a", "q", "-"},
           {kRef, "../1.2.3.4", true, "", "", host_type::none, "-", "../1.2.3.4", "-", "-"},
           {kRef, "?q#f", true, "", "", host_type::none, "-", "", "q", "f"},
           {kRef, "", true, "", "", host_type::none, "-", "", "-", "-"},
           {kUri, "1.2.3.4.x/a", false},
       }) {
    SCOPED_TRACE(c.text);
    boost::system::result<boost::urls::url> url = ParseAs(c.form, c.text);
    // A mismatch has to end the test here, since the checks below dereference the result. The
    // message shows the parsed text on an unexpected success and the error on an unexpected
    // failure.
    ASSERT_EQ(url.has_value(), c.ok) << (url ? std::string(url->buffer()) : url.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(url->buffer(), c.text);
    EXPECT_EQ(url->encoded_userinfo(), c.userinfo);
    EXPECT_EQ(url->encoded_host(), c.host);
    EXPECT_EQ(url->host_type(), c.type);
    // The port text alone is empty both for a bare colon and for no port, so has_port() has to be
    // asked first. The query and fragment below are told apart the same way.
    EXPECT_EQ(url->has_port() ? url->port() : "-", c.port);
    EXPECT_EQ(url->encoded_path(), c.path);
    EXPECT_EQ(url->has_query() ? url->encoded_query() : "-", c.query);
    EXPECT_EQ(url->has_fragment() ? url->encoded_fragment() : "-", c.fragment);
  }
}

// The name is decoded like any other; the library's own setters keep
// working on the result.
TEST(HttpUrl, NameReadFromAQuadPrefixIsAnOrdinaryHost) {
  boost::system::result<boost::urls::url> url = ParseUri("http://1.2.3.4%2Dx:80/a");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "1.2.3.4-x");
  EXPECT_EQ(url->encoded_host_and_port(), "1.2.3.4%2Dx:80");
  // Replacing the port moves the text behind the host, so this fails if the offsets kept in the
  // URL do not match the longer name that was set in place of the one-letter host.
  url->set_port("81");
  EXPECT_EQ(url->buffer(), "http://1.2.3.4%2Dx:81/a");
}

}  // namespace
}  // namespace base::http
