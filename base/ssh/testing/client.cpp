/*
 * Drives a libssh client session through one blocking connection, with the session and channel
 * handles held together in `Impl`. Connecting runs in the protocol's order: options, connection,
 * login, channel, optional pty request, then shell or exec. The reading, writing and resizing
 * methods then work on that channel, and turn libssh failures into errors carrying the session's
 * last message. A null channel marks a client that was closed, so these methods test for it before
 * calling libssh.
 */
#include "base/ssh/testing/client.h"

#include <libssh/libssh.h>

#include "base/format/format.h"

namespace base::ssh::testing {

// Bytes read from a channel at once.
constexpr uint32_t kReadChunkBytes = 64 << 10;

struct TestClient::Impl {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;

  // The channel belongs to the session, so it goes first. Null checks let a connection that failed
  // halfway clean up whatever it had made.
  ~Impl() {
    if (channel != nullptr) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }

  Error Fail(std::string_view what) const {
    return Errorf("ssh client: %s: %s", what, ssh_get_error(session));
  }

  // Only the first read waits. An empty result can mean a timeout or the end of the stream;
  // `AtEnd` helps tell them apart.
  Result<std::string> ReadStream(std::chrono::milliseconds timeout, int is_stderr) {
    std::string out;
    char buffer[kReadChunkBytes];
    int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, is_stderr,
                                     static_cast<int>(timeout.count()));
    if (n == SSH_ERROR) return Fail("read");
    if (n > 0) out.assign(buffer, static_cast<size_t>(n));
    // Take what else is there already.
    while (n > 0) {
      // Zero or any negative result ends the loop, so bytes gathered before an end or error are
      // still returned.
      n = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, is_stderr);
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

Result<std::unique_ptr<TestClient>> TestClient::Connect(uint16_t port,
                                                        const ClientOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->session = ssh_new();
  if (impl->session == nullptr) return Errorf("ssh client: no session");
  // libssh reads the port through an `unsigned int` pointer, so the 16-bit value is widened first.
  unsigned int port_value = port;
  bool no = false;
  ssh_options_set(impl->session, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(impl->session, SSH_OPTIONS_PORT, &port_value);
  ssh_options_set(impl->session, SSH_OPTIONS_USER, options.user.c_str());
  // Keeps the machine's ssh configuration files from changing the connection; must be set before
  // connecting.
  ssh_options_set(impl->session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  if (ssh_connect(impl->session) != SSH_OK) return impl->Fail("connect");
  // The server is the test's own: its key is not checked against any list.
  if (ssh_userauth_none(impl->session, nullptr) != SSH_AUTH_SUCCESS) return impl->Fail("login");
  impl->channel = ssh_channel_new(impl->session);
  if (impl->channel == nullptr) return impl->Fail("channel");
  if (ssh_channel_open_session(impl->channel) != SSH_OK) return impl->Fail("open session");
  if (!options.term.empty() &&
      ssh_channel_request_pty_size(impl->channel, options.term.c_str(), options.width,
                                   options.height) != SSH_OK) {
    return impl->Fail("pty request");
  }
  int rc = options.command.empty()
               ? ssh_channel_request_shell(impl->channel)
               : ssh_channel_request_exec(impl->channel, options.command.c_str());
  if (rc != SSH_OK) return impl->Fail("shell request");
  // The constructor is private, so `make_unique` cannot call it.
  return std::unique_ptr<TestClient>(new TestClient(std::move(impl)));
}

TestClient::TestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying `impl_` needs the complete `Impl`.
TestClient::~TestClient() = default;

Error TestClient::Write(std::string_view bytes) {
  if (impl_->channel == nullptr) return Errorf("ssh client: closed");
  while (!bytes.empty()) {
    // libssh may take only part: if 4 of 10 bytes go, the next round offers the remaining 6.
    int n = ssh_channel_write(impl_->channel, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (n == SSH_ERROR) return impl_->Fail("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> TestClient::Read(std::chrono::milliseconds timeout) {
  if (impl_->channel == nullptr) return std::string();
  return impl_->ReadStream(timeout, 0);
}

Result<std::string> TestClient::ReadStderr(std::chrono::milliseconds timeout) {
  if (impl_->channel == nullptr) return std::string();
  return impl_->ReadStream(timeout, 1);
}

Error TestClient::Resize(int width, int height) {
  if (impl_->channel == nullptr) return Errorf("ssh client: closed");
  if (ssh_channel_change_pty_size(impl_->channel, width, height) != SSH_OK) {
    return impl_->Fail("window change");
  }
  return {};
}

bool TestClient::AtEnd() const {
  if (impl_->channel == nullptr) return true;
  return ssh_channel_is_eof(impl_->channel) != 0 || ssh_channel_is_closed(impl_->channel) != 0;
}

std::optional<int> TestClient::ExitStatus() const {
  if (!AtEnd()) return std::nullopt;
  int status = ssh_channel_get_exit_status(impl_->channel);
  // libssh gives -1 while no exit status has arrived.
  if (status < 0) return std::nullopt;
  return status;
}

// Destroying the old `Impl` disconnects; the empty replacement keeps `impl_` non-null, so later
// calls, including another `Close`, still work.
void TestClient::Close() { impl_ = std::make_unique<Impl>(); }

}  // namespace base::ssh::testing
