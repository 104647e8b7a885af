/*
 * Seals and opens packets with ChaCha20-Poly1305 and keeps the windows that detect replays. A
 * packet is a version byte, a key id, a nonce made of a 4-byte prefix and an 8-byte counter, then
 * the ciphertext and the tag. Seal draws its counter from one source for the whole process. OpenTo
 * authenticates a packet and returns its key id, prefix and counter, which ReplayWindows::Accept
 * needs to judge whether it was seen before; opening alone does not check that. Keys are shared
 * under a lock, while OpenSSL contexts belong to one thread each.
 */
#include "morvex/pkg/graph/packet/cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format/format.h"

namespace morvex::graph::packet {
namespace cipher_detail {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The cipher's implementation, fetched once: naming the cipher in every
// init would look it up among the providers and make its state anew each
// time, which costs more than sealing a small packet.
const EVP_CIPHER* Chacha() {
  // A failed fetch is kept as well: the static is set once, so the cipher then stays unavailable
  // for the life of the process.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

// One context per thread and direction, set to the cipher when made;
// each packet then sets only its key and nonce (cheap for ChaCha20).
// Null when the cipher is unavailable.
EVP_CIPHER_CTX* ThreadContext(bool seal) {
  auto make = [](int encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (ctx && (!Chacha() ||
                EVP_CipherInit_ex(ctx.get(), Chacha(), nullptr, nullptr, nullptr, encrypt) != 1)) {
      ctx.reset();
    }
    return ctx;
  };
  // Both contexts are made on a thread's first call, whichever direction it asks for. The
  // direction is fixed here, so the two must not be swapped.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> sealing = make(1);
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> opening = make(0);
  return seal ? sealing.get() : opening.get();
}

std::string OpensslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// The low byte goes last: 258 ends in the bytes 1, 2. GetBigEndian reverses this, and both ends of
// a connection rely on the order.
void PutBigEndian(uint8_t* out, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint64_t GetBigEndian(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | in[i];
  return value;
}

// Starting from the wall clock in nanoseconds puts a restarted process above the counters it used
// before, as long as the clock has not gone back and it sent less than one packet per nanosecond.
std::atomic<uint64_t>& Counter() {
  static std::atomic<uint64_t> counter{
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count())};
  return counter;
}

}  // namespace cipher_detail

using namespace cipher_detail;

struct Cipher::Key {
  std::array<uint8_t, kKeyBytes> bytes;
  // Runs when the last holder lets go of the key. OPENSSL_cleanse is used because a plain memset
  // before the memory is freed may be optimised away.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Relaxed order is enough, since the callers need distinct values and no ordering of other memory.
uint64_t NextNonceCounter() { return Counter().fetch_add(1, std::memory_order_relaxed) + 1; }

NonceSource NonceSource::New() {
  NonceSource source;
  // A prefix that is not random could repeat a nonce under the same key, which breaks this cipher.
  // There is no way to report an error from here, so the process stops.
  if (RAND_bytes(source.prefix.data(), static_cast<int>(source.prefix.size())) != 1) {
    std::fprintf(stderr, "%s: crypto/rand: %s\n", ErrCipher.Message().c_str(),
                 OpensslError().c_str());
    std::abort();
  }
  return source;
}

// Bit d of bits_ says whether counter max_ - d was seen. After 10 and then 12 the bits are 101; 11
// is new and makes them 111, and a second 11 is refused.
bool ReplayWindow::Accept(uint64_t counter) {
  if (counter == 0) return false;
  if (!inited_) {
    inited_ = true;
    max_ = counter;
    bits_ = 1;
    return true;
  }
  if (counter > max_) {
    uint64_t distance = counter - max_;
    // Shifting a 64-bit value by 64 or more is undefined, and after such a jump no old counter is
    // left in the window, so it starts again with the newest alone.
    bits_ = distance >= 64 ? 1 : (bits_ << distance) | 1;
    max_ = counter;
    return true;
  }
  uint64_t d = max_ - counter;
  // Too old to tell whether it was seen, so it is refused.
  if (d >= 64) return false;
  uint64_t bit = uint64_t{1} << d;
  if (bits_ & bit) return false;
  bits_ |= bit;
  return true;
}

// Expects the result of a successful open, because the fields of an unauthenticated packet could
// move or evict the windows of real senders. A sender is a key id plus prefix, with the id above
// the 32 prefix bits.
bool ReplayWindows::Accept(const Opened& opened) {
  SenderKey key = uint64_t{opened.key_id} << 32 | uint64_t{opened.prefix[0]} << 24 |
                  uint64_t{opened.prefix[1]} << 16 | uint64_t{opened.prefix[2]} << 8 |
                  opened.prefix[3];
  std::lock_guard lock(mu_);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    // ages_ runs from the most to the least recently used sender, so the back is the one to evict.
    // Map and list must lose the entry together, as each entry holds its place in the list.
    if (windows_.size() >= max_ && !ages_.empty()) {
      windows_.erase(ages_.back());
      ages_.pop_back();
    }
    ages_.push_front(key);
    it = windows_.emplace(key, Entry{ReplayWindow{}, ages_.begin()}).first;
  } else {
    // Splicing moves the node without invalidating the stored iterator.
    ages_.splice(ages_.begin(), ages_, it->second.age);
  }
  return it->second.window.Accept(opened.counter);
}

size_t ReplayWindows::Size() const {
  std::lock_guard lock(mu_);
  return windows_.size();
}

base::Result<std::shared_ptr<Cipher>> Cipher::New(uint8_t send_id, std::span<const uint8_t> key) {
  std::shared_ptr<Cipher> cipher(new Cipher());
  cipher->send_id_ = send_id;
  TRY(cipher->AddKey(send_id, key));
  return cipher;
}

Cipher::~Cipher() = default;

base::Result<void> Cipher::AddKey(uint8_t id, std::span<const uint8_t> key) {
  if (key.size() != kKeyBytes) {
    return base::Errorf("%w: key %d must be %d bytes, got %d", ErrCipher, id, kKeyBytes,
                        key.size());
  }
  if (Chacha() == nullptr) {
    return base::Errorf("%w: %w", ErrCipher, base::Error::New("chacha20-poly1305 unavailable"));
  }
  auto made = std::make_shared<Key>();
  std::memcpy(made->bytes.data(), key.data(), kKeyBytes);
  std::unique_lock lock(mu_);
  // Replacing a key does not disturb calls under way, since they hold their own reference to the
  // old one.
  keys_[id] = std::move(made);
  return {};
}

base::Result<std::string> Cipher::Seal(const NonceSource& source, std::string_view payload) const {
  // The number is spent even if sealing fails below. The replay window accepts gaps, so a skipped
  // counter does no harm.
  uint64_t counter = NextNonceCounter();
  std::shared_ptr<const Key> key;
  uint8_t id;
  {
    std::shared_lock lock(mu_);
    id = send_id_;
    auto it = keys_.find(id);
    if (it == keys_.end()) return base::Errorf("%w: unknown key %d", ErrCipher, id);
    // The reference keeps the key alive after the lock is released, so encryption runs without
    // holding it.
    key = it->second;
  }
  // OpenSSL takes lengths as int, so the whole packet has to fit in one.
  if (payload.size() > static_cast<size_t>(INT32_MAX) - kOverheadBytes) {
    return base::Errorf("%w: payload of %d bytes", ErrCipher, payload.size());
  }
  std::string packet(payload.size() + kOverheadBytes, '\0');
  auto* out = reinterpret_cast<uint8_t*>(packet.data());
  out[0] = kPacketVersion;
  out[1] = id;
  std::memcpy(out + 2, source.prefix.data(), 4);
  PutBigEndian(out + 6, counter);

  EVP_CIPHER_CTX* ctx = ThreadContext(true);
  int length = 0;
  const auto* in = reinterpret_cast<const uint8_t*>(payload.data());
  // The null cipher keeps the one set in ThreadContext. The update without an output buffer feeds
  // the header in as associated data, so a change to version, key id or nonce makes opening fail.
  // The tag can be read only after the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key->bytes.data(), out + 2) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &length, out, kHeaderBytes) == 1 &&
            EVP_EncryptUpdate(ctx, out + kHeaderBytes, &length, in,
                              static_cast<int>(payload.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out + kHeaderBytes + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagBytes,
                                out + kHeaderBytes + payload.size()) == 1;
  if (!ok) return base::Errorf("%w: %w", ErrCipher, base::Error::New(OpensslError()));
  return packet;
}

base::Result<Opened> Cipher::OpenTo(std::string_view packet, std::span<char> out) const {
  // This check comes first because the reads of header and tag below rely on the packet being at
  // least that long.
  if (packet.size() < kOverheadBytes) return base::Errorf("%w: short packet", ErrCipher);
  const auto* in = reinterpret_cast<const uint8_t*>(packet.data());
  if (in[0] != kPacketVersion) return base::Errorf("%w: version %d", ErrCipher, in[0]);
  std::shared_ptr<const Key> key;
  {
    std::shared_lock lock(mu_);
    auto it = keys_.find(in[1]);
    if (it == keys_.end()) return base::Errorf("%w: unknown key %d", ErrCipher, in[1]);
    key = it->second;
  }
  size_t payload_bytes = packet.size() - kOverheadBytes;
  if (out.size() < payload_bytes) {
    return base::Errorf("%w: payload of %d bytes does not fit %d", ErrCipher, payload_bytes,
                        out.size());
  }
  if (payload_bytes > static_cast<size_t>(INT32_MAX)) {
    return base::Errorf("%w: short packet", ErrCipher);
  }

  EVP_CIPHER_CTX* ctx = ThreadContext(false);
  auto* plain = reinterpret_cast<uint8_t*>(out.data());
  int length = 0;
  // The tag is passed as a copy: the control call takes a non-const pointer.
  std::array<uint8_t, kTagBytes> tag;
  std::memcpy(tag.data(), in + kHeaderBytes + payload_bytes, kTagBytes);
  // Plaintext is written before the tag is verified, which happens in the final step; that is why
  // a failure has to wipe the output.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key->bytes.data(), in + 2) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &length, in, kHeaderBytes) == 1 &&
            EVP_DecryptUpdate(ctx, plain, &length, in + kHeaderBytes,
                              static_cast<int>(payload_bytes)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain + length, &length) == 1;
  if (!ok) {
    // Unauthenticated bytes never reach the caller.
    if (payload_bytes) std::memset(plain, 0, payload_bytes);
    // Entries left in the thread's error queue would turn up later as the reason for an unrelated
    // failure in Seal.
    ERR_clear_error();
    return base::Errorf("%w: %w", ErrCipher, base::Error::New("message authentication failed"));
  }
  Opened opened{.payload_bytes = payload_bytes, .counter = GetBigEndian(in + 6), .key_id = in[1]};
  std::memcpy(opened.prefix.data(), in + 2, 4);
  return opened;
}

base::Result<Opened> Cipher::Open(std::string_view packet, std::string& out) const {
  // The size test prevents the unsigned subtraction from wrapping on a short packet, which OpenTo
  // then reports as an error.
  out.resize(packet.size() >= kOverheadBytes ? packet.size() - kOverheadBytes : 0);
  base::Result<Opened> opened = OpenTo(packet, out);
  if (!opened.ok()) out.clear();
  return opened;
}

}  // namespace morvex::graph::packet
