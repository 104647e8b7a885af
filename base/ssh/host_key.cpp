#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/format/format.h"
#include "base/ssh/host_key_internal.h"
#include "base/ssh/server.h"

namespace base::ssh {
namespace host_key_detail {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxKeyFileBytes = 64 << 10;

struct KeyFree {
  void operator()(ssh_key_struct* key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

Error ErrnoError(const std::string& what) {
  return Errorf("%w: %s: %s", ErrHostKey, what, std::strerror(errno));
}

Result<std::string> Fingerprint(ssh_key key) {
  ssh_key pub_raw = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub_raw) != SSH_OK) {
    return Errorf("%w: no public key", ErrHostKey);
  }
  KeyPtr pub(pub_raw);
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(pub.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) {
    return Errorf("%w: no fingerprint", ErrHostKey);
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return Errorf("%w: no fingerprint", ErrHostKey);
  std::string out = text;
  ssh_string_free_char(text);
  return out;
}

// Puts `text` at `path` with mode 0600 unless a file is there already
// (false): the text goes to a temporary file of this call's own, which is
// linked into place only where nothing is, so a reader never sees half a
// key and a key another process made meanwhile is never replaced.
Result<bool> CreatePrivate(const std::string& path, std::string_view text) {
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600, a name no one else has
  if (fd < 0) return ErrnoError("create " + tmp);
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = ErrnoError("write " + tmp);
      close(fd);
      unlink(tmp.c_str());
      return err;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    Error err = ErrnoError("sync " + tmp);
    unlink(tmp.c_str());
    return err;
  }
  bool placed = link(tmp.c_str(), path.c_str()) == 0;
  int link_errno = errno;
  unlink(tmp.c_str());
  if (placed) return true;
  if (link_errno == EEXIST) return false;
  errno = link_errno;
  return ErrnoError("link " + tmp + " to " + path);
}

Result<KeyPtr> LoadKey(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return ErrnoError("stat " + path);
  if (!S_ISREG(st.st_mode)) return Errorf("%w: %s is not a regular file", ErrHostKey, path);
  if (st.st_size > kMaxKeyFileBytes) return Errorf("%w: %s is too large", ErrHostKey, path);
  // As OpenSSH does, a private key that others may read, write or run is
  // refused: it may have been seen already.
  if ((st.st_mode & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Errorf(
        "%w: %s has mode %s, open to others: chmod 600 it, or remove it and a new key is made",
        ErrHostKey, path, mode);
  }
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK) {
    return Errorf("%w: %s holds no usable private key", ErrHostKey, path);
  }
  return KeyPtr(raw);
}

// Makes a key and keeps it at `path`; when another process has put one
// there meanwhile, that one is loaded instead.
Result<KeyPtr> MakeKey(const std::string& path) {
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK) {
    return Errorf("%w: cannot make an ed25519 key", ErrHostKey);
  }
  KeyPtr key(raw);
  char* b64 = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &b64) != SSH_OK) {
    return Errorf("%w: cannot export the key", ErrHostKey);
  }
  std::string text = b64;
  // The exported text is the secret: wipe libssh's copy before freeing it.
  explicit_bzero(b64, text.size());
  ssh_string_free_char(b64);
  Result<bool> placed = CreatePrivate(path, text);
  explicit_bzero(text.data(), text.size());
  if (!placed.ok()) return placed.error();
  if (!*placed) return LoadKey(path);
  return key;
}

}  // namespace host_key_detail

namespace internal {

Result<HostKey> LoadOrMakeHostKey(const std::string& path) {
  using namespace host_key_detail;
  if (path.empty()) return Errorf("%w: no path given", ErrHostKey);
  struct stat st {};
  KeyPtr key;
  if (lstat(path.c_str(), &st) == 0) {
    key = TRY(LoadKey(path));
  } else if (errno == ENOENT) {
    key = TRY(MakeKey(path));
  } else {
    return ErrnoError("stat " + path);
  }
  std::string fingerprint = TRY(Fingerprint(key.get()));
  return HostKey{.key = key.release(), .fingerprint = std::move(fingerprint)};
}

}  // namespace internal

Result<std::string> EnsureHostKey(const std::string& path) {
  internal::HostKey key = TRY(internal::LoadOrMakeHostKey(path));
  ssh_key_free(key.key);
  return key.fingerprint;
}

}  // namespace base::ssh
