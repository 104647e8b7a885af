#pragma once
// Machine log lines shipped to Loki: `LokiShipper` batches lines with their
// labels and pushes them to Loki's HTTP push API; `MachBindLokiEnv` binds a
// machine to a shipper from SM_SERVICE and SM_LOKI_ADDR; `NormalizeId` makes
// a label-safe value of a name (also for the metric names and dashboards).
//
//   TRY(MachBindLokiEnv(mach));  // nothing unless both keys are set
//   auto shipper = TRY(LokiShipper::New("localhost:3100", {{"service_name", "svc"}}));
//   MachBindLokiLogger(*mach, shipper);
//
// Every line carries the shipper's fixed labels, its own labels and
// "logLevel"; its value is the level, ": " and the formatted message,
// stamped with the time it was logged. A push happens when kLokiBatchEntries
// lines wait or kLokiBatchWait after the previous push; Close pushes what is
// left. Failed pushes are reported on the standard error stream and their
// lines dropped; the machine never sees them.
//
// Lock: the shipper's mu_ guards its queue; it is a leaf and never held
// while pushing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/api.h"

namespace morvex::telemetry {

using Labels = std::map<std::string, std::string>;

// Lower case, each run of characters other than a-z, 0-9 and "_" turned into
// one "_": "My Service-2.0" is "my_service_2_0".
std::string NormalizeId(std::string_view text);

inline constexpr size_t kLokiBatchEntries = 5;
inline constexpr std::chrono::seconds kLokiBatchWait{5};
// One push may take this long.
inline constexpr std::chrono::seconds kLokiPushTimeout{10};
// Lines waiting at most; more are dropped (a Loki that is away must not
// fill the memory of a busy machine).
inline constexpr size_t kLokiMaxQueued = 10000;
inline constexpr std::string_view kLokiPushPath = "/loki/api/v1/push";

struct LokiOptions {
  size_t batch_entries = kLokiBatchEntries;
  std::chrono::nanoseconds batch_wait = kLokiBatchWait;
};

class LokiShipper {
 public:
  // `addr` is a URL or a host and port ("http://" is put in front when it
  // starts with neither "http://" nor "https://"). Starts the sending task.
  static base::Result<std::shared_ptr<LokiShipper>> New(std::string_view addr, Labels fixed,
                                                        LokiOptions options = {});
  ~LokiShipper();
  LokiShipper(const LokiShipper&) = delete;
  LokiShipper& operator=(const LokiShipper&) = delete;

  // Queues one line at `level` ("DEBUG", "INFO", "ERROR"); the format is
  // filled in here. After Close the line is dropped with a warning.
  void Log(std::string_view level, const Labels& labels, std::string_view format,
           const machine::LogValues& values);
  // Pushes what waits, then stops the sending task. Idempotent.
  void Close();

  const std::string& PushUrl() const { return push_url_; }

 private:
  struct Entry {
    Labels labels;
    std::string nanos;  // when it was logged, as decimal text
    std::string line;
  };
  LokiShipper(std::string push_url, Labels fixed, LokiOptions options);
  void Run();
  void Push(std::vector<Entry> entries) const;

  const std::string push_url_;
  const Labels fixed_;
  const LokiOptions options_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;  // guarded by mu_
  bool closed_ = false;       // guarded by mu_
  base::Task sender_;         // joined by Close
};

// Ships the machine's log lines to `shipper` with the label "morvex_id" set
// to the machine's id: lines starting with "[error" as ERROR, levels 2 and 3
// as INFO, 4 and 5 as DEBUG, others not at all. The machine no longer
// prints its lines, and they lose the id prefix.
void MachBindLokiLogger(machine::Api& mach, const std::shared_ptr<LokiShipper>& shipper);

// With SM_SERVICE and SM_LOKI_ADDR set: a shipper labelled "service_name" =
// NormalizeId(SM_SERVICE), closed when the machine is disposed, and
// MachBindLokiLogger. Otherwise nothing.
base::Error MachBindLokiEnv(machine::Api& mach);

}  // namespace morvex::telemetry
