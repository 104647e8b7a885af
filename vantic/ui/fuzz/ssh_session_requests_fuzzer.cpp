// Pseudo-terminal requests and window changes, as an SSH client may send
// them, into a session and its terminal adapter: a screen is made only for
// a safe terminal type the database knows and a window within its limits,
// the session's peer refuses exactly the windows out of range, and the
// adapter's size is always a valid window (the last valid one given).
//
// Input: a length byte and that many bytes of terminal type, then windows
// of four little-endian 32-bit integers (width, height, pixel width, pixel
// height); the first is the request's window, the rest are changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ssh/session.h"
#include "grille/screen/term_db.h"
#include "vantic/ui/session_screen.h"

namespace ssh_session_requests_fuzzer_detail {

namespace ssh = base::ssh;

// Window changes taken from one input; more say nothing new.
constexpr size_t kMaxChanges = 64;

int32_t ReadInt(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  int32_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

std::vector<ssh::Window> ReadWindows(const uint8_t* data, size_t size) {
  std::vector<ssh::Window> out;
  for (size_t at = 0; at + 16 <= size && out.size() <= kMaxChanges; at += 16) {
    out.push_back({ReadInt(data + at), ReadInt(data + at + 4), ReadInt(data + at + 8),
                   ReadInt(data + at + 12)});
  }
  return out;
}

bool SafeTerm(std::string_view term) {
  return term.find('/') == std::string_view::npos && term.find('\\') == std::string_view::npos &&
         term.find("..") == std::string_view::npos;
}

// The request: a screen only for a safe, known type and a valid window.
void CheckRequest(const std::string& term, const ssh::Window& window) {
  base::Result<ssh::SessionPair> pair =
      ssh::NewSessionPair({.pty = ssh::Pty{term, window}, .remote_addr = "127.0.0.1:1"});
  if (!pair.ok()) std::abort();
  auto screen = vantic::ui::NewSessionScreen(pair->session);
  bool valid = !ssh::CheckTerm(term) && !ssh::CheckWindow(window) &&
               grille::screen::LookupTerminal(term).ok();
  if (screen.ok() != valid) std::abort();
  if (screen.ok() && !SafeTerm(term)) std::abort();
}

// The changes: the peer refuses exactly the invalid ones, and the adapter
// ends on the last valid one without ever holding another.
void CheckChanges(const std::vector<ssh::Window>& changes) {
  base::Result<ssh::SessionPair> pair =
      ssh::NewSessionPair({.pty = ssh::Pty{"xterm", {80, 24}}, .remote_addr = "127.0.0.1:1"});
  if (!pair.ok()) std::abort();
  for (const ssh::Window& window : changes) {
    if (pair->peer->PushWindow(window) != !ssh::CheckWindow(window)) std::abort();
  }

  // Straight into an adapter, unchecked, with a last window to wait for.
  base::BoundedQueue<ssh::Window> queue(changes.size() + 1);
  for (const ssh::Window& window : changes) {
    if (!queue.TryPush(window).ok()) std::abort();
  }
  const ssh::Window last{4000, 3, 0, 0};
  if (!queue.TryPush(last).ok()) std::abort();
  vantic::ui::Tty tty(pair->session, queue, {80, 24});
  if (tty.Start()) std::abort();
  while (true) {
    ssh::Window size = tty.Size();
    if (ssh::CheckWindow(size)) std::abort();
    // The screen's size follows the adapter's own record.
    if (size == last && tty.WindowSize() == std::pair<int, int>{last.width, last.height}) break;
    std::this_thread::yield();
  }
}

}  // namespace ssh_session_requests_fuzzer_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ssh_session_requests_fuzzer_detail;
  if (size < 1) return 0;
  size_t term_length = std::min<size_t>(data[0], size - 1);
  std::string term(reinterpret_cast<const char*>(data) + 1, term_length);
  std::vector<ssh::Window> windows = ReadWindows(data + 1 + term_length, size - 1 - term_length);
  ssh::Window first = windows.empty() ? ssh::Window{80, 24} : windows.front();
  CheckRequest(term, first);
  if (windows.size() > 1) CheckChanges({windows.begin() + 1, windows.end()});
  return 0;
}
