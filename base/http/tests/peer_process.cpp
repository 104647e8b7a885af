/*
 * Starts a program with its three standard streams on pipes, then feeds its input and collects
 * both outputs in one poll loop, so that neither side blocks forever on a full pipe.
 */
#include "base/http/tests/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace base::http::testing {

PeerResult RunPeer(const std::vector<std::string>& argv, const std::string& input) {
  PeerResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the new program; the copies dup2 makes do not
  // inherit the flag and stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop the child's ends, or its reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading all its input then makes write fail instead of killing the
  // test process. This setting stays in force afterwards.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) close(in[1]);
  bool in_open = !input.empty();
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_open) fds[out_index = count++] = {out[0], POLLIN, 0};
    if (err_open) fds[err_index = count++] = {err[0], POLLIN, 0};
    if (in_open) fds[in_index = count++] = {in[1], POLLOUT, 0};
    if (poll(fds, count, -1) < 0 && errno != EINTR) break;
    if (in_index >= 0 && fds[in_index].revents) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += n;
      // Closing the pipe is what tells the child that its input has ended.
      if (n <= 0 || written == input.size()) {
        close(in[1]);
        in_open = false;
      }
    }
    auto drain = [&](int index, int fd, bool& open, std::string& text) {
      if (index < 0 || !fds[index].revents) return;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, n);
      } else {
        close(fd);
        open = false;
      }
    };
    drain(out_index, out[0], out_open, result.out);
    drain(err_index, err[0], err_open, result.err);
  }
  if (in_open) close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace base::http::testing
