// Datagrams as a receiver sees them: the first byte picks the encoding and
// whether the bytes are opened by the cipher first; the rest is the
// datagram. What decodes must encode and decode back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morvex/pkg/graph/network/datagram.h"
#include "morvex/pkg/graph/packet/cipher.h"

namespace graph_datagram_fuzzer {

namespace mn = morvex::graph::network;
namespace mp = morvex::graph::packet;

void Check(bool same) {
  if (!same) std::abort();
}

void Decode(std::string_view bytes, mn::Encoding encoding) {
  if (auto update = mn::DecodeUpdate(bytes, encoding); update.ok()) {
    auto again = mn::DecodeUpdate(mn::EncodeUpdate(*update, encoding), encoding);
    Check(again.ok() && *again == *update);
  }
  if (auto state = mn::DecodeFullState(bytes, encoding); state.ok()) {
    auto again = mn::DecodeFullState(mn::EncodeFullState(*state, encoding), encoding);
    Check(again.ok() && *again == *state);
  }
  if (auto id = mn::DecodeResendRequest(bytes, encoding); id.ok()) {
    auto again = mn::DecodeResendRequest(mn::EncodeResendRequest(*id, encoding), encoding);
    Check(again.ok() && *again == *id);
  }
}

const std::shared_ptr<mp::Cipher>& TheCipher() {
  static const std::shared_ptr<mp::Cipher> cipher =
      *mp::Cipher::New(1, std::vector<uint8_t>(mp::kKeyBytes, 0x5a));
  return cipher;
}

}  // namespace graph_datagram_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graph_datagram_fuzzer;
  if (size == 0) return 0;
  mn::Encoding encoding = data[0] & 1 ? mn::Encoding::kJson : mn::Encoding::kMsgpack;
  bool sealed = data[0] & 2;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!sealed) {
    Decode(bytes, encoding);
    return 0;
  }
  // Sealed: a forged packet must fail to open; the payload sealed here
  // must open to itself.
  std::string opened;
  if (TheCipher()->Open(bytes, opened).ok()) Decode(opened, encoding);
  std::string packet = *TheCipher()->Seal(mp::NonceSource::New(), bytes);
  Check(TheCipher()->Open(packet, opened).ok() && opened == bytes);
  Decode(bytes, encoding);
  return 0;
}
