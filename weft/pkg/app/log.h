#pragma once
// weft's log lines and the inert browser services of the server build.
//
//   weft::app::Log("mounted", count);          // "\x1b[94mINFO ‣ \x1b[00mmounted 3\n"
//   weft::app::Logf("failed: %v", err);        // red ERROR line: an error is among the values
//
// Each call writes one complete line with one write to standard output.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

namespace internal {
template <typename T>
constexpr bool kIsError = std::is_same_v<std::remove_cvref_t<T>, base::Error> ||
                          std::is_same_v<std::remove_cvref_t<T>, errors::Error>;
// Writes one finished line.
void WriteLogLine(const std::string& line);
std::string LogLine(bool is_error, std::string message);
}  // namespace internal

// Where log lines go; standard output unless a test captures them.
void SetLogOutput(std::function<void(std::string_view line)> output);

// The server build's line writer: red "ERROR ‣ " when any value is an
// error, else blue "INFO ‣ ", then the formatted message and a line feed.
template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  bool is_error = (internal::kIsError<Args> || ...);
  internal::WriteLogLine(internal::LogLine(is_error, base::Sprintf(format, args...)));
}

// "%v" once per value, separated by single spaces.
template <typename... Args>
void Log(const Args&... args) {
  std::string format;
  for (size_t i = 0; i < sizeof...(Args); ++i) format += i == 0 ? "%v" : " %v";
  Logf(format, args...);
}

struct NotificationAction {
  std::string action;
  std::string title;
  std::string icon;  // left out of the JSON when empty
  std::string path;
};

struct Notification {
  std::string title;
  std::string path;
  std::string lang;
  std::string badge;
  std::string body;
  std::string tag;
  std::string icon;
  std::string image;
  std::map<std::string, std::string> data;
  bool renotify = false;
  bool require_interaction = false;
  bool silent = false;
  std::vector<int64_t> vibrate;
  std::vector<NotificationAction> actions;

  // The JSON handed to the browser; empty fields other than "title", "path"
  // and "data" are left out.
  std::string ToJson() const;
};

struct NotificationSubscription {
  std::string endpoint;
  struct Keys {
    std::string auth;
    std::string p256dh;
  } keys;
};

// The notification service of the server build: no permission, no push.
class NotificationService {
 public:
  std::string Permission() const { return "unsupported"; }
  std::string RequestPermission() const { return "unsupported"; }
  // Encodes the notification; nothing is shown on the server.
  void New(const Notification& notification) const;
  base::Result<NotificationSubscription> Subscribe(std::string_view vapid_public_key) const;
};

}  // namespace weft::app
