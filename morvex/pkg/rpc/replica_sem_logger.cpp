/*
 * Implements the replica's semantic logger as a thin layer over the replica's own atomics and its
 * LogAt. Pipe calls write a log line and then record the pipe in a list, from which Pipes()
 * rebuilds the same texts as log entries. The setters replace the replica's log function and
 * level, so they affect everything the replica logs through them.
 */
#include "morvex/pkg/rpc/replica_sem_logger.h"

#include "morvex/pkg/rpc/network_machine.h"

namespace morvex::rpc {

namespace {
// An added pipe from state "Ready" to machine "db1" reads "[pipe-out:add] Ready to db1".
std::string PipeOutText(const machine::Pipe& pipe) {
  return base::Sprintf("[pipe-out:%s] %s to %s", pipe.is_add ? "add" : "remove", pipe.source_state,
                       pipe.target_mach);
}
std::string PipeInText(const machine::Pipe& pipe) {
  return base::Sprintf("[pipe-in:%s] %s from %s", pipe.is_add ? "add" : "remove", pipe.target_state,
                       pipe.source_mach);
}
}  // namespace

// Leaves target_state and source_mach empty; Pipes() tells the two directions apart by which
// fields are set. A pipe added while the graph switch is off is not recorded later.
void ReplicaSemLogger::AddPipeOut(bool is_add, std::string_view source_state,
                                  std::string_view target_mach) {
  if (!graph_.load()) return;
  machine::Pipe pipe{.is_add = is_add,
                     .source_state = std::string(source_state),
                     .target_mach = std::string(target_mach)};
  // The text goes in as a value for "%s", so a percent sign in a name is not read as a format.
  // Logging comes before the lock, so a log function that calls Pipes() does not deadlock.
  replica_->LogAt(machine::LogLevel::kOps, "%s", machine::MakeLogValues(PipeOutText(pipe)));
  std::lock_guard lock(pipes_mx_);
  pipes_.push_back(std::move(pipe));
}

void ReplicaSemLogger::AddPipeIn(bool is_add, std::string_view target_state,
                                 std::string_view source_mach) {
  if (!graph_.load()) return;
  machine::Pipe pipe{.is_add = is_add,
                     .target_state = std::string(target_state),
                     .source_mach = std::string(source_mach)};
  replica_->LogAt(machine::LogLevel::kOps, "%s", machine::MakeLogValues(PipeInText(pipe)));
  std::lock_guard lock(pipes_mx_);
  pipes_.push_back(std::move(pipe));
}

void ReplicaSemLogger::RemovePipes(std::string_view mach_id) {
  if (!graph_.load()) return;
  replica_->LogAt(machine::LogLevel::kOps, "[pipe:gc] %s",
                  machine::MakeLogValues(std::string(mach_id)));
  std::lock_guard lock(pipes_mx_);
  // The other machine is in target_mach for outgoing pipes and in source_mach for incoming ones,
  // so both are compared. The unused one is empty, hence an empty mach_id would match every pipe
  // recorded with the usual fields.
  std::erase_if(pipes_, [&](const machine::Pipe& pipe) {
    return pipe.source_mach == mach_id || pipe.target_mach == mach_id;
  });
}

std::vector<std::shared_ptr<machine::LogEntry>> ReplicaSemLogger::Pipes() const {
  if (!graph_.load()) return {};
  std::lock_guard lock(pipes_mx_);
  std::vector<std::shared_ptr<machine::LogEntry>> entries;
  for (const machine::Pipe& pipe : pipes_) {
    // An empty source_state marks an incoming pipe, so an outgoing one must be added with a state
    // name to be shown as such.
    entries.push_back(std::make_shared<machine::LogEntry>(
        machine::LogEntry{machine::LogLevel::kOps,
                          pipe.source_state.empty() ? PipeInText(pipe) : PipeOutText(pipe)}));
  }
  return entries;
}

void ReplicaSemLogger::EnableId(bool enable) { replica_->log_id_.store(enable); }
bool ReplicaSemLogger::IsId() const { return replica_->log_id_.load(); }
machine::LogLevel ReplicaSemLogger::Level() const {
  return machine::LogLevel{replica_->log_level_.load()};
}
machine::LoggerFn ReplicaSemLogger::Logger() const {
  // The local pointer keeps the function alive while it is copied, even if another thread replaces
  // it meanwhile.
  std::shared_ptr<const machine::LoggerFn> logger = replica_->logger_.load();
  return logger ? *logger : machine::LoggerFn();
}
void ReplicaSemLogger::SetLevel(machine::LogLevel level) {
  replica_->log_level_.store(level.value);
}
void ReplicaSemLogger::SetLogger(machine::LoggerFn logger) {
  // An empty function is stored as null, which Logger() turns back into an empty function.
  replica_->logger_.store(logger ? std::make_shared<const machine::LoggerFn>(std::move(logger))
                                 : nullptr);
}
void ReplicaSemLogger::SetEmpty(machine::LogLevel level) {
  // Installs a function that does nothing rather than none, so Logger() returns a callable one
  // afterwards.
  SetLogger([](machine::LogLevel, std::string_view, const machine::LogValues&) {});
  SetLevel(level);
}
void ReplicaSemLogger::SetSimple(machine::SimpleLoggerFn logf, machine::LogLevel level) {
  // The simple function takes no level, so the adapter drops it. Function and level are two
  // separate stores: a line logged in between meets the new function with the old level.
  SetLogger([logf = std::move(logf)](machine::LogLevel, std::string_view format,
                                     const machine::LogValues& values) { logf(format, values); });
  SetLevel(level);
}
void ReplicaSemLogger::SetTags() {
  if (!graph_.load()) return;
  // Tags "a" and "b" are joined to "a b" and logged as "[tags] #a b", with one "#" in front of the
  // whole list.
  std::string tags;
  for (const std::string& tag : replica_->Tags()) {
    if (!tags.empty()) tags += ' ';
    tags += tag;
  }
  replica_->LogAt(machine::LogLevel::kOps, "[tags] #%s", machine::MakeLogValues(tags));
}
void ReplicaSemLogger::Log(machine::LogLevel level, std::string_view format,
                           machine::LogValues values) {
  replica_->LogAt(level, format, std::move(values));
}
bool ReplicaSemLogger::IsLogStackTrace() const { return replica_->log_stack_trace.load(); }

}  // namespace morvex::rpc
