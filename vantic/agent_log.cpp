/*
 * Writes the agent's log as JSON lines to a rotating file, raises error and warning states on an
 * attached machine, and saves debug snapshots of values under the agent's directory. Log entries
 * are dropped until Start has opened the file. One mutex guards the settings, logger, machine and
 * console callback; methods copy what they need under it and act after releasing it. Snapshots
 * pass from ValFileJson through a queue, shared with background tasks, that keeps one writer per
 * path.
 */
#include "vantic/agent_log.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/file/atomic_write.h"
#include "base/json/dump.h"
#include "base/slog/json_handler.h"
#include "base/task/task.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/rotating_writer.h"

namespace vantic {

// Per value file: the bytes last written, the newest snapshot waiting, and
// whether a task is writing it. File names come from the program's code,
// so the map stays small.
struct AgentLog::ValFileQueue {
  struct File {
    // Empty until a write succeeds and again after one fails, which differs from holding an empty
    // string: a first snapshot with no bytes still gets written.
    std::optional<std::string> written;
    std::optional<std::string> next;
    // Set by the call that starts a task and cleared by that task, both under mu, so two tasks do
    // not write one path at once.
    bool busy = false;
  };
  std::mutex mu;
  std::map<std::string, File> files;
};

namespace {

using base::slog::Attr;

// A handler that takes nothing: the logger before Start.
class DiscardHandler final : public base::slog::Handler {
 public:
  // Answering false here lets AgentLog::Write return before it merges any attributes.
  bool Enabled(const base::Context&, base::slog::Level) const override { return false; }
  base::Error Handle(const base::Context&, const base::slog::Record&) const override { return {}; }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override {
    return std::make_shared<DiscardHandler>();
  }
  std::shared_ptr<Handler> WithGroup(std::string) const override {
    return std::make_shared<DiscardHandler>();
  }
};

// Every "time" attribute as an RFC 3339 text in UTC, whatever the zone.
Attr TimeInUtc(const std::vector<std::string>&, Attr attr) {
  // The group path is ignored, so a "time" key inside a group is converted too. A "time" that
  // holds something other than a time point passes unchanged.
  if (attr.key != "time") return attr;
  if (const auto* time = attr.value.Get<std::chrono::system_clock::time_point>()) {
    return Attr("time", base::FormatRfc3339Nano(*time));
  }
  return attr;
}

// ---- value-file encodings ----

YAML::Node ToYaml(const nlohmann::ordered_json& value) {
  YAML::Node node;
  if (value.is_object()) {
    // The type is set before any member is added, so an empty object stays a map instead of
    // turning into null; arrays get the same treatment below.
    node = YAML::Node(YAML::NodeType::Map);
    for (const auto& [key, member] : value.items()) node[key] = ToYaml(member);
  } else if (value.is_array()) {
    node = YAML::Node(YAML::NodeType::Sequence);
    for (const auto& element : value) node.push_back(ToYaml(element));
  } else if (value.is_string()) {
    node = value.get<std::string>();
  } else if (value.is_boolean()) {
    node = value.get<bool>();
  } else if (value.is_number_integer()) {
    // Must be tested before is_number, which is also true for integers and would send 3 through a
    // double.
    node = value.get<int64_t>();
  } else if (value.is_number()) {
    node = value.get<double>();
  } else {
    node = YAML::Node(YAML::NodeType::Null);
  }
  return node;
}

// A readable, colourless rendering: one "key: value" per line, nested
// values indented by two spaces.
void AppendText(std::string& out, const nlohmann::ordered_json& value, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  auto scalar = [](const nlohmann::ordered_json& v) {
    // Strings go out raw, without quotes or escapes, so a line break inside one is not indented.
    return v.is_string() ? v.get<std::string>() : base::DumpJson(v);
  };
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Empty containers stay on the key's line: {"a":{"b":1},"c":[]} gives "a:", then "  b: 1",
      // then "c: []".
      if (member.is_structured() && !member.empty()) {
        out += indent + key + ":\n";
        AppendText(out, member, depth + 1);
      } else {
        out +=
            indent + key + ": " + (member.is_structured() ? member.dump() : scalar(member)) + "\n";
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_structured() && !element.empty()) {
        // The dash stands alone and the element follows one level deeper: [{"a":1},2] gives "-",
        // then "  a: 1", then "- 2".
        out += indent + "-\n";
        AppendText(out, element, depth + 1);
      } else {
        out += indent + "- " + (element.is_structured() ? element.dump() : scalar(element)) + "\n";
      }
    }
  } else {
    // Reached only when the whole document is a scalar, since the recursion above descends only
    // into filled containers.
    out += indent + scalar(value) + "\n";
  }
}

// Returns the file's bytes together with the extension that fits them. An encoding not matched
// below falls through to JSON.
base::Result<std::pair<std::string, std::string>> Encode(std::string_view json,
                                                         const shared::ValEnc& enc) {
  // The false turns parse exceptions off; bad input comes back as a discarded value, tested on the
  // next line.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(json, nullptr, false);
  if (value.is_discarded()) return base::Errorf("value file: not JSON");
  if (enc == shared::ValEncYaml) {
    YAML::Emitter emitter;
    emitter << ToYaml(value);
    if (!emitter.good()) return base::Errorf("yaml: %s", emitter.GetLastError());
    return std::pair(std::string(emitter.c_str()) + "\n", std::string(".yaml"));
  }
  if (enc == shared::ValEncDump || enc == shared::ValEncTxt) {
    std::string text;
    AppendText(text, value, 0);
    return std::pair(std::move(text), std::string(".txt"));
  }
  return std::pair(base::DumpJson(value, {}, 2), std::string(".json"));
}

// The name must stay a single path component under vals/. The ".." test is on any substring, so
// "a..b" is refused as well, and a NUL would cut the path short in C calls.
bool ValidFileName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// logger_ is set from the start, so Logger and Write can dereference it without a null check.
AgentLog::AgentLog()
    : logger_(std::make_shared<base::slog::Logger>(std::make_shared<DiscardHandler>())),
      val_queue_(std::make_shared<ValFileQueue>()) {}

AgentLog::~AgentLog() = default;

// May be called again: flags, forwarding and directory follow the newest configuration, while log
// path and level stay those of the call that opened the file. If opening fails, writer_ stays
// unset and a later call tries again.
base::Result<void> AgentLog::Start(const shared::Config& cfg) {
  verbose_.store(cfg.Debug.Verbose, std::memory_order_relaxed);
  val_files_.store(cfg.Debug.ValFiles, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  has_config_ = true;
  fwd_err_ = cfg.Agent.Log.FwdErrState;
  fwd_warn_ = cfg.Agent.Log.FwdWarnState;
  dir_ = cfg.Agent.Dir;
  if (writer_) return base::Ok();  // the log is made once, by the first configuration

  // The path without the escapes meant for command lines shown to users.
  std::string path = cfg.Agent.Log.File;
  if (path.empty()) {
    // With Dir "/a/x/../b" and ID "n1" this gives "/a/b/logs/n1.jsonl".
    path = (std::filesystem::path(cfg.Agent.Dir) / "logs" / (cfg.Agent.ID + ".jsonl"))
               .lexically_normal()
               .string();
  }
  // The writer creates the missing directories (the agent's and logs/) 0700.
  std::shared_ptr<RotatingWriter> writer = TRY(RotatingWriter::Open(path, {}));
  base::slog::HandlerOptions options{.level = cfg.Agent.Log.Level, .replace_attr = TimeInUtc};
  // The callback shares ownership of the writer, so a logger copied out through Logger keeps it
  // alive even after this object is gone.
  auto handler = base::slog::NewJsonHandler(
      [writer](std::string_view line) { return writer->Write(line).error(); }, options);
  writer_ = writer;
  logger_ = std::make_shared<base::slog::Logger>(handler);
  path_ = path;
  return base::Ok();
}

void AgentLog::AttachMachine(std::shared_ptr<morvex::machine::Machine> mach) {
  std::lock_guard lock(mu_);
  mach_ = std::move(mach);
}

// Calls and value-file tasks that have already copied the pointer keep the machine alive until
// they finish.
void AgentLog::DetachMachine() {
  std::lock_guard lock(mu_);
  mach_.reset();
}

// Returns a copy, so one taken before Start goes on discarding after Start installs the real
// logger.
base::slog::Logger AgentLog::Logger() const {
  std::lock_guard lock(mu_);
  return *logger_;
}

std::string AgentLog::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

Attr AgentLog::ErrAttr(const base::Error& err) { return Attr("err", err); }

Attr AgentLog::EvAttr(const Event* e) {
  return Attr("mach_ev", e != nullptr ? e->name : std::string());
}

// Without a machine value in the context there are no attributes at all. The transition and the
// attached machine's URL are added only in verbose mode.
std::vector<Attr> AgentLog::CtxAttrs(const base::Context& ctx) const {
  std::shared_ptr<const morvex::machine::CtxValue> value = ctx.Value(morvex::machine::CtxKey);
  if (!value) return {};
  std::vector<Attr> attrs{Attr("mach_ctx", value->Url())};
  if (!verbose_.load(std::memory_order_relaxed)) return attrs;
  std::string tx = value->UrlTx(true);
  if (!tx.empty()) attrs.emplace_back("mach_tx", tx);
  std::shared_ptr<morvex::machine::Machine> mach;
  {
    std::lock_guard lock(mu_);
    mach = mach_;
  }
  // Called with mu_ released: the mutex is not recursive, so a machine that logged through this
  // object from inside the call would deadlock. Forward keeps to the same order.
  if (mach) attrs.emplace_back("mach_log", mach->Url(true));
  return attrs;
}

void AgentLog::Forward(Kind kind) {
  std::shared_ptr<morvex::machine::Machine> mach;
  {
    std::lock_guard lock(mu_);
    bool on = kind == Kind::kWarn ? fwd_warn_ : fwd_err_;
    if (!has_config_ || !on) return;
    mach = mach_;
  }
  if (mach) mach->Add1(kind == Kind::kWarn ? "WarnLog" : "ErrLog");
}

// Attributes come out in the order first, attrs, last. The level is checked before the merge, so a
// disabled entry costs only the lookup. No state is raised here; that is Forward's part.
void AgentLog::Write(base::slog::Level level, std::string_view msg, std::vector<Attr> first,
                     std::vector<Attr> attrs, std::vector<Attr> last) {
  std::shared_ptr<base::slog::Logger> logger;
  {
    std::lock_guard lock(mu_);
    logger = logger_;
  }
  base::Context background = base::Background();
  if (!logger->Enabled(background, level)) return;
  first.insert(first.end(), std::make_move_iterator(attrs.begin()),
               std::make_move_iterator(attrs.end()));
  first.insert(first.end(), std::make_move_iterator(last.begin()),
               std::make_move_iterator(last.end()));
  logger->Log(background, level, msg, std::move(first));
}

void AgentLog::WriteStdLog(std::string_view line) {
  if (!verbose_.load(std::memory_order_relaxed)) return;
  size_t start = line.find_first_not_of(" \t\r\n");
  size_t end = line.find_last_not_of(" \t\r\n");
  // For " hi\n" start is 1 and end is 2, giving "hi". A line of only whitespace is still logged,
  // with an empty message.
  std::string_view text =
      start == std::string_view::npos ? "" : line.substr(start, end - start + 1);
  Write(base::slog::kLevelDebug, text, {}, {Attr("source", "stdlib/log")}, {});
}

void AgentLog::SetConsole(std::function<void(std::string_view line)> print) {
  std::lock_guard lock(mu_);
  console_ = std::move(print);
}

void AgentLog::Console(std::string_view line) const {
  std::function<void(std::string_view)> print;
  {
    std::lock_guard lock(mu_);
    // Calling a copy outside the lock lets the callback log or call SetConsole itself; a callback
    // just replaced may therefore still run once more.
    print = console_;
  }
  if (print) print(line);
}

// Validates and encodes on the caller's thread, then leaves the disk write to a task. A null ctx
// means there is no cancellation to check.
void AgentLog::ValFileJson(const base::Context* ctx, std::string_view name, std::string_view json,
                           const shared::ValEnc& enc) {
  if (!val_files_.load(std::memory_order_relaxed)) return;
  if (!ValidFileName(name)) {
    LogErr("dbg_file", base::Errorf("%w: %q", ErrBadValFileName, name));
    return;
  }
  base::Result<std::pair<std::string, std::string>> encoded = Encode(json, enc);
  if (!encoded.ok()) {
    LogErr("dbg_file", encoded.error());
    return;
  }
  std::shared_ptr<morvex::machine::Machine> mach;
  std::shared_ptr<base::slog::Logger> logger;
  std::string agent_dir;
  bool fwd_err = false;
  {
    std::lock_guard lock(mu_);
    mach = mach_;
    logger = logger_;
    agent_dir = dir_;
    // The task uses the forwarding choice, logger and machine as they are now; a later Start or
    // DetachMachine does not alter them.
    fwd_err = has_config_ && fwd_err_;
  }
  std::string dir = (std::filesystem::path(agent_dir) / "vals").string();
  ::mkdir(agent_dir.c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);  // a failure shows as the write's error
  std::string path = dir + "/" + std::string(name) + encoded->second;
  // A snapshot asked under a context already ended is not written; once
  // queued, the task runs to the end, or the file would stay marked busy.
  if (ctx != nullptr && ctx->Err()) return;
  std::shared_ptr<ValFileQueue> queue = val_queue_;
  {
    std::lock_guard lock(queue->mu);
    // Keyed by the full path with extension, so one name saved as YAML and as JSON has two
    // independent entries.
    ValFileQueue::File& file = queue->files[path];
    // While a task is busy, written may be about to change: with A on disk and B being written, a
    // new request for A must be queued, or the file would end up as B.
    if (!file.busy && file.written == encoded->first) return;  // unchanged
    // Replaces a snapshot still waiting: if B and then C arrive while A is being written, B is
    // skipped and C is written.
    file.next = std::move(encoded->first);
    if (file.busy) return;  // the running task takes it
    file.busy = true;
  }
  // The task holds what it needs, never this log, which may be gone first.
  auto work = [logger, mach, fwd_err, path, queue] {
    for (;;) {
      std::string bytes;
      {
        std::lock_guard lock(queue->mu);
        ValFileQueue::File& file = queue->files[path];
        // Looking for more work and clearing busy happen under one lock, so a snapshot arriving
        // now is either seen here or starts a task of its own.
        if (!file.next || file.next == file.written) {
          file.next.reset();
          file.busy = false;
          return;
        }
        bytes = std::move(*file.next);
        // Moving the string out leaves the optional engaged, so without this reset the loop would
        // take the moved-from string as another snapshot.
        file.next.reset();
      }
      // Runs without the queue's lock, so callers can queue newer snapshots during a slow write.
      base::Result<void> written = base::WriteFileAtomic(path, bytes, 0600);
      {
        std::lock_guard lock(queue->mu);
        ValFileQueue::File& file = queue->files[path];
        if (written.ok()) {
          file.written = std::move(bytes);
        } else {
          file.written.reset();  // the same snapshot is tried again
        }
      }
      if (written.ok()) continue;
      // Reports through the captured machine and logger, as LogErr would need this object. The
      // loop then goes on to a waiting snapshot, if any; the failed bytes are not retried until
      // requested again.
      if (fwd_err && mach) mach->Add1("ErrLog");
      logger->Error("dbg_file", {Attr("err", written.error())});
    }
  };
  if (mach) {
    // Runs under a background context, so the end of the caller's ctx does not stop a queued
    // write.
    mach->Go(base::Background(), std::move(work));
  } else {
    base::Go("vantic-valfile", std::move(work));
  }
}

}  // namespace vantic
