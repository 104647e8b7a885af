/*
 * Adapts one NetworkMachine to the SemLogger interface through a raw back pointer. Level, log
 * function and id switch live in the replica, while the graph and steps switches and the pipe list
 * live here. The switches are atomics and the list has its own mutex, so they can be used from
 * several threads.
 */
#pragma once
// The semantic logger a network replica hands out: it works on the
// replica's own level, log function and id switch; the pipe and tag
// operations act only while its graph switch is on.
#include <atomic>
#include <mutex>
#include <vector>

#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::rpc {

// A forward declaration is enough here; methods that reach into the replica are defined in the
// .cpp, which includes its full type.
class NetworkMachine;

class ReplicaSemLogger final : public machine::SemLogger {
 public:
  explicit ReplicaSemLogger(NetworkMachine* replica) : replica_(replica) {}

  void AddPipeIn(bool is_add, std::string_view target_state, std::string_view source_mach) override;
  void AddPipeOut(bool is_add, std::string_view source_state,
                  std::string_view target_mach) override;
  // Stays null whatever is passed to SetArgsMapper or SetArgsMapperDef, as both ignore their
  // argument.
  machine::LogArgsMapperFn ArgsMapper() const override { return nullptr; }
  void EnableArgs(bool) override {}
  void EnableCan(bool) override {}
  // Flips only the switch: pipes already recorded stay in the list and show again once it is back
  // on.
  void EnableGraph(bool enable) override { graph_.store(enable); }
  void EnableId(bool enable) override;
  void EnableQueued(bool) override {}
  void EnableStateCtx(bool) override {}
  void EnableSteps(bool enable) override { steps_.store(enable); }
  void EnableWhen(bool) override {}
  // Args, can, queued, state context and when logging cannot be switched off here: their Enable
  // calls do nothing and these answer true.
  bool IsArgs() const override { return true; }
  bool IsCan() const override { return true; }
  bool IsGraph() const override { return graph_.load(); }
  bool IsId() const override;
  bool IsQueued() const override { return true; }
  bool IsStateCtx() const override { return true; }
  bool IsSteps() const override { return steps_.load(); }
  bool IsWhen() const override { return true; }
  machine::LogLevel Level() const override;
  machine::LoggerFn Logger() const override;
  std::vector<std::shared_ptr<machine::LogEntry>> Pipes() const override;
  void RemovePipes(std::string_view mach_id) override;
  void SetArgsMapper(machine::LogArgsMapperFn) override {}
  void SetArgsMapperDef(std::vector<std::string>) override {}
  void SetEmpty(machine::LogLevel level) override;
  void SetLevel(machine::LogLevel level) override;
  void SetLogger(machine::LoggerFn logger) override;
  void SetSimple(machine::SimpleLoggerFn logf, machine::LogLevel level) override;
  void SetTags() override;
  void Log(machine::LogLevel level, std::string_view format, machine::LogValues values) override;
  bool IsLogStackTrace() const override;

 private:
  // Never checked for null and not kept alive by this pointer, so the logger must not be used once
  // the replica is gone.
  NetworkMachine* replica_;  // owns this logger
  std::atomic<bool> steps_{false};
  std::atomic<bool> graph_{false};
  // Mutable so that the const Pipes() can lock it.
  mutable std::mutex pipes_mx_;
  std::vector<machine::Pipe> pipes_;  // guarded by pipes_mx_
};

}  // namespace morvex::rpc
