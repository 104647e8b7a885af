#include "bot/cmd/instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/format/format.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "vantic/shared/config.h"

namespace bot::cmd {
namespace instance_detail {

namespace mm = morvex::machine;

// Whether something accepts TCP connections at "host:port" (an IPv4
// literal, as the instance writes it) within kInstanceConnectTimeout.
bool Listening(const std::string& addr) {
  base::Result<std::pair<std::string, std::string>> split = vantic::shared::SplitHostPort(addr);
  if (!split.ok()) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  int port = 0;
  for (char c : split->second) {
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return false;
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::string host = split->first == "localhost" ? "127.0.0.1" : split->first;
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return false;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      ready = poll(&waiting, 1, static_cast<int>(kInstanceConnectTimeout.count()));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    connected =
        ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  close(fd);
  return connected;
}

// Adds `state` on the served machine and confirms that it took: at once
// when the mutation ran, else once the instance's queue reached it and the
// state's tick moved (a queued mutation can still be canceled). Both ticks
// are read from a whole clock that `sync` brought over, since pushes carry
// only the tracked states; a clock that cannot be read is no answer either
// way, never a refusal.
base::Result<HandOver> AddAndConfirm(const base::Context& ctx, mm::Api& remote,
                                     const std::string& state, mm::A args,
                                     const std::function<bool()>& sync) {
  if (!sync()) return base::Errorf("the running instance did not answer for %s", state);
  const uint64_t before = remote.Tick(state);
  mm::Result r = remote.Add1(state, std::move(args));
  if (r == mm::Result::kExecuted) return HandOver::kHanded;
  if (r == mm::Result::kCanceled) return base::Errorf("the running instance canceled %s", state);
  base::WaitAny(ctx, base::kNoDeadline, {remote.WhenQueue(r)});
  if (ctx.Err()) return base::Errorf("the running instance did not run %s in time", state);
  if (!sync()) {
    return base::Errorf("the running instance did not confirm %s: its clock could not be read",
                        state);
  }
  if (remote.Tick(state) == before) {
    return base::Errorf("the running instance canceled %s", state);
  }
  return HandOver::kHanded;
}

}  // namespace instance_detail

std::string AddrFilePath(const std::string& agent_dir, const std::string& agent_id) {
  return (std::filesystem::path(agent_dir) / (agent_id + ".addr")).string();
}

base::Result<HandOver> HandOverToRunning(const base::Context& ctx, const std::string& agent_dir,
                                         const std::string& agent_id, const std::string& state,
                                         morvex::machine::A args) {
  namespace mm = morvex::machine;
  const auto& cs = morvex::rpc::states::ClientStates;
  std::string path = AddrFilePath(agent_dir, agent_id);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return HandOver::kNoInstance;
  base::Result<morvex::rpc::AddrFile> file = morvex::rpc::ReadAddrFile(path);
  // A file that cannot be read, holds no address or names a port where
  // nothing listens was left by an instance that ended without removing it.
  if (!file.ok() || file->addr.empty() || !instance_detail::Listening(file->addr)) {
    std::filesystem::remove(path, ec);
    if (ec) return base::Errorf("remove stale %s: %s", path, ec.message());
    return HandOver::kNoInstance;
  }

  auto [call_ctx, cancel] = base::WithTimeout(ctx, kInstanceAnswerTimeout);
  morvex::rpc::ClientOpts opts;
  opts.hello_key = file->key;
  base::Result<std::shared_ptr<morvex::rpc::Client>> made =
      morvex::rpc::Client::New(call_ctx, file->addr, agent_id + "-cli", nullptr, &opts);
  if (!made.ok()) {
    cancel();
    return base::Errorf("connect to the running instance: %w", made.error());
  }
  std::shared_ptr<morvex::rpc::Client> client = *made;
  // The port answered the probe above; the handshake may take longer.
  client->conn_timeout = kInstanceAnswerTimeout;
  client->conn_retries = 1;
  // The mutation is sent once: a retry after a slow answer would run the
  // command twice in the running instance (two dashboards, say).
  client->call_timeout = kInstanceAnswerTimeout;
  client->call_retries = 0;
  client->reconnect_on_disconn = false;
  base::Signal ready = client->mach->When1(cs.Ready, call_ctx);
  client->Start(nullptr);
  base::WaitAny(call_ctx, base::kNoDeadline, {ready});

  base::Result<HandOver> outcome = HandOver::kHanded;
  if (!client->mach->Is1(cs.Ready)) {
    outcome = base::Errorf("the running instance at %s did not answer", file->addr);
  } else {
    outcome = instance_detail::AddAndConfirm(call_ctx, *client->NetMach(), state, std::move(args),
                                             [&client] { return client->Sync().has_value(); });
  }
  // The call's context ends first: machines whose parent context has ended
  // dispose at once, without the pause a live machine gets to settle.
  cancel();
  client->Stop(nullptr, nullptr, true);
  return outcome;
}

base::Result<void> RunInRunning(const base::Context& ctx, const std::string& agent_dir,
                                const std::string& agent_id, const std::string& state,
                                morvex::machine::A args) {
  HandOver handed = TRY(HandOverToRunning(ctx, agent_dir, agent_id, state, std::move(args)));
  if (handed != HandOver::kHanded) {
    return base::Errorf("no running instance of %s in %s", agent_id, agent_dir);
  }
  return base::Ok();
}

}  // namespace bot::cmd
