/*
 * Batches log lines in memory and posts them as JSON from one background task, so the thread that
 * logs does no network work. Log fills in the message, stamps it and queues it under mu_; Run
 * waits on wake_ for a full batch, the deadline or Close, takes the whole queue and hands it to
 * Push outside the lock. Push groups the lines by label set, PushBody writes the request, and a
 * failure ends as a warning on stderr.
 */
#include "morvex/pkg/telemetry/loki.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>

#include "base/format/format.h"
#include "base/http/outbound.h"
#include "base/json/escape.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::telemetry {

namespace loki_detail {

const RE2& NonIdRuns() {
  static const RE2* pattern = new RE2("[^a-z_0-9]+");
  return *pattern;
}

void Warn(std::string_view text) {
  std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The push request: one stream per label set, its values in order.
std::string PushBody(
    const std::vector<std::pair<Labels, std::vector<std::pair<std::string, std::string>>>>&
        streams) {
  std::string body = R"({"streams":[)";
  for (size_t s = 0; s < streams.size(); ++s) {
    if (s > 0) body += ',';
    body += R"({"stream":{)";
    bool first = true;
    for (const auto& [key, value] : streams[s].first) {
      if (!first) body += ',';
      first = false;
      body += base::QuoteJsonString(key) + ":" + base::QuoteJsonString(value);
    }
    body += R"(},"values":[)";
    for (size_t v = 0; v < streams[s].second.size(); ++v) {
      if (v > 0) body += ',';
      const auto& [nanos, line] = streams[s].second[v];
      body += "[" + base::QuoteJsonString(nanos) + "," + base::QuoteJsonString(line) + "]";
    }
    body += "]}";
  }
  return body + "]}";
}

}  // namespace loki_detail

std::string NormalizeId(std::string_view text) {
  std::string out(text);
  // Lower-casing has to come first: the pattern knows no capitals, so "API" would otherwise become
  // "_". Runs at the ends are kept as "_" too: "(Api v2)" gives "_api_v2_".
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  RE2::GlobalReplace(&out, loki_detail::NonIdRuns(), "_");
  return out;
}

base::Result<std::shared_ptr<LokiShipper>> LokiShipper::New(std::string_view addr, Labels fixed,
                                                            LokiOptions options) {
  std::string url(addr);
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
  std::string_view rest = std::string_view(url).substr(url.find("//") + 2);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) {
    return base::Errorf("loki: bad address %q", std::string(addr));
  }
  while (url.ends_with('/')) url.pop_back();
  std::shared_ptr<LokiShipper> shipper(
      new LokiShipper(url + std::string(kLokiPushPath), std::move(fixed), options));
  // A shared_ptr in the task would keep the shipper alive, and its destructor would not run until
  // someone called Close. The raw pointer holds because the destructor joins the task first.
  shipper->sender_ = base::StartTask("loki-sender", [raw = shipper.get()] { raw->Run(); });
  return shipper;
}

LokiShipper::LokiShipper(std::string push_url, Labels fixed, LokiOptions options)
    : push_url_(std::move(push_url)), fixed_(std::move(fixed)), options_(options) {}

LokiShipper::~LokiShipper() { Close(); }

void LokiShipper::Log(std::string_view level, const Labels& labels, std::string_view format,
                      const machine::LogValues& values) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  Entry entry{labels, std::to_string(nanos),
              std::string(level) + ": " + machine::SprintfValues(format, values)};
  entry.labels["logLevel"] = std::string(level);
  bool full = false;
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock as the push_back: a line that gets past here is in the queue
    // before Close can set closed_, so Run's last swap takes it.
    if (closed_) {
      loki_detail::Warn("loki: shipper closed, line dropped");
      return;
    }
    if (queue_.size() >= kLokiMaxQueued) {
      loki_detail::Warn("loki: too many lines waiting, line dropped");
      return;
    }
    queue_.push_back(std::move(entry));
    full = queue_.size() >= options_.batch_entries;
  }
  // Run may be inside Push and miss this; it tests the queue size again before it next waits.
  if (full) wake_.notify_one();
}

void LokiShipper::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  // mu_ must be free by now: Run needs it to see closed_, and Join waits for Run. That wait covers
  // a push under way and then the last one.
  wake_.notify_one();
  sender_.Join();
}

void LokiShipper::Run() {
  auto last_push = std::chrono::steady_clock::now();
  while (true) {
    std::vector<Entry> batch;
    bool stop = false;
    {
      std::unique_lock lock(mu_);
      // With the defaults, 3 lines logged 1 s after a push leave at 5 s; if a fifth line comes at
      // 2 s, all five leave then.
      wake_.wait_until(lock, last_push + options_.batch_wait,
                       [&] { return closed_ || queue_.size() >= options_.batch_entries; });
      stop = closed_;
      bool due = std::chrono::steady_clock::now() >= last_push + options_.batch_wait;
      if (stop || due || queue_.size() >= options_.batch_entries) batch.swap(queue_);
    }
    if (!batch.empty()) Push(std::move(batch));
    if (stop) return;
    // Moved on even when nothing was sent; a deadline left in the past would make the loop spin.
    last_push = std::chrono::steady_clock::now();
  }
}

void LokiShipper::Push(std::vector<Entry> entries) const {
  // Lines with the same labels share a stream.
  std::vector<std::pair<Labels, std::vector<std::pair<std::string, std::string>>>> streams;
  for (Entry& entry : entries) {
    Labels labels = fixed_;
    // The line's own labels win over fixed ones with the same key.
    for (auto& [key, value] : entry.labels) labels[key] = std::move(value);
    auto found = std::find_if(streams.begin(), streams.end(),
                              [&](const auto& stream) { return stream.first == labels; });
    if (found == streams.end()) {
      streams.emplace_back(std::move(labels), std::vector<std::pair<std::string, std::string>>{});
      // emplace_back may have moved the vector's storage, so the iterator is taken afresh. INFO,
      // ERROR, INFO with otherwise equal labels make two streams, the first with two lines.
      found = streams.end() - 1;
    }
    found->second.emplace_back(std::move(entry.nanos), std::move(entry.line));
  }
  base::http::OutboundOptions options;
  options.total_timeout = kLokiPushTimeout;
  options.connect_timeout = kLokiPushTimeout;
  base::Result<std::string> pushed =
      base::http::Fetch(base::Background(),
                        {.method = "POST",
                         .url = push_url_,
                         .headers = {{"Content-Type", "application/json"}},
                         .body = loki_detail::PushBody(streams)},
                        options);
  if (!pushed.ok()) {
    loki_detail::Warn(
        base::Sprintf("failed to perform logs exchange with Loki: %s", pushed.error().Message()));
  }
}

void MachBindLokiLogger(machine::Api& mach, const std::shared_ptr<LokiShipper>& shipper) {
  Labels labels{{"morvex_id", mach.Id()}};
  machine::SemLogger& logger = mach.SemLogger();
  logger.EnableId(false);
  logger.SetLogger([shipper, labels](machine::LogLevel level, std::string_view tmpl,
                                     const machine::LogValues& values) {
    std::string_view name;
    // Tested first and on the unfilled template, so an "[error" line ships as ERROR at any level,
    // even one dropped below.
    if (tmpl.starts_with("[error")) {
      name = "ERROR";
    } else if (level == machine::LogLevel::kChanges || level == machine::LogLevel::kOps) {
      name = "INFO";
    } else if (level == machine::LogLevel::kDecisions || level == machine::LogLevel::kEverything) {
      name = "DEBUG";
    } else {
      return;
    }
    shipper->Log(name, labels, tmpl, values);
  });
  mach.Log("[bind] loki logger", {});
}

base::Error MachBindLokiEnv(machine::Api& mach) {
  std::string service = helpers::EnvSetting("SM_SERVICE");
  std::string addr = helpers::EnvSetting("SM_LOKI_ADDR");
  if (service.empty() || addr.empty()) return {};
  base::Result<std::shared_ptr<LokiShipper>> shipper =
      LokiShipper::New(addr, {{"service_name", NormalizeId(service)}});
  if (!shipper.ok()) return shipper.error();
  std::shared_ptr<LokiShipper> held = *shipper;
  helpers::DisposeBind(mach, [held](const std::string&, const base::Context&) { held->Close(); });
  MachBindLokiLogger(mach, held);
  return {};
}

}  // namespace morvex::telemetry
