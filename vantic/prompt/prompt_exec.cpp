// One call of a prompt: state check, provider choice, retries, fallback,
// the database row and the prompt files.

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/file/atomic_write.h"
#include "base/format/english.h"
#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/json/dump.h"
#include "base/timex/duration.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/time.h"
#include "vantic/agent.h"
#include "vantic/db/db.h"
#include "vantic/prompt/prompt.h"
#include "vantic/prompt/prompt_engine.h"
#include "vantic/shaper/core/conversation.h"
#include "vantic/shared/services.h"

namespace vantic::prompt {
namespace {

namespace mm = morvex::machine;

// Sizes are in bytes: 300 bytes pass whole, 301 become the first 300 plus "...".
std::string PromptExecCut(const std::string& text) {
  if (text.size() <= kPromptLogCut) return text;
  return text.substr(0, kPromptLogCut) + "...";
}

// An error of a context that ended (cancelled or past its deadline).
bool IsCancellation(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded);
}

// With Dir "out" this is "out/prompts"; with no configuration or an empty Dir it is "prompts"
// under the working directory. ExecJson creates the directory and TryProvider writes into it, so
// both must get the path from here.
std::filesystem::path PromptExecDir(const shared::Config* cfg) {
  std::string dir = cfg ? cfg->Agent.Dir : std::string();
  return dir.empty() ? std::filesystem::path("prompts") : std::filesystem::path(dir) / "prompts";
}

}  // namespace

// Inserts the request's row before anything is sent and returns its id. A failed insert is logged
// and gives 0, which UpdateDB takes as "no row", so a database error does not stop the call.
int64_t PromptEngine::SaveDB(const base::Context& ctx, int64_t history_len,
                             const std::string& system, const std::string& request,
                             const std::optional<std::string>& cache) {
  db::AddPromptParams row;
  const shared::Config* cfg = A->ConfigBase();
  std::shared_ptr<mm::Machine> mach = A->Mach();
  if (cfg) row.SessionID = cfg->SessionID;
  if (mach) {
    row.Agent = mach->Id();
    mm::Time time = mach->Time();
    row.MachTimeSum = static_cast<int64_t>(time.Sum());
    row.MachTime = time.String();
  }
  row.State = State;
  row.HistoryLen = history_len;
  // The system text is stored only near the start of a conversation. After one full exchange
  // history_len is already 2 and the column is left unset, which keeps the long text from being
  // repeated in each row.
  if (history_len <= 1) row.System = system;
  row.Request = request;
  row.Cache = cache;
  row.CreatedAt = std::chrono::system_clock::now();
  if (!Thread.empty()) row.Thread = Thread;
  int64_t id = 0;
  // The queries belong to the open connection: they are taken and used
  // while the database is held open, so a close waits for the insert
  // instead of freeing the connection under it.
  base::Result<void> saved = A->WithDBBase([&](base::SqlDb&) -> base::Result<void> {
    // TRY leaves only the lambda: the error lands in `saved` and id stays 0.
    db::Queries* queries = TRY(A->QueriesBase());
    if (queries == nullptr) return base::Errorf("no base database");
    id = TRY(queries->AddPrompt(ctx, row));
    return base::Ok();
  });
  if (!saved.ok()) {
    A->Logger().Error(ctx, "saveDB", {{"error", saved.error()}, {"ai", true}});
    return 0;
  }
  return id;
}

// Fills in the answer for a row made by SaveDB. No query runs in this body: it packs one into a
// closure and passes that to the machine with the BaseDBSaving state.
void PromptEngine::UpdateDB(const base::Context& ctx, int64_t id, const std::string& result,
                            const shared::PromptUsage& usage, const std::string& time_taken) {
  if (id == 0) return;
  std::shared_ptr<mm::Machine> mach = A->Mach();
  if (!mach) return;
  std::shared_ptr<mm::Event> event = mm::CtxToEv(ctx);
  std::string usage_text;
  // Usage is encoded compactly, then parsed again only to be indented by two. If encoding fails
  // the text stays empty and the answer is still saved.
  if (base::Result<std::string> compact = base::EncodeJson(usage); compact.ok()) {
    usage_text = base::DumpJson(nlohmann::json::parse(*compact), {}, 2);
  }
  AgentBaseAPI* agent = A;
  shared::ABaseDBSaving args;
  // Everything is captured by value, the agent pointer included, so the closure refers neither to
  // this prompt nor to locals that end with the method. It asks for the queries when it runs, not
  // now, because the connection may have changed by then.
  args.DBQuery = [agent, id, result, usage_text, time_taken](const base::Context& c) {
    base::Result<db::Queries*> queries = agent->QueriesBase();
    if (!queries.ok()) return queries.error();
    if (*queries == nullptr) return base::Errorf("no base database");
    db::AddPromptResponseParams params;
    params.Response = result;
    params.Usage = usage_text;
    if (!time_taken.empty()) params.HTimeTaken = time_taken;
    params.ID = id;
    base::Result<void> done = (*queries)->AddPromptResponse(c, params);
    return done.ok() ? base::Error() : done.error();
  };
  mach->EvAdd(event.get(), {"BaseDBSaving"}, mm::Pass(args));
}

// Gives one provider its tries and records the outcome. The history grows only after a success, so
// when this fails, the next provider chosen by ExecJson starts without traces of the failed
// exchange.
base::Result<ExecOutcome> PromptEngine::TryProvider(
    const base::Context& ctx, const std::shared_ptr<AIClient>& ai, const std::string& request_json,
    const std::vector<std::string>& cache_json, const PromptOpts& opts, const ProviderCall& call) {
  const shared::Config* cfg = A->ConfigBase();
  shared::ConfigAICommon* entry = ai->Cfg();
  if (entry == nullptr) return base::Errorf("%w: no provider found", shared::ErrAI);
  auto [conversation, system] = Conversation();
  std::optional<std::string> cache_text;
  // Earlier records go out as user messages of their own, after the history and before the new
  // request. For the row and the file they are joined as text, since each is already JSON: {"a":1}
  // and {"a":2} become [{"a":1},{"a":2}].
  if (!cache_json.empty()) {
    std::string joined = "[";
    for (size_t i = 0; i < cache_json.size(); ++i) {
      if (i > 0) joined += ",";
      joined += cache_json[i];
      conversation->AddUserMessage(cache_json[i]);
    }
    cache_text = joined + "]";
  }
  conversation->AddUserMessage(request_json);
  // The two taken off are the system message and the new request; cache messages do count. System,
  // one cache record and the request give 3 - 2 = 1.
  const int64_t history_len = static_cast<int64_t>(conversation->Length()) - 2;
  const bool log_prompts = cfg && cfg->Agent.Log.Prompts;
  std::vector<base::slog::Attr> attrs = {
      {"ai", true},
      {"model", entry->Model},
      {"provider", ai->Provider()},
      {"prompt_len", base::EnglishPrinter.Sprintf("%d", request_json.size())}};
  if (history_len > 0) attrs.push_back({"history_len", history_len});
  if (log_prompts) {
    attrs.push_back({"sys_prompt", PromptExecCut(system)});
    attrs.push_back({"prompt", PromptExecCut(request_json)});
  }
  base::slog::Logger log = A->Logger();
  log.Debug(ctx, "ai_req", attrs);

  const bool write_files = cfg && !cfg->Agent.Dir.empty();
  std::filesystem::path dir = PromptExecDir(cfg);
  std::string stem;
  if (write_files) {
    // A state name unfit for a file name ends the try here, before a row is saved or a request
    // sent.
    stem = TRY(PromptFileStem(State));
    auto write = [&](const char* suffix, const std::string& text) -> base::Result<void> {
      base::Result<void> done = base::WriteFileAtomic(dir / (stem + suffix), text, kPromptFileMode);
      if (!done.ok()) return base::Errorf("failed to write prompt file: %w", done.error());
      return base::Ok();
    };
    // The names hold only the state, so the next call of the same state writes to the same files.
    TRY(write(".sys.md", system));
    TRY(write(".prompt.json", request_json));
    if (cache_text) TRY(write(".cache.json", *cache_text));
  }
  const int64_t id = SaveDB(ctx, history_len, system, request_json, cache_text);
  // The state may have ended while files and row were written; stopping here saves a request
  // nobody waits for.
  if (base::Error err = ctx.Err()) return err;

  std::string reasoning;
  // The value sent is the prompt's own Reasoning; the option only switches it on. Option "high"
  // with Reasoning "medium" sends "medium", while "xhigh" is sent without the option. For a Gemini
  // client it stays empty.
  if (ai->OpenAI && (opts.Reasoning == "high" || Reasoning == "xhigh")) reasoning = Reasoning;
  base::Context call_ctx = ctx;
  // ProviderCall has no parameter for the field documents, so they travel in the context.
  if (!FieldDocs.empty()) {
    call_ctx =
        shaper::ContextWithFieldDocs(ctx, shaper::FieldDocs(FieldDocs.begin(), FieldDocs.end()));
  }
  // Below one attempt still makes one: a call never ends without a try.
  const int attempts = std::max(entry->Retries, 1);
  // Taken once, outside the loop, so the recorded time covers all tries and the waits between
  // them.
  const auto start = std::chrono::steady_clock::now();
  ProviderReply reply;
  for (int i = 0; i < attempts; ++i) {
    reply = call(call_ctx, *ai, *conversation, reasoning);
    // The context is checked before the reply, so an answer arriving after the state ended is
    // dropped, and an error caused by the ending is not blamed on the provider.
    if (base::Error err = ctx.Err()) return err;
    if (!reply.error) break;
    // A call ended by cancellation says nothing about the provider: it is
    // neither retried nor disabled.
    if (IsCancellation(reply.error)) break;
    // Retries counts all tries, not the extra ones: with 3, three 503 answers from Gemini mean two
    // waits and then the error. Leaving by this branch does not disable the provider.
    if (IsTransient(reply.error, ai->Gemini != nullptr)) {
      if (i + 1 == attempts) break;  // used up: the last error ends the try
      // The wait between tries also watches the context, so a state that ends during it ends the
      // call without another request.
      if (ctx.Done().WaitFor(std::chrono::seconds(1))) return ctx.Err();
      continue;
    }
    // A prompt that is too long is the request's doing, so the provider stays enabled for other
    // prompts.
    if (reply.error.Message().find("prompt is too long") == std::string::npos) {
      std::vector<base::slog::Attr> fail = {{"error", reply.error},
                                            {"ai", true},
                                            {"provider", ai->Provider()},
                                            {"model", entry->Model}};
      if (ai->OpenAI) fail.push_back({"url", shared::UrlWithoutUserInfo(entry->URL)});
      log.Error(ctx, "ai_req", fail);
      // From here until the timeout passes PickProvider skips this entry, for every prompt that
      // shares it and even where it is the remembered provider.
      ProviderDisable(*ai, std::chrono::system_clock::now() +
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   entry->FallbackTimeout));
      log.Warn(ctx, "Disabling AI",
               {{"error", reply.error},
                {"ai", true},
                {"provider", ai->Provider()},
                {"timeout", base::FormatDuration(entry->FallbackTimeout)}});
    }
    break;
  }
  if (reply.error) {
    // Wrapping with %w keeps the cause reachable for base::Is and base::As, while the prefix names
    // the API and model that failed.
    return base::Errorf("ai_%s_%s: %w", entry->API, entry->Model, reply.error);
  }
  {
    std::lock_guard lock(mu_);
    LastModel = entry->Model;
  }
  shared::PromptUsage usage = reply.usage;
  usage.Compute();
  // Counts the bytes of the new request alone, while the next figure is taken from the whole
  // conversation.
  usage.PromptChars = static_cast<int>(request_json.size());
  usage.HistoryChars = static_cast<int>(conversation->LengthChars());
  if (log_prompts) attrs.push_back({"result", PromptExecCut(reply.result_json)});
  log.Debug(ctx, "ai_resp", attrs);
  // Rounded to the nearest second, so 1.4 s is recorded as 1 s and 1.6 s as 2 s. The steady clock
  // is immune to changes of the system time.
  const auto taken =
      std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  UpdateDB(ctx, id, reply.result_json, usage, base::FormatDuration(taken));
  if (base::Error err = ctx.Err()) return err;
  // Both halves are added under one lock, so an overlapping call cannot slip its own messages
  // between question and answer. A length of 0 or less keeps no history; trimming is left to
  // Conversation. Cache records are not added.
  if (HistoryMsgLen > 0) {
    std::lock_guard lock(mu_);
    Msgs.push_back(std::make_shared<PromptMsg>(PromptMsg{"user", request_json}));
    Msgs.push_back(std::make_shared<PromptMsg>(PromptMsg{"assistant", reply.result_json}));
  }
  if (write_files) {
    base::Result<void> done =
        base::WriteFileAtomic(dir / (stem + ".result.json"), reply.result_json, kPromptFileMode);
    if (!done.ok()) return base::Errorf("failed to write prompt file: %w", done.error());
  }
  return ExecOutcome{reply.result_json, usage};
}

// Checks first, then marks, then loops over providers until one answers. Once RequestingAI has
// been added, each way out adds RequestedAI as well, the exception handlers included; a new return
// after that point must do the same.
base::Result<ExecOutcome> PromptEngine::ExecJson(mm::Event* event, const std::string& request_json,
                                                 const std::vector<std::string>& cache_json,
                                                 const PromptOpts& opts, const ProviderCall& call) {
  if (A == nullptr) return base::Errorf("%w: prompt has no agent", shared::ErrAI);
  std::shared_ptr<mm::Machine> mach = A->Mach();
  // With SkipState this background context stays in use: no state's end cancels the call, and it
  // can run without a machine.
  base::Context ctx = base::Background();
  if (!opts.SkipState) {
    if (State.empty()) return base::Errorf("prompt state not assigned");
    if (!mach || mach->Not({State})) return base::Errorf("prompt state not active");
    ctx = mach->NewStateCtx(State, event);
    // A state that ended between the check and the context would leave a
    // context that no deactivation cancels: its request would outlive it.
    if (mach->Not({State})) return base::Errorf("prompt state not active");
  }
  std::error_code ec;
  std::filesystem::path dir = PromptExecDir(A->ConfigBase());
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf("failed to create output dir: %s", ec.message());
  std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(kPromptDirMode), ec);

  shared::ARequestingAI marks;
  marks.Source = State;
  marks.MachId = MachId;
  // Added only after the state and directory checks, so a call refused by them leaves neither
  // mark.
  if (mach) mach->EvAdd(event, {"RequestingAI"}, mm::Pass(marks));
  base::Result<ExecOutcome> outcome = base::Errorf("%w: no providers for %s", shared::ErrAI, State);
  try {
    // Every provider this call has tried: one that comes back (it stayed
    // enabled, or its disabling ran out while others were tried) ends the
    // call with the last failure, so the fallback never runs in circles.
    std::vector<std::shared_ptr<AIClient>> tried;
    base::Error last_err;
    for (;;) {
      // Chosen afresh each round. If A fails and is disabled, the next round can give B. If A
      // fails but stays enabled, as after a prompt that is too long, it may be picked again and
      // the check against `tried` ends the call with A's error.
      base::Result<std::shared_ptr<AIClient>> ai =
          PickProvider(A->AIs(), LastClient(), opts, State, std::chrono::system_clock::now());
      if (!ai.ok()) {
        outcome = ai.error();
        break;
      }
      if (base::Error err = ctx.Err()) {
        outcome = err;
        break;
      }
      if (std::find(tried.begin(), tried.end(), *ai) != tried.end()) {
        outcome = last_err;
        break;
      }
      base::Result<ExecOutcome> got = TryProvider(ctx, *ai, request_json, cache_json, opts, call);
      if (got.ok()) {
        // Only successful calls are counted, and PickProvider uses the count to prefer the less
        // used of equal priorities. Remembering the provider makes the next call start with it
        // while it is enabled.
        ProviderCountCall(**ai);
        SetLastClient(*ai);
        outcome = std::move(got);
        break;
      }
      // An ended context stops the fallback: other providers would fail on it too, and the caller
      // gets the context's error instead of the provider's.
      if (base::Error err = ctx.Err()) {
        outcome = err;
        break;
      }
      tried.push_back(*ai);
      last_err = got.error();
    }
  } catch (const std::exception& e) {
    // An exception skips the normal end of the method, so the closing mark is added here before
    // the exception becomes an ErrAI error.
    if (mach) mach->EvAdd(event, {"RequestedAI"}, mm::Pass(marks));
    return base::Errorf("%w: provider panic: %s", shared::ErrAI, e.what());
  } catch (...) {
    if (mach) mach->EvAdd(event, {"RequestedAI"}, mm::Pass(marks));
    return base::Errorf("%w: provider panic: unknown exception", shared::ErrAI);
  }
  if (mach) mach->EvAdd(event, {"RequestedAI"}, mm::Pass(marks));
  return outcome;
}

}  // namespace vantic::prompt

namespace vantic::prompt {

// Parsing is set not to throw: text that is not JSON comes back unchanged. Otherwise the value is
// rebuilt, so object keys come out in sorted order, not in the order of the input.
std::string IndentJsonWithTabs(const std::string& compact) {
  nlohmann::json value = nlohmann::json::parse(compact, nullptr, false);
  if (value.is_discarded()) return compact;
  return value.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
}

int CachedPromptTokens(const std::string& details_json) {
  if (details_json.empty()) return 0;
  nlohmann::json value = nlohmann::json::parse(details_json, nullptr, false);
  // Text that fails to parse gives a discarded value, which is no object either, so one test
  // covers both. {"cached_tokens": 120} gives 120; "120" as a string or 12.5 gives 0.
  if (!value.is_object()) return 0;
  auto it = value.find("cached_tokens");
  if (it == value.end() || !it->is_number_integer()) return 0;
  // Parsed text gives a count of zero or more as unsigned, possibly past int64.
  if (it->is_number_unsigned()) {
    // The count is capped at INT64_MAX before the cast, since a larger unsigned value would turn
    // negative.
    return shaper::SaturatedTokens<int>(
        static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX)));
  }
  // Only negative integers get here, because the parser stores the others as unsigned.
  return shaper::SaturatedTokens<int>(it->get<int64_t>());
}

}  // namespace vantic::prompt
