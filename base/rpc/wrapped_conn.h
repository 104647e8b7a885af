#pragma once
// `WrappedConn`: a connection that passes every call to the one it wraps,
// for a carrier that changes one behaviour of a real connection (a prefix
// read first, a test's watched reads or refused writes) and keeps the rest.
//
//   class CountingConn final : public base::WrappedConn {
//    public:
//     using WrappedConn::WrappedConn;
//     base::Result<void> Write(std::string_view bytes) override {
//       ++writes;
//       return WrappedConn::Write(bytes);
//     }
//     int writes = 0;
//   };
//
// It keeps Conn's defaults for CanWaitReadable, WaitReadable and PollFd
// (a poller would read past a changed Read): its readers read it as a
// carrier that may block in Read, and a gate hands it on unread. A wrapper
// whose reads stay the inner one's may pass them on through Inner().
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/rpc/conn.h"

namespace base {

class WrappedConn : public Conn {
 public:
  explicit WrappedConn(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}
  Result<size_t> Read(char* data, size_t size) override { return inner_->Read(data, size); }
  Result<void> Write(std::string_view bytes) override { return inner_->Write(bytes); }
  Result<void> SetDeadline(TimePoint deadline) override { return inner_->SetDeadline(deadline); }
  Result<void> SetReadDeadline(TimePoint deadline) override {
    return inner_->SetReadDeadline(deadline);
  }
  Result<void> SetWriteDeadline(TimePoint deadline) override {
    return inner_->SetWriteDeadline(deadline);
  }
  Result<void> Close() override { return inner_->Close(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }

 protected:
  Conn& Inner() { return *inner_; }
  const Conn& Inner() const { return *inner_; }

 private:
  std::unique_ptr<Conn> inner_;
};

}  // namespace base
