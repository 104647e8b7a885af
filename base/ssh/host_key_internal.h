#pragma once
// The host key as libssh holds it; for server.cpp only.
#include <string>

#include "base/errors/result.h"

struct ssh_key_struct;

namespace base::ssh::internal {

// A loaded private key and its fingerprint; the caller frees the key with
// ssh_key_free.
struct HostKey {
  ssh_key_struct* key = nullptr;
  std::string fingerprint;
};
Result<HostKey> LoadOrMakeHostKey(const std::string& path);

}  // namespace base::ssh::internal
