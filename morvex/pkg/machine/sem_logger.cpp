/*
 * Keeps a machine's logging settings and recorded pipes, and turns the Exception state's arguments
 * into log lines. Lines leave through Log to the host's callback; the level and the log function
 * are only stored here for others to read. The log function and the args mapper are replaced whole
 * in shared cells, so a thread still using the old one can finish with it. Pipe changes log their
 * line first and then edit the list under its mutex, and they do so only while the graph switch is
 * on.
 */
#include "morvex/pkg/machine/sem_logger.h"

#include "base/format/format.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {
namespace {

const char* KindWord(bool is_add) { return is_add ? "add" : "remove"; }

std::string JoinSpaces(const S& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out;
}

}  // namespace

std::string SprintfValues(std::string_view tmpl, const LogValues& values) {
  std::vector<base::internal::FormatArg> erased;
  erased.reserve(values.size());
  for (const base::Any& value : values) {
    // Errors and texts go in as themselves, so "%w" wraps and types read right.
    if (const base::Error* err = value.Get<base::Error>()) {
      erased.push_back(base::internal::MakeArg(*err));
    } else if (const std::string* text = value.Get<std::string>()) {
      erased.push_back(base::internal::MakeArg(*text));
    } else {
      erased.push_back(base::internal::MakeArg(value));
    }
  }
  return base::internal::FormatString(tmpl, erased).text;
}

MachineSemLogger::MachineSemLogger(SemLoggerHost host, LogArgsMapperFn mapper)
    : host_(std::move(host)) {
  // Goes through the setter so that the mapper cell and its flag agree from the start.
  SetArgsMapper(std::move(mapper));
}

void MachineSemLogger::AddPipeIn(bool is_add, std::string_view target_state,
                                 std::string_view source_mach) {
  // A pipe added while the switch is off is not recorded, and turning the switch on later does not
  // bring it back.
  if (!graph_.load()) return;
  Log(LogLevel::kOps, "[pipe-in:%s] %s from %s",
      MakeLogValues(KindWord(is_add), target_state, source_mach));
  // Taken only after the line is logged: if the host's callback called Pipes while this thread
  // held the non-recursive mutex, the thread would deadlock.
  std::lock_guard lock(pipes_mu_);
  pipes_.push_back(Pipe{.is_add = is_add,
                        .target_state = std::string(target_state),
                        .source_mach = std::string(source_mach)});
}

void MachineSemLogger::AddPipeOut(bool is_add, std::string_view source_state,
                                  std::string_view target_mach) {
  if (!graph_.load()) return;
  Log(LogLevel::kOps, "[pipe-out:%s] %s to %s",
      MakeLogValues(KindWord(is_add), source_state, target_mach));
  std::lock_guard lock(pipes_mu_);
  // No direction is stored: Pipes recognises an outbound pipe by its non-empty source_state.
  pipes_.push_back(Pipe{.is_add = is_add,
                        .source_state = std::string(source_state),
                        .target_mach = std::string(target_mach)});
}

LogArgsMapperFn MachineSemLogger::ArgsMapper() const {
  if (!has_args_mapper_.load(std::memory_order_acquire)) return LogArgsMapperFn();
  // A removal can fall between the flag check and this load, so the flag may have been up and the
  // pointer still be null.
  std::shared_ptr<const LogArgsMapperFn> mapper = args_mapper_.load();
  return mapper != nullptr ? *mapper : LogArgsMapperFn();
}

bool MachineSemLogger::MapArgs(const A& args,
                               std::optional<std::map<std::string, std::string>>& out) const {
  if (!has_args_mapper_.load(std::memory_order_acquire)) return false;
  // The shared pointer keeps the mapper alive through the call even if another thread replaces it,
  // and spares the copy that ArgsMapper makes.
  std::shared_ptr<const LogArgsMapperFn> mapper = args_mapper_.load();
  if (mapper == nullptr || !*mapper) return false;
  out = (*mapper)(args);
  return true;
}

LoggerFn MachineSemLogger::Logger() const {
  std::shared_ptr<const LoggerFn> logger = logger_.load();
  return logger != nullptr ? *logger : LoggerFn();
}

std::vector<std::shared_ptr<LogEntry>> MachineSemLogger::Pipes() const {
  // Turning the switch off hides the list without clearing it; the recorded pipes show again once
  // it is back on.
  if (!graph_.load()) return {};
  std::lock_guard lock(pipes_mu_);
  std::vector<std::shared_ptr<LogEntry>> entries;
  entries.reserve(pipes_.size());
  for (const Pipe& pipe : pipes_) {
    std::string text = !pipe.source_state.empty()
                           ? base::Sprintf("[pipe-out:%s] %s to %s", KindWord(pipe.is_add),
                                           pipe.source_state, pipe.target_mach)
                           : base::Sprintf("[pipe-in:%s] %s from %s", KindWord(pipe.is_add),
                                           pipe.target_state, pipe.source_mach);
    entries.push_back(std::make_shared<LogEntry>(LogEntry{LogLevel::kOps, std::move(text)}));
  }
  return entries;
}

void MachineSemLogger::RemovePipes(std::string_view mach_id) {
  if (!graph_.load()) return;
  Log(LogLevel::kOps, "[pipe:gc] %s", MakeLogValues(mach_id));
  std::lock_guard lock(pipes_mu_);
  // A pipe fills either source_mach or target_mach, depending on its direction, so both are
  // compared.
  std::erase_if(pipes_, [&](const Pipe& pipe) {
    return pipe.source_mach == mach_id || pipe.target_mach == mach_id;
  });
}

void MachineSemLogger::SetArgsMapper(LogArgsMapperFn mapper) {
  // Declared before the lock: the mapper replaced goes after it.
  std::shared_ptr<const LogArgsMapperFn> held;
  if (mapper) held = std::make_shared<const LogArgsMapperFn>(std::move(mapper));
  // Worked out before the exchange, which puts the previous mapper into `held`.
  bool has = held != nullptr;
  // Without the lock, a removal could lower the flag, an install fill the cell and raise the flag,
  // and the removal then empty the cell: the flag would stay up with no mapper behind it.
  std::lock_guard lock(mapper_set_mu_);
  if (!has) has_args_mapper_.store(false, std::memory_order_release);
  // When one mapper replaces another the flag stays up throughout, so readers get the old or the
  // new one, never none.
  held = args_mapper_.exchange(std::move(held));
  if (has) has_args_mapper_.store(true, std::memory_order_release);
}

void MachineSemLogger::SetArgsMapperDef(std::vector<std::string> names) {
  // Starts from a copy of kLogArgs on each call, so names given in an earlier call do not carry
  // over.
  std::vector<std::string> all = kLogArgs;
  all.insert(all.end(), names.begin(), names.end());
  SetArgsMapper(NewLogArgsMapper(kLogArgsMaxLen, std::move(all)));
}

// Installs a function that does nothing instead of clearing the cell, because a null cell means
// printing to standard output.
void MachineSemLogger::SetEmpty(LogLevel level) {
  // The function first, then the level: a line in between sees the new
  // function with the old level.
  logger_.store(
      std::make_shared<const LoggerFn>([](LogLevel, std::string_view, const LogValues&) {}));
  level_.store(level.value);
}

void MachineSemLogger::SetLogger(LoggerFn logger) {
  // An empty function becomes a null cell, not a cell holding an empty function, since null is
  // what selects standard output. The level is left alone either way.
  if (!logger) {
    logger_.store(nullptr);
    return;
  }
  logger_.store(std::make_shared<const LoggerFn>(std::move(logger)));
}

void MachineSemLogger::SetSimple(SimpleLoggerFn logf, LogLevel level) {
  // Checked before anything is stored, so a call that throws leaves the function and the level as
  // they were.
  if (!logf) throw Panic("logf cannot be nil");
  logger_.store(std::make_shared<const LoggerFn>(
      [logf = std::move(logf)](LogLevel, std::string_view tmpl, const LogValues& values) {
        logf(tmpl, values);
      }));
  level_.store(level.value);
}

void MachineSemLogger::SetTags() {
  if (!graph_.load()) return;
  std::vector<std::string> tags = host_.tags ? host_.tags() : std::vector<std::string>{};
  // The list is boxed as one value for the single "%s"; without a tags callback it is empty and
  // the line is still logged.
  Log(LogLevel::kOps, "[tags] #%s", MakeLogValues(tags));
}

void MachineSemLogger::Log(LogLevel level, std::string_view format, LogValues values) {
  // The level is passed on untested, as filtering is the callback's part; with no callback the
  // line is dropped.
  if (host_.log) host_.log(level, format, std::move(values));
}

bool MachineSemLogger::IsLogStackTrace() const {
  return host_.log_stack_trace && host_.log_stack_trace();
}

void ExceptionHandler::ExceptionState(Event* event) {
  if (event == nullptr || event->MachApi() == nullptr) return;
  SemLogger& logger = event->MachApi()->SemLogger();
  auto [args, found] = ParseArgsCheck<AException>(event->args);
  base::Error err =
      args->err ? args->err : base::Error::New("missing error in args to ExceptionState");
  // Needs both the machine's switch and a captured trace; otherwise the short form avoids ending
  // the line with an empty trace.
  bool with_trace = logger.IsLogStackTrace() && !args->err_trace.empty();
  if (args->panic != nullptr) {
    const ExceptionArgsPanic& panic = *args->panic;
    // Stays empty when the panic carries no transition or mutation: called states A and B with the
    // error "boom" then give "[error:] A B (boom)".
    std::string type;
    if (panic.transition != nullptr && panic.transition->mutation != nullptr) {
      type = panic.transition->mutation->type.String();
    }
    std::string called = JoinSpaces(panic.called_states);
    if (with_trace) {
      logger.Log(LogLevel::kChanges, "[error:%s] %s (%s)\n%s",
                 MakeLogValues(type, called, err, args->err_trace));
    } else {
      logger.Log(LogLevel::kChanges, "[error:%s] %s (%s)", MakeLogValues(type, called, err));
    }
    // Leaves here so that a panic is logged once, not again in the plain form below.
    return;
  }
  std::string text(TrimSpace(err.Message()));
  if (with_trace) {
    logger.Log(LogLevel::kChanges, "[error] %s\n%s", MakeLogValues(text, args->err_trace));
  } else {
    logger.Log(LogLevel::kChanges, "[error] %s", MakeLogValues(text));
  }
}

}  // namespace morvex::machine
