// The sealing wrappers of the two socket kinds.
#include <mutex>
#include <vector>

#include "morvex/pkg/graph/packet/cipher.h"

namespace morvex::graph::packet {
namespace cipher_conn_detail {

// Reads loop until a packet both opens and proves fresh; writes seal under this wrapper's own
// nonce prefix. Windows are kept per sender because one socket hears many peers.
class CipherPacketConn final : public PacketConn {
 public:
  CipherPacketConn(std::unique_ptr<PacketConn> conn, std::shared_ptr<Cipher> cipher)
      : conn_(std::move(conn)), cipher_(std::move(cipher)), source_(NonceSource::New()) {}

  base::Result<size_t> ReadFrom(std::span<char> buffer, std::string* from) override {
    std::lock_guard lock(read_mu_);
    // Room for the payload plus 30 bytes of header and tag: a 100-byte buffer needs 130. The
    // vector only grows, so later reads of that size or less reuse it.
    if (receive_.size() < buffer.size() + kOverheadBytes) {
      receive_.resize(buffer.size() + kOverheadBytes);
    }
    while (true) {
      std::string sender;
      // A socket error, such as a passed deadline or a Close, leaves the loop here; a bad packet
      // does not end the read.
      size_t n = TRY(conn_->ReadFrom(receive_, &sender));
      base::Result<Opened> opened = cipher_->OpenTo(std::string_view(receive_.data(), n), buffer);
      // The packet is opened before its counter reaches the window: a forged high counter would
      // otherwise push the genuine sender's packets out of it. A payload too big for the buffer
      // fails to open too, so it is dropped, not cut.
      if (opened.ok() && windows_.Accept(*opened)) {
        if (from) *from = std::move(sender);
        return opened->payload_bytes;
      }
      cipher_->MetricDropped.fetch_add(1, std::memory_order_relaxed);
    }
  }

  base::Result<size_t> WriteTo(std::string_view payload, std::string_view to) override {
    std::string packet = TRY(cipher_->Seal(source_, payload));
    TRY(conn_->WriteTo(packet, to));
    // The caller gets the payload's size, not that of the packet, which is 30 bytes longer.
    return payload.size();
  }

  // Takes no lock: a blocked reader holds read_mu_, so waiting for it here would keep Close from
  // waking that reader.
  void Close() override { conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  void SetDeadline(Deadline deadline) override { conn_->SetDeadline(deadline); }
  void SetReadDeadline(Deadline deadline) override { conn_->SetReadDeadline(deadline); }
  void SetWriteDeadline(Deadline deadline) override { conn_->SetWriteDeadline(deadline); }

 private:
  std::unique_ptr<PacketConn> conn_;
  std::shared_ptr<Cipher> cipher_;
  const NonceSource source_;
  ReplayWindows windows_;
  std::mutex read_mu_;
  std::vector<char> receive_;  // guarded by read_mu_
};

// With one connected peer a single window serves, fed by the counter alone, whatever key id or
// prefix the packet carries.
class CipherConn final : public Conn {
 public:
  CipherConn(std::unique_ptr<Conn> conn, std::shared_ptr<Cipher> cipher)
      : conn_(std::move(conn)), cipher_(std::move(cipher)), source_(NonceSource::New()) {}

  base::Result<size_t> Read(std::span<char> buffer) override {
    std::lock_guard lock(read_mu_);
    if (receive_.size() < buffer.size() + kOverheadBytes) {
      receive_.resize(buffer.size() + kOverheadBytes);
    }
    while (true) {
      size_t n = TRY(conn_->Read(receive_));
      base::Result<Opened> opened = cipher_->OpenTo(std::string_view(receive_.data(), n), buffer);
      if (opened.ok() && window_.Accept(opened->counter)) return opened->payload_bytes;
      cipher_->MetricDropped.fetch_add(1, std::memory_order_relaxed);
    }
  }

  base::Result<size_t> Write(std::string_view payload) override {
    std::string packet = TRY(cipher_->Seal(source_, payload));
    TRY(conn_->Write(packet));
    return payload.size();
  }

  void Close() override { conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  void SetDeadline(Deadline deadline) override { conn_->SetDeadline(deadline); }
  void SetReadDeadline(Deadline deadline) override { conn_->SetReadDeadline(deadline); }
  void SetWriteDeadline(Deadline deadline) override { conn_->SetWriteDeadline(deadline); }

 private:
  std::unique_ptr<Conn> conn_;
  std::shared_ptr<Cipher> cipher_;
  const NonceSource source_;
  std::mutex read_mu_;
  ReplayWindow window_;        // guarded by read_mu_
  std::vector<char> receive_;  // guarded by read_mu_
};

}  // namespace cipher_conn_detail

// shared_from_this needs a cipher already owned by a shared_ptr, as New returns it; the wrapper
// then keeps the cipher alive.
std::unique_ptr<PacketConn> Cipher::WrapPacketConn(std::unique_ptr<PacketConn> conn) {
  return std::make_unique<cipher_conn_detail::CipherPacketConn>(std::move(conn),
                                                                shared_from_this());
}

std::unique_ptr<Conn> Cipher::WrapConn(std::unique_ptr<Conn> conn) {
  return std::make_unique<cipher_conn_detail::CipherConn>(std::move(conn), shared_from_this());
}

}  // namespace morvex::graph::packet
