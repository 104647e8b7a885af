/*
 * Wraps errors for a machine, reshapes short texts, runs helper programs and connects a machine to
 * its telemetry. The text functions depend on their arguments alone. IsWsl and OpenURL go through
 * Run, which blocks until the child exits; OpenURL calls IsWsl first to choose its command, so
 * uname runs before the opener. The mutable state shared between calls is the `sinks` pointer,
 * guarded by a mutex: MachTelemetry binds what SetTelemetrySinks stored last, so sinks set later
 * don't reach a machine that was already bound.
 */
#include "vantic/shared/services.h"

#include <re2/re2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "vantic/shared/records.h"

extern char** environ;

namespace vantic::shared {

// ---- error states ----

namespace {
// Without an error the machine is not touched, so callers can pass an outcome on without testing
// it. Otherwise the sentinel and the cause each get a %w, the sentinel first.
morvex::machine::Result AddErrWrapped(morvex::machine::Event* event, morvex::machine::Api& mach,
                                      std::string_view state, const base::Error& sentinel,
                                      base::Error err, morvex::machine::A args) {
  if (!err) return morvex::machine::Result{0};
  return mach.EvAddErrState(event, state, base::Errorf("%w: %w", sentinel, err), std::move(args));
}
}  // namespace

morvex::machine::Result AddErrDB(morvex::machine::Event* event, morvex::machine::Api& mach,
                                 base::Error err, morvex::machine::A args) {
  return AddErrWrapped(event, mach, "ErrDB", ErrDB, std::move(err), std::move(args));
}

morvex::machine::Result AddErrAI(morvex::machine::Event* event, morvex::machine::Api& mach,
                                 base::Error err, morvex::machine::A args) {
  return AddErrWrapped(event, mach, "ErrAI", ErrAI, std::move(err), std::move(args));
}

// ---- texts ----

std::string Dedent(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Lines of only blanks become empty and do not count for the margin.
  std::optional<std::string> margin;
  for (std::string& line : lines) {
    size_t content = line.find_first_not_of(" \t");
    if (content == std::string::npos) {
      line.clear();
      continue;
    }
    std::string indent = line.substr(0, content);
    // An unset margin means that no line with content was seen yet. An empty one means that the
    // common margin is gone for good, since every indent starts with the empty string. Indents of
    // 6, 4 and 8 spaces give margins of 6, 4 and 4.
    if (!margin) {
      margin = indent;
    } else if (indent.starts_with(*margin)) {
      // deeper or equal: the margin stays
    } else if (margin->starts_with(indent)) {
      margin = indent;
    } else {
      margin = "";  // blanks that disagree: no common margin
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view line = lines[i];
    // Emptied lines don't start with a non-empty margin; the test keeps remove_prefix from running
    // past their end.
    if (margin && line.starts_with(*margin)) line.remove_prefix(margin->size());
    out += line;
  }
  return out;
}

// The whole trimmed text has to be a number: "2 eggs" gives -1, and so does a value beyond
// int64_t. A minus sign is read too, so "-1" looks the same as a failure.
int64_t NumRef(std::string_view text) {
  size_t start = text.find_first_not_of(" \n\t.");
  if (start == std::string_view::npos) return -1;
  size_t end = text.find_last_not_of(" \n\t.");
  std::string_view number = text.substr(start, end - start + 1);
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || ptr != number.data() + number.size() || number.empty()) return -1;
  return value;
}

std::string EnglishNumber(int64_t value) {
  std::string digits = base::Sprintf("%d", value);
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Tests how many digits are still to come: 1234567 has 6 left at i = 1 and 3 at i = 4, which
    // gives 1,234,567. With the sign still there, -123 would become "-,123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string StripBrackets(std::string_view text) {
  static const re2::RE2 pattern{std::string(kBracketPattern)};
  std::string out(text);
  re2::RE2::GlobalReplace(&out, pattern, "");
  return out;
}

std::string UrlWithoutUserInfo(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  std::string_view whole =
      url.substr(authority, authority_end == std::string_view::npos ? std::string_view::npos
                                                                    : authority_end - authority);
  size_t at = whole.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

// ---- processes ----

namespace {

// Runs the program with an argument vector; returns its exit status.
base::Result<int> Run(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr && pipe(pipe_fds) != 0) {
    return base::Errorf("pipe: %s", std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    // This has to come before addclosefrom_np, which closes the original write end in the child.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  // Only the standard three: not this program's sockets (Boost.Asio opens
  // them without close-on-exec) nor the pipe's own descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or read would never report the end of the output.
  if (output != nullptr) close(pipe_fds[1]);
  if (spawned != 0) {
    if (output != nullptr) close(pipe_fds[0]);
    return base::Errorf("exec: \"%s\": %s", argv[0], std::strerror(spawned));
  }
  // Reading comes before waitpid: a child that fills the pipe blocks until it is read, so waiting
  // first could hang both.
  if (output != nullptr) {
    char buffer[1024];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      // Output past the limit is read and dropped so that the child can finish. The size is tested
      // before a whole chunk is added, so the text can pass 64 KiB by up to 1023 bytes.
      if (n > 0 && output->size() < 64 * 1024) output->append(buffer, n);
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Errorf("wait: %s", std::strerror(errno));
  }
  // A child ended by a signal has no exit status, hence an error; a non-zero exit is a normal
  // result that the caller has to judge.
  if (!WIFEXITED(status)) return base::Errorf("%s: killed by a signal", argv[0]);
  return WEXITSTATUS(status);
}

}  // namespace

bool IsWsl() {
  std::string out;
  base::Result<int> status = Run({"uname", "-r"}, &out);
  if (!status.ok()) return false;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out.find("microsoft") != std::string::npos;
}

base::Result<void> OpenURL(const std::string& url) {
  std::vector<std::string> argv = IsWsl() ? std::vector<std::string>{"cmd.exe", "start", url}
                                          : std::vector<std::string>{"xdg-open", url};
  int status = TRY(Run(argv, nullptr));
  if (status != 0) return base::Errorf("exit status %d", status);
  return base::Ok();
}

std::string GetVersion() {
#ifdef LARIMO_BUILD_VERSION
  std::string_view version = LARIMO_BUILD_VERSION;
  if (!version.empty()) return std::string(version);
#endif
  return "(devel)";
}

// ---- logging ----

size_t SlogWriter::Write(std::string_view bytes) {
  std::string_view text = bytes;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  logger_.Log(base::Background(), level_, text);
  // The dropped newline counts as written: "hi\n" logs "hi" and returns 3, so callers see no short
  // write.
  return bytes.size();
}

// ---- telemetry ----

namespace {
std::mutex sinks_mu;
std::shared_ptr<TelemetrySinks> sinks;  // guarded by sinks_mu
}  // namespace

void SetTelemetrySinks(std::shared_ptr<TelemetrySinks> next) {
  std::lock_guard lock(sinks_mu);
  sinks = std::move(next);
}

void MachTelemetry(const std::shared_ptr<morvex::machine::Api>& mach,
                   morvex::machine::LogArgsMapperFn mapper) {
  mach->SemLogger().SetLevel(morvex::machine::LogLevel::kChanges);
  mach->SemLogger().SetArgsMapper(
      mapper ? std::move(mapper)
             : morvex::machine::LogArgsMapperFn(&morvex::machine::LogArgsMapper));
  if (base::Error err = morvex::helpers::MachDebugEnv(mach)) {
    mach->AddErr(err);
  }
  std::shared_ptr<TelemetrySinks> current;
  {
    // The lock covers only the pointer copy. That copy keeps the sinks alive if another thread
    // replaces them, and a sink may call SetTelemetrySinks without deadlocking on this mutex.
    std::lock_guard lock(sinks_mu);
    current = sinks;
  }
  if (!current) return;
  current->BindMetrics(mach);
  for (auto bind : {&TelemetrySinks::BindLogSink, &TelemetrySinks::BindDashboards,
                    &TelemetrySinks::BindTracing}) {
    // The loop goes on after an error, so a failing log sink doesn't keep dashboards and tracing
    // from being bound.
    if (base::Error err = ((*current).*bind)(mach)) mach->AddErr(err);
  }
}

}  // namespace vantic::shared
