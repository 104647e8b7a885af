// Classifying image sources, their display labels, and data URIs.
#include <openssl/evp.h>

#include <cctype>
#include <vector>

#include "base/format/format.h"
#include "base/text/base64.h"
#include "base/text/quote.h"
#include "vela/lib/imageasset/imageasset_internal.h"

namespace vela::imageasset {
namespace internal {
namespace {

// Space, control characters and everything from 0x7F up are refused, so non-ASCII text has to
// arrive percent-encoded.
bool IsUrlByteAllowed(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
         c != '`' && c != '{' && c != '|' && c != '}';
}

// Returns -1 for a character that is not a hex digit, which callers test before combining two
// nibbles.
int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RFC 3986 reference split into its parts.
struct ParsedUrl {
  std::string scheme;  // lower-cased
  bool has_authority = false;
  std::string userinfo;
  bool has_userinfo = false;
  std::string host;  // with ":port" when given
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  bool opaque = false;  // a scheme followed by something other than "/"
};

// Checks every byte first, then cuts the parts off in a fixed order: fragment, scheme, query,
// authority, and the path is what remains. Errors quote the whole input, so callers must not show
// them where userinfo or a query should stay hidden.
base::Result<ParsedUrl> ParseUrl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Two more characters have to follow: in "%4" the index 0 + 2 reaches the size 2 and fails,
      // while "%41" passes.
      if (i + 2 >= text.size() + 0 || HexNibble(text[i + 1]) < 0 || HexNibble(text[i + 2]) < 0) {
        return base::Errorf("parse %s: invalid URL escape", base::Quote(text));
      }
      continue;
    }
    if (!IsUrlByteAllowed(c) && c != '#') {
      return base::Errorf("parse %s: invalid character in URL", base::Quote(text));
    }
  }
  ParsedUrl url;
  std::string_view rest = text;
  // The fragment goes first, so a '?' behind the '#' is not taken for a query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.has_fragment = true;
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> scheme = UriScheme(rest);
  if (scheme) {
    for (char c : *scheme) url.scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    rest.remove_prefix(scheme->size() + 1);
    url.opaque = !rest.empty() && rest[0] != '/';
  }
  // Cutting the query before the authority keeps a '/' or '@' inside it from being read as part of
  // the host.
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    url.has_authority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the userinfo, so "a@b@h" gives userinfo "a@b" and host "h".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url.has_userinfo = true;
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    // host, [v6] host, optional :port with digits only
    std::string_view port;
    // A bracketed host contains colons of its own, so the port is looked for only after ']':
    // "[::1]:80" leaves ":80".
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) {
        return base::Errorf("parse %s: missing ']' in host", base::Quote(text));
      }
      port = authority.substr(close + 1);
    } else {
      size_t colon = authority.find(':');
      // Starts at the first colon and keeps it, so "h:80:90" gives ":80:90" and fails the digit
      // test below. A bare "h:" is accepted.
      if (colon != std::string_view::npos) port = authority.substr(colon);
    }
    if (!port.empty()) {
      if (port[0] != ':') return base::Errorf("parse %s: invalid port", base::Quote(text));
      for (char c : port.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return base::Errorf("parse %s: invalid port", base::Quote(text));
        }
      }
    }
    url.host = std::string(authority);
  }
  url.path = std::string(rest);
  return url;
}

std::string SerializeUrl(const ParsedUrl& url, bool with_secrets) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.has_authority) {
    out += "//";
    if (with_secrets && url.has_userinfo) out += url.userinfo + "@";
    out += url.host;
  }
  out += url.path;
  if (with_secrets && url.has_query) out += "?" + url.query;
  return out;
}

std::string TrimSpace(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string_view> UriScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return text.substr(0, i);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Demands exactly one slash with text on both sides, so "image/png" passes while "image/" and
// "a/b/c" fail. The narrow character set keeps arbitrary input out of labels.
bool SafeMediaTypeLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelMediaTypeBytes) return false;
  int slashes = 0;
  for (char c : label) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/') {
      ++slashes;
    } else if (!std::isalnum(u) && c != '.' && c != '+' && c != '-' && c != '_') {
      return false;
    }
  }
  return slashes == 1 && label.front() != '/' && label.back() != '/';
}

// Builds the label used in error messages, so it must not reveal payloads, userinfo or queries. A
// source with no scheme is treated as a path and shown unchanged.
std::string DisplaySource(std::string_view source) {
  if (source.size() > 4 && HasPrefixFold(source, "data:")) {
    // Looks at a short head only, so a large payload is not scanned. When ',' or ';' is missing,
    // find returns npos and substr keeps the whole head.
    std::string_view head = source.substr(5, std::min<size_t>(source.size() - 5, 129));
    head = head.substr(0, head.find(','));
    head = head.substr(0, head.find(';'));
    std::string media = TrimSpace(head);
    return SafeMediaTypeLabel(media) ? "data:" + media : "data URI";
  }
  if (source.size() > 1 && source.substr(0, 2) == "//") return "<network-path reference>";
  if (int64_t(source.size()) > kMaxSourceLocatorBytes) return "<oversized source locator>";
  std::optional<std::string_view> scheme = UriScheme(source);
  if (!scheme) return std::string(source);
  base::Result<ParsedUrl> url = ParseUrl(source);
  if (!url.ok()) return "<malformed URI>";
  // What follows an opaque scheme has no known structure, so none of it is shown.
  if (url->opaque) return url->scheme + ":<redacted>";
  return SerializeUrl(*url, false);
}

// Hashes in grains so that cancellation is noticed between them, and returns the SHA-256 as 64
// lower-case hex digits. Source keys built from it have a fixed length however long the source is.
base::Result<std::string> HashSource(const base::Context& ctx, std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  // The at == 0 clause makes the body run once for empty text as well, which still checks the
  // context and yields the hash of nothing.
  for (size_t at = 0; at < text.size() || at == 0; at += kGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    std::string_view piece = text.substr(std::min(at, text.size()), kGrainBytes);
    EVP_DigestUpdate(md.get(), piece.data(), piece.size());
    if (at + kGrainBytes >= text.size()) break;
  }
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_DigestFinal_ex(md.get(), digest, &size);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// The message comes from the caller and the original goes along as the wrapped error.
// ClassifySource uses this for ParseUrl failures, whose own text repeats the full URL.
base::Error SanitizeError(std::string message, base::Error original) {
  return base::Error::Wrap(std::move(message), {std::move(original)});
}

// Reads until the reader reports its end, never storing more than limit bytes. A reader may
// deliver bytes together with an error or the end, so the count is handled first.
base::Result<std::string> ReadBounded(const base::Context& ctx, const Reader& reader, int64_t limit,
                                      std::string_view name) {
  std::string out;
  std::vector<char> chunk(kGrainBytes);
  int empty_reads = 0;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    ReadResult read = reader(chunk.data(), chunk.size());
    // Neither data, error nor end means no progress. Only an unbroken run of such reads is fatal,
    // since any data resets the counter.
    if (read.count == 0 && !read.err && !read.end) {
      if (++empty_reads >= kMaxEmptyReads) {
        return base::Error::New("multiple Read calls return no data or error");
      }
      continue;
    }
    if (read.count > 0) {
      empty_reads = 0;
      int64_t total = SaturatedAdd(int64_t(out.size()), int64_t(read.count));
      // Tested before the append: with a limit of 10 and 8 bytes stored, a read of 3 is reported
      // as 11 and not added.
      if (total > limit) return MakeLimitError(std::string(name), total, limit);
      out.append(chunk.data(), read.count);
    }
    if (read.err) return read.err;
    if (read.end) return out;
    if (base::Error err = ctx.Err()) return err;
  }
}

// Decodes lazily, one output buffer per call. The payload is a view, so its text must outlive the
// reader. A '+' is passed through as it is.
Reader PercentDecodeReader(std::string_view payload) {
  // Shared so that the position survives between calls and copies of the reader continue from the
  // same place.
  auto offset = std::make_shared<size_t>(0);
  return [payload, offset](char* out, size_t capacity) -> ReadResult {
    size_t& at = *offset;
    size_t n = 0;
    while (n < capacity && at < payload.size()) {
      char c = payload[at];
      if (c != '%') {
        out[n++] = c;
        ++at;
        continue;
      }
      // Bytes decoded earlier in this call are returned along with the error.
      if (payload.size() - at < 3) return {n, false, base::Error::New("incomplete percent escape")};
      int hi = HexNibble(payload[at + 1]), lo = HexNibble(payload[at + 2]);
      if (hi < 0 || lo < 0) return {n, false, base::Error::New("invalid percent escape")};
      // "%41" gives nibbles 4 and 1, hence the byte 0x41. An escape yields one byte and is
      // consumed whole, so it is never split between two calls.
      out[n++] = char(hi << 4 | lo);
      at += 3;
    }
    // The end is reported with the last bytes, and at once for an empty payload.
    return {n, at >= payload.size(), base::Error()};
  };
}

}  // namespace internal

using namespace internal;  // NOLINT: the package's own helpers

// Sorts a source into data URI, HTTP URL or file and builds its key. The "data:", "http:" and
// "file:" prefixes keep keys of different kinds from colliding in the maps and the cache. The
// order of the tests matters: data URIs come before the locator length limit because they carry
// their content inline.
base::Result<SourceSpec> Resolver::ClassifySource(const base::Context& ctx,
                                                  std::string_view source) const {
  if (source.empty()) return base::Error::New("empty source");
  const Limits& limits = options_.limits;
  if (source.size() > 4 && HasPrefixFold(source, "data:")) {
    std::string_view rest = source.substr(5);
    // Searches one byte past the metadata limit, so metadata of exactly the limit still finds its
    // comma. If none is found, the total length decides between a missing comma and oversized
    // metadata.
    size_t comma = rest.substr(0, std::min(rest.size(), kMaxDataURIMetadataBytes + 1)).find(',');
    if (comma == std::string_view::npos) {
      if (rest.size() <= kMaxDataURIMetadataBytes) {
        return base::Error::New("data URI has no comma separator");
      }
      return MakeLimitError("data URI metadata bytes", int64_t(kMaxDataURIMetadataBytes) + 1,
                            int64_t(kMaxDataURIMetadataBytes));
    }
    int64_t payload = int64_t(rest.size() - comma - 1);
    // Measured on the payload as written, before any decoding, and ahead of the hash so that an
    // oversized URI is not hashed.
    if (payload > limits.max_fetched_bytes) {
      return MakeLimitError("fetched bytes", payload, limits.max_fetched_bytes);
    }
    std::string hash = TRY(HashSource(ctx, source));
    return SourceSpec{
        SourceKind::kData, std::string(source), DisplaySource(source), "data:" + hash, "", ""};
  }
  if (int64_t(source.size()) > kMaxSourceLocatorBytes) {
    return MakeLimitError("source locator bytes", int64_t(source.size()), kMaxSourceLocatorBytes);
  }
  if (source.substr(0, 2) == "//") {
    return base::Error::New(
        "network-path references beginning with // are unsupported; use an explicit http:// or "
        "https:// URL");
  }
  if (HasPrefixFold(source, "http://") || HasPrefixFold(source, "https://")) {
    base::Result<ParsedUrl> url = ParseUrl(source);
    if (!url.ok()) return SanitizeError("invalid HTTP URL", url.error());
    std::string host = url->host;
    size_t at = host.rfind(':');
    // Removes the port only for this emptiness test: ":80" becomes empty and is refused. Bracketed
    // hosts keep their colons.
    if (at != std::string::npos && host.find(']') == std::string::npos) host.resize(at);
    if (host.empty() || host == "[]") return base::Error::New("HTTP URL has no host");
    url->has_fragment = false;
    std::string canonical = SerializeUrl(*url, true);
    std::string hash = TRY(HashSource(ctx, canonical));
    return SourceSpec{
        SourceKind::kHTTP, std::string(source), DisplaySource(canonical), "http:" + hash, "",
        canonical};
  }
  // Any other scheme is an error and is not tried as a file, so a file named "a:b.png" has to be
  // written "./a:b.png".
  if (std::optional<std::string_view> scheme = UriScheme(source)) {
    base::Result<ParsedUrl> url = ParseUrl(source);
    if (!url.ok()) return SanitizeError("invalid " + std::string(*scheme) + " URI", url.error());
    return base::Errorf("unsupported URI scheme %s", base::Quote(*scheme));
  }
  std::string joined(source);
  // Only relative paths are joined: "a.png" with base directory "/srv" becomes "/srv/a.png".
  if (source[0] != '/' && !options_.base_dir.empty()) joined = options_.base_dir + "/" + joined;
  std::string path = TRY(localfile::AbsolutePath(joined));
  // The key comes from the file policy and the absolute path, so different spellings that resolve
  // to the same path can share a result.
  std::string key = TRY(options_.local_files.CacheKey(path));
  return SourceSpec{
      SourceKind::kFile, std::string(source), std::string(source), "file:" + key, path, ""};
}

// Decodes in two stages, percent escapes first and then base64 if marked, with a size check at
// each stage. It relies on spec.raw starting with the five characters of "data:", which
// ClassifySource has checked.
base::Result<LoadedSource> Resolver::LoadData(const base::Context& ctx,
                                              const SourceSpec& spec) const {
  const Limits& limits = options_.limits;
  std::string_view rest = std::string_view(spec.raw).substr(5);
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return base::Error::New("data URI has no comma separator");
  std::string_view metadata = rest.substr(0, comma), payload = rest.substr(comma + 1);
  if (int64_t(payload.size()) > limits.max_fetched_bytes) {
    return MakeLimitError("fetched bytes", int64_t(payload.size()), limits.max_fetched_bytes);
  }
  // The media type, then parameters; "base64" only once and last.
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t semi = metadata.find(';', at);
    // Without a further ';' the npos count takes the rest. "image/png;base64" gives two parts, and
    // empty metadata gives one empty part, so parts[0] exists.
    parts.push_back(metadata.substr(at, semi == std::string_view::npos ? semi : semi - at));
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  std::string mime = TrimSpace(parts[0]);
  bool base64 = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string part = TrimSpace(parts[i]);
    // The length test turns the prefix comparison into a case-insensitive equality.
    if (part.size() == 6 && HasPrefixFold(part, "base64")) {
      if (base64 || i + 1 != parts.size()) {
        return base::Error::New("data URI base64 marker must occur once and last");
      }
      base64 = true;
    }
  }
  // Base64 text is larger than what it decodes to, so only the fetch limit applies to it here.
  // Without base64 the unescaped bytes are the final data, and the smaller limit applies at once.
  int64_t escape_limit = base64 ? limits.max_fetched_bytes
                                : std::min(limits.max_fetched_bytes, limits.max_decompressed_bytes);
  base::Result<std::string> unescaped = ReadBounded(ctx, PercentDecodeReader(payload), escape_limit,
                                                    "data URI decoded payload bytes");
  if (!unescaped.ok()) return base::Errorf("decode data URI escapes: %w", unescaped.error());
  std::string data = *std::move(unescaped);
  if (base64) {
    std::string text;
    text.reserve(data.size());
    for (size_t at = 0; at < data.size(); ++at) {
      if (at % kGrainBytes == 0) {
        if (base::Error err = ctx.Err()) return err;
      }
      // Line breaks are dropped before the length is tested, as they would upset the multiple-of-4
      // rule.
      if (data[at] != '\r' && data[at] != '\n') text.push_back(data[at]);
    }
    // Text whose length is not a multiple of 4 is read without padding:
    // a pad character in it is an error, and it decodes as if padded.
    if (text.size() % 4 != 0) {
      if (size_t pad = text.find('='); pad != std::string::npos) {
        return base::Errorf("decode data URI base64: %w",
                            base::Errorf("%w at input byte %d", base::ErrInvalidBase64, pad));
      }
      // Six characters leave a remainder of 2 and receive two '=' signs.
      text.append(4 - text.size() % 4, '=');
    }
    base::Result<std::string> decoded = base::DecodeBase64(text);
    if (!decoded.ok()) return base::Errorf("decode data URI base64: %w", decoded.error());
    int64_t limit = std::min(limits.max_decompressed_bytes, limits.max_fetched_bytes);
    if (int64_t(decoded->size()) > limit) {
      return base::Errorf("decode data URI base64: %w",
                          MakeLimitError("decompressed bytes", int64_t(decoded->size()), limit));
    }
    data = *std::move(decoded);
  }
  if (int64_t(data.size()) > limits.max_decompressed_bytes) {
    return MakeLimitError("decompressed bytes", int64_t(data.size()),
                          limits.max_decompressed_bytes);
  }
  int64_t decoded_size = int64_t(data.size());
  // Fetched bytes count the payload as written, escapes and base64 included, while the last field
  // is the decoded size. That size was taken before data is moved from.
  return LoadedSource{std::move(data), mime, int64_t(payload.size()), decoded_size};
}

}  // namespace vela::imageasset
