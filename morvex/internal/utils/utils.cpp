/*
 * Turns random bytes and MD5 digests into hex, cuts and dedents text, and reads settings and
 * interface addresses from the system. RandId and RandSecret share one loop that fills a buffer
 * from the kernel, but they report a failure differently: the first returns a fixed word, the
 * second an error. Hash shares their hex writer. None of the functions keeps state between calls;
 * the one object set up at start-up configures OpenSSL before Hash can use it.
 */
#include "morvex/internal/utils/utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace morvex::utils {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Machines hash schemas with OpenSSL from their servers' threads, which may
// still run when the process ends; OpenSSL's own exit handler would free its
// tables under them. Initialised before main, ahead of any other use, so the
// handler is never registered.
const bool kOpensslWithoutExitCleanup = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Appends two digits per byte, high half first, so 0xaf becomes "af". It adds to `out` without
// clearing it.
void AppendHex(std::string& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0xf];
  }
}

// Fills `buffer` from the kernel's secure source; false when it fails.
bool FillRandom(unsigned char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    // The kernel may deliver fewer bytes than asked for, so each call continues where the last one
    // stopped.
    ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything; this is no failure, so it is
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::string RandId(int length) {
  if (length <= 0) length = kRandIdDefaultLength;
  // Rounds up: 5 gives 3 bytes and so 6 digits, 4 gives 2 bytes and 4 digits.
  size_t byte_count = static_cast<size_t>(length + 1) / 2;
  std::vector<unsigned char> bytes(byte_count);
  if (!FillRandom(bytes.data(), bytes.size())) return "error";
  std::string id;
  id.reserve(byte_count * 2);
  AppendHex(id, bytes.data(), bytes.size());
  return id;
}

base::Result<std::string> RandSecret(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (!FillRandom(random.data(), random.size())) {
    // errno still holds the cause from getrandom; a library call placed before this line could
    // overwrite it.
    return base::Errorf("random source: %s", std::strerror(errno));
  }
  std::string secret;
  secret.reserve(bytes * 2);
  AppendHex(secret, random.data(), random.size());
  return secret;
}

std::string Hash(std::string_view text, int length) {
  if (length <= 0) length = kHashDefaultLength;
  // An MD5 digest has 16 bytes, hence 32 digits. With this cap the resize below can only shorten
  // the text, never pad it with NUL characters.
  if (length > kHashMaxLength) length = kHashMaxLength;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_md5(), nullptr) != 1) {
    return std::string(static_cast<size_t>(length), '0');  // MD5 is built in; never expected
  }
  std::string hex;
  AppendHex(hex, digest, digest_size);
  hex.resize(static_cast<size_t>(length));
  return hex;
}

std::string TruncateStr(std::string_view text, int limit) {
  size_t max = limit < 0 ? 0 : static_cast<size_t>(limit);
  if (text.size() <= max) return std::string(text);
  // The three dots count towards the limit: with limit 8, 5 bytes of text are kept. At 4 or below
  // the mark would leave at most one byte of text, so it is omitted.
  if (max > 4) return std::string(text.substr(0, max - 3)) + "...";
  return std::string(text.substr(0, max));
}

int64_t EnvLogLevel(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the copy.
  std::string key = name.empty() ? std::string("SM_LOG") : std::string(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || *value == '\0') return 0;
  std::string_view text(value);
  // from_chars accepts a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t level = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  // Trailing characters and values outside int64_t both give 0; the partly read number of "4x" is
  // discarded.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return level;
}

std::string Dedent(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // When no line feed is left, `end` is npos, which as a count means the rest of the text.
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The indentation shared by all non-blank lines.
  std::optional<std::string_view> common;
  for (std::string_view line : lines) {
    if (IsBlank(line)) continue;
    std::string_view indent = line.substr(0, line.find_first_not_of(" \t"));
    if (!common) {
      common = indent;
      continue;
    }
    size_t shared = 0;
    // Compares characters, not widths, so a tab never matches a space. Indents of 4, 6 and 4
    // spaces share 4.
    while (shared < common->size() && shared < indent.size() &&
           (*common)[shared] == indent[shared]) {
      ++shared;
    }
    common = common->substr(0, shared);
  }
  size_t cut = common ? common->size() : 0;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view line = lines[i];
    // Only a blank line can be shorter than the cut; it becomes empty, whereas substr(cut) would
    // throw.
    out += line.size() >= cut ? line.substr(cut) : line.substr(line.size());
  }
  return out;
}

std::string GetVersion() {
#ifdef MORVEX_BUILD_VERSION
  std::string_view version = MORVEX_BUILD_VERSION;
  if (!version.empty()) return std::string(version);
#endif
  return "(devel)";
}

base::Result<std::string> GetGlobalUnicastIp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return base::Errorf("listing interface addresses: %s", std::strerror(errno));
  }
  std::optional<std::string> found;
  // The loop ends at the first hit instead of returning, so that the list is freed on every path.
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    uint32_t address = 0;  // host order
    if (entry->ifa_addr->sa_family == AF_INET) {
      address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      // An IPv4-mapped IPv6 address carries the IPv4 address in its last four bytes; other IPv6
      // addresses are passed over.
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      std::memcpy(&address, &v6.s6_addr[12], 4);
      address = ntohl(address);
    } else {
      continue;
    }
    bool unspecified = address == 0;
    bool loopback = (address >> 24) == 127;
    bool multicast = (address >> 28) == 0xe;
    bool link_local = (address >> 16) == 0xa9fe;
    bool broadcast = address == 0xffffffff;
    // Private ranges are not among the exclusions, so a host's local network address can be the
    // answer.
    if (unspecified || loopback || multicast || link_local || broadcast) continue;
    in_addr network{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &network, text, sizeof(text)) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  if (!found) return ErrNoGlobalUnicastIp;
  return *found;
}

}  // namespace morvex::utils
