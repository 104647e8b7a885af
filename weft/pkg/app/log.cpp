/*
 * Builds log lines and the notification JSON by appending to strings. A line made by LogLine goes
 * through WriteLogLine either to the function set by SetLogOutput or, when none is set, to
 * standard output. ToJson uses the Append helpers, which rely on the object's text already
 * starting with its brace; Subscribe only returns errors.
 */
#include "weft/pkg/app/log.h"

#include <unistd.h>

#include <mutex>

#include "weft/pkg/errors/json_text.h"

namespace weft::app {

namespace {

std::mutex output_mu;
std::function<void(std::string_view)> output;  // guarded by output_mu

void AppendMember(std::string& out, std::string_view key, std::string_view value, bool keep_empty) {
  if (value.empty() && !keep_empty) return;
  // A size of 1 means only the opening brace is there, so the first member gets no comma.
  if (out.size() > 1) out += ',';
  errors::AppendJsonString(out, key);
  out += ':';
  errors::AppendJsonString(out, value);
}

void AppendFlag(std::string& out, std::string_view key, bool value) {
  if (!value) return;
  // The comma is unconditional, so a member must already be in out; ToJson has always written
  // title by then.
  out += ',';
  errors::AppendJsonString(out, key);
  out += ":true";
}

}  // namespace

void SetLogOutput(std::function<void(std::string_view)> replacement) {
  std::lock_guard lock(output_mu);
  output = std::move(replacement);
}

namespace internal {

std::string LogLine(bool is_error, std::string message) {
  std::string line =
      is_error ? "\x1b[91mERROR \xe2\x80\xa3 \x1b[00m" : "\x1b[94mINFO \xe2\x80\xa3 \x1b[00m";
  line += message;
  line += '\n';
  return line;
}

void WriteLogLine(const std::string& line) {
  // The function is copied and called outside the lock, so it may itself log or call SetLogOutput
  // without deadlock. A function just replaced can therefore still receive a line.
  std::function<void(std::string_view)> current;
  {
    std::lock_guard lock(output_mu);
    current = output;
  }
  if (current) {
    current(line);
    return;
  }
  // One write per line keeps lines of concurrent callers whole.
  size_t written = 0;
  while (written < line.size()) {
    // write may take only part of the line, so the loop sends the rest; on an error or zero what
    // remains is dropped.
    ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace internal

std::string Notification::ToJson() const {
  std::string out = "{";
  AppendMember(out, "title", title, true);
  AppendMember(out, "path", path, true);
  AppendMember(out, "lang", lang, false);
  AppendMember(out, "badge", badge, false);
  AppendMember(out, "body", body, false);
  AppendMember(out, "tag", tag, false);
  AppendMember(out, "icon", icon, false);
  AppendMember(out, "image", image, false);
  out += ",\"data\":";
  if (data.empty()) {
    out += "null";
  } else {
    out += '{';
    bool first = true;
    // std::map iterates in key order, so the same data gives the same text.
    for (const auto& [key, value] : data) {
      if (!first) out += ',';
      first = false;
      errors::AppendJsonString(out, key);
      out += ':';
      errors::AppendJsonString(out, value);
    }
    out += '}';
  }
  AppendFlag(out, "renotify", renotify);
  AppendFlag(out, "requireInteraction", require_interaction);
  AppendFlag(out, "silent", silent);
  if (!vibrate.empty()) {
    out += ",\"vibrate\":[";
    for (size_t i = 0; i < vibrate.size(); ++i) {
      if (i > 0) out += ',';
      errors::AppendJsonInt(out, vibrate[i]);
    }
    out += ']';
  }
  if (!actions.empty()) {
    out += ",\"actions\":[";
    for (size_t i = 0; i < actions.size(); ++i) {
      if (i > 0) out += ',';
      // Each action starts its own string because AppendMember decides on the comma by the length
      // of what it is given.
      std::string action = "{";
      AppendMember(action, "action", actions[i].action, true);
      AppendMember(action, "title", actions[i].title, true);
      AppendMember(action, "icon", actions[i].icon, false);
      AppendMember(action, "path", actions[i].path, true);
      out += action + "}";
    }
    out += ']';
  }
  out += '}';
  return out;
}

void NotificationService::New(const Notification& notification) const {
  // The browser would show it; the server build only encodes it.
  (void)notification.ToJson();
}

base::Result<NotificationSubscription> NotificationService::Subscribe(
    std::string_view vapid_public_key) const {
  if (vapid_public_key.empty()) return errors::New("vapid public key is empty").ToError();
  return errors::New("push notifications are not supported by the browser").ToError();
}

}  // namespace weft::app
