#include "vantic/agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"
#include "base/http/server.h"
#include "base/sqlite/sqlite.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/tools/relay/relay.h"
#include "vantic/db/db.h"
#include "vantic/rotating_writer.h"
#include "vantic/shared/kdl_config.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"

namespace vantic {

std::string StoreText(AgentStore& store, std::string_view key) {
  std::lock_guard lock(store.mu);
  auto it = store.M.find(std::string(key));
  if (it == store.M.end()) return {};
  const std::string* text = it->second.Get<std::string>();
  return text ? *text : std::string();
}

void SetStoreText(AgentStore& store, std::string_view key, std::string text) {
  std::lock_guard lock(store.mu);
  if (text.empty()) {
    store.M.erase(std::string(key));
  } else {
    store.M[std::string(key)] = std::move(text);
  }
}
namespace {

namespace mm = morvex::machine;

// How long disposal waits for a handler call that was already running.
constexpr std::chrono::seconds kHandlersEndWait{10};

// "scheme://host[:port]" of a URL, lower-cased, the default port dropped;
// empty when the URL has no plain origin (no scheme, or user info).
std::string AgentUrlOrigin(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string scheme(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string host(authority);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto drop_port = [&](std::string_view port) {
    if (host.size() > port.size() && host.ends_with(port)) host.resize(host.size() - port.size());
  };
  if (scheme == "https") drop_port(":443");
  if (scheme == "http") drop_port(":80");
  return scheme + "://" + host;
}

// Creates `dir` and its parents private to the user (kAgentDirMode).
base::Result<void> AgentMakeDirs(const std::string& dir) {
  static_assert(kAgentDirMode == 0700, "MakePrivateDirs creates 0700 directories");
  if (dir.empty()) return base::Errorf("empty directory");
  return MakePrivateDirs(dir);
}

}  // namespace

// ---- provider client record ----

std::mutex& ProviderLock() {
  static std::mutex mu;
  return mu;
}

shared::ConfigAICommon* AIClient::Cfg() const {
  if (OpenAI) return OpenAI->Cfg;
  if (Gemini) return Gemini->Cfg;
  return nullptr;
}

std::string AIClient::Model() const {
  shared::ConfigAICommon* cfg = Cfg();
  return cfg == nullptr ? std::string() : cfg->Model;
}

std::string AIClient::Provider() const {
  shared::ConfigAICommon* cfg = Cfg();
  if (cfg == nullptr) return {};
  if (!cfg->Name.empty()) return cfg->Name;
  // Logged with every call: never with a password the URL may hold.
  if (!cfg->URL.empty()) return shared::UrlWithoutUserInfo(cfg->URL);
  return cfg->API;
}

// ---- record and accessors ----

AgentBase::AgentBase(base::Context ctx, S states, mm::Schema schema)
    : ctx_(std::move(ctx)), states_(std::move(states)), mach_schema_(std::move(schema)) {}

AgentBase::~AgentBase() { DisposeMachines(); }

void AgentBase::DisposeMachines() {
  if (mux_ && mux_->mach) mux_->mach->DisposeForce();
  if (relay_ && relay_->Mach) relay_->Mach->DisposeForce();
  if (!mach_) return;
  DetachMachine();
  mach_->DisposeForce();
  // A call that was running when the lane closed ends first, unless it is
  // the one dropping the agent.
  if (!mach_->OnHandlerThread()) (void)mach_->WhenHandlersEnded().WaitFor(kHandlersEndWait);
}

std::vector<std::shared_ptr<AIClient>> AgentBase::AIs() const {
  std::lock_guard lock(clients_mu_);
  return ai_clients_;
}

base::SqlDb* AgentBase::DBHistory() const {
  std::lock_guard lock(hist_mu_);
  return db_hist_.get();
}

base::Result<MemoryApi*> AgentBase::Hist() const {
  bool sqlite = cfg_ != nullptr && cfg_->Agent.History.Backend == "sqlite";
  std::lock_guard lock(hist_mu_);
  MemoryApi* hist = sqlite ? hist_sqlite_.get() : hist_mem_.get();
  if (hist == nullptr) return ErrHistoryNil;
  return hist;
}

base::Result<db::Queries*> AgentBase::QueriesBase() {
  std::lock_guard lock(pending_mu_);
  if (!db_conn_ || !db_queries_) {
    return base::Errorf("%w: the base database is not open", shared::ErrDB);
  }
  return db_queries_.get();
}

mm::Result AgentBase::Output(std::string text, const shared::From& from) {
  if (!mach_) return mm::Result::kCanceled;  // before Init
  auto msg = std::make_shared<shared::Msg>();
  msg->From = from;
  msg->Text = std::move(text);
  msg->CreatedAt = std::chrono::system_clock::now();
  return mach_->Add1(states::AgentBaseStates.UIMsg,
                     mm::Pass(shared::AUIMsg{.Msg = std::move(msg)}));
}

std::string AgentBase::IpcAddr() const { return mux_ ? mux_->Addr() : std::string(); }

// ---- configuration ----

void AgentBase::SetEnvKeys(const shared::Config& cfg) {
  std::vector<std::pair<std::string, std::string>> keys;
  keys.emplace_back("SM_LOG", std::to_string(cfg.Agent.Log.MachLevel.value));
  const bool dbg = !cfg.Debug.DBGAddr.empty();
  if (dbg) {
    keys.emplace_back("SM_DBG_ADDR", cfg.Debug.DBGAddr);
    keys.emplace_back("SM_LOG_FULL", "1");
  }
  if (cfg.Agent.Log.MachPrint) keys.emplace_back("SM_LOG_PRINT", "1");
  if (cfg.Debug.Verbose) {
    if (dbg) keys.emplace_back("SM_RPC_DBG", "1");
    keys.emplace_back("SM_RPC_LOG_CLIENT", "1");
    keys.emplace_back("SM_RPC_LOG_SERVER", "1");
    keys.emplace_back("SM_HEALTHCHECK", "1");
  }
  // setenv races with getenv on other threads: the environment itself is
  // written only before this agent has a machine (Init's first call); every
  // call also sets the process-wide setting, which the debug set-up reads
  // first.
  for (const auto& [key, value] : keys) {
    if (!mach_) ::setenv(key.c_str(), value.c_str(), 1);
    morvex::helpers::SetEnvSetting(key, value);
  }
}

base::Result<void> AgentBase::SetConfigBase(shared::Config* cfg) {
  if (cfg == nullptr) return base::Errorf("no configuration");
  // 1. The live configuration.
  cfg_ = cfg;
  // 2. Environment switches, then the provider defaults under every entry.
  SetEnvKeys(*cfg);
  // The entries' run-time fields are read (and kept) here while prompts of
  // an earlier configuration may still write them.
  std::unique_lock provider_lock(ProviderLock());
  for (shared::ConfigAIOpenAI& entry : cfg->AI.OpenAI) {
    shared::ConfigAIOpenAI merged;
    merged.Retries = 3;
    merged.FallbackTimeout = std::chrono::hours(1);
    merged.API = "openai";
    shared::MergeNonZero(entry, &merged);
    merged.API = "openai";
    entry = std::move(merged);
  }
  for (shared::ConfigAIGemini& entry : cfg->AI.Gemini) {
    shared::ConfigAIGemini merged;
    merged.Retries = 3;
    merged.FallbackTimeout = std::chrono::hours(1);
    merged.API = "gemini";
    shared::MergeNonZero(entry, &merged);
    merged.API = "gemini";
    entry = std::move(merged);
  }
  provider_lock.unlock();
  // 3-4. The agent directory and the log's directory, private to the user.
  if (base::Result<void> made = AgentMakeDirs(cfg->Agent.Dir); !made.ok()) {
    return base::Errorf("agent directory: %w", made.error());
  }
  std::string log_dir = std::filesystem::path(cfg->Agent.LogPath(false)).parent_path().string();
  if (!log_dir.empty()) {
    if (base::Result<void> made = AgentMakeDirs(log_dir); !made.ok()) {
      return base::Errorf("log directory: %w", made.error());
    }
  }
  // 5. The JSON log: the first configuration opens it; later ones only
  // change its switches.
  TRY(AgentLog::Start(*cfg));
  // 6. Root links are re-pointed by Config itself on copy and move.
  cfg->Web.Root = cfg->TUI.Root = cfg->Debug.Root = cfg;
  // 7. The provider clients.
  return RebuildClients();
}

base::Result<void> AgentBase::RebuildClients() {
  std::vector<std::shared_ptr<AIClient>> clients;
  const bool log_ai = cfg_->Agent.Log.AI;
  auto install = [&] {
    std::lock_guard lock(clients_mu_);
    ai_clients_ = std::move(clients);
  };

  for (shared::ConfigAIOpenAI& entry : cfg_->AI.OpenAI) {
    if (entry.Disabled || entry.Key.empty()) continue;
    shaper::openai::ClientConfig config;
    config.api_key = entry.Key;
    if (!entry.URL.empty()) {
      Log("using OpenAI", "base", shared::UrlWithoutUserInfo(entry.URL), "model", entry.Model);
      config.base_url = entry.URL;
      // Gateway headers only for a URL of exactly the gateway's origin (a
      // URL that merely contains it, as a path or a longer host, gets none).
      std::string origin = AgentUrlOrigin(entry.URL);
      if (!origin.empty() && origin == AgentUrlOrigin(gateway_origin_)) {
        config.headers.emplace_back("X-Opencode-Session", cfg_->SessionID);
        config.headers.emplace_back("User-Agent", cfg_->Agent.ID + "/0.1");
      }
    }
    // Records with limits of their own (Validate) refuse a reply over them,
    // and the model is asked again.
    std::vector<shaper::Options> options{shaper::WithMaxRetries(entry.Retries),
                                         shaper::WithValidation(true)};
    if (!entry.NoEnforceSchema) options.push_back(shaper::WithMode(shaper::kModeJsonSchema));
    if (log_ai && cfg_->Debug.Verbose) {
      options.push_back(shaper::WithLogger(shaper::FromSlog(AgentLog::Logger().With(
          {base::slog::Attr("ai", true), base::slog::Attr("trace", true)}))));
    }
    auto client = std::make_shared<AIClient>();
    client->OpenAI = std::make_shared<OpenAIClient>(
        OpenAIClient{.Cfg = &entry,
                     .C = std::make_shared<shaper::openai::ShaperOpenAI>(shaper::openai::FromOpenAI(
                         shaper::openai::Client(std::move(config)), options))});
    clients.push_back(std::move(client));
  }

  for (shared::ConfigAIGemini& entry : cfg_->AI.Gemini) {
    if (entry.Disabled || entry.Key.empty()) continue;
    Log("using Gemini", "model", entry.Model);
    shaper::google::ClientConfig config;
    config.api_key = entry.Key;
    if (!gemini_base_url_.empty()) config.base_url = gemini_base_url_;
    // Records with limits of their own (Validate) refuse a reply over them,
    // and the model is asked again.
    std::vector<shaper::Options> options{shaper::WithMaxRetries(entry.Retries),
                                         shaper::WithValidation(true)};
    if (!entry.NoEnforceSchema) options.push_back(shaper::WithMode(shaper::kModeJsonSchema));
    if (log_ai) {
      options.push_back(shaper::WithLogger(
          shaper::FromSlog(AgentLog::Logger().With({base::slog::Attr("ai", true)}))));
    }
    auto client = std::make_shared<AIClient>();
    client->Gemini = std::make_shared<GeminiClient>(
        GeminiClient{.Cfg = &entry,
                     .C = std::make_shared<shaper::google::ShaperGoogle>(shaper::google::FromGoogle(
                         shaper::google::Client(std::move(config)), options))});
    clients.push_back(std::move(client));
  }

  install();
  return {};
}

bool AgentBase::ConfigUpdateEnter(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<shared::AConfigUpdate>(e->args);
  return ok && args->ConfigAI != nullptr;
}

void AgentBase::ConfigUpdateState(Event* e) {
  mach_->EvRemove1(e, states::AgentBaseStates.ConfigUpdate);
  auto [args, ok] = mm::ParseArgsCheck<shared::AConfigUpdate>(e->args);
  if (ok && args->ConfigAI != nullptr) {
    const shared::ConfigAI& update = *args->ConfigAI;
    // New lists of the old entries (with their run-time fields) and the
    // update's; the old lists are retired, not freed: prompts may still
    // hold clients that link into them.
    // The old entries are copied with their run-time fields, which running
    // prompts write under the provider lock.
    std::lock_guard provider_lock(ProviderLock());
    if (!update.OpenAI.empty()) {
      std::vector<shared::ConfigAIOpenAI> next = cfg_->AI.OpenAI;
      next.insert(next.end(), update.OpenAI.begin(), update.OpenAI.end());
      retired_openai_.push_back(std::move(cfg_->AI.OpenAI));
      cfg_->AI.OpenAI = std::move(next);
    }
    if (!update.Gemini.empty()) {
      std::vector<shared::ConfigAIGemini> next = cfg_->AI.Gemini;
      next.insert(next.end(), update.Gemini.begin(), update.Gemini.end());
      retired_gemini_.push_back(std::move(cfg_->AI.Gemini));
      cfg_->AI.Gemini = std::move(next);
    }
  }
  if (base::Result<void> rebuilt = RebuildClients(); !rebuilt.ok()) {
    shared::AddErrAI(e, *mach_, rebuilt.error());
  }
  mach_->EvRemove(e, {states::AgentBaseStates.ErrAI, states::AgentBaseStates.Exception,
                      states::AgentBaseStates.InputPending, states::AgentBaseStates.Mock});
  mach_->EvAdd1(e, states::AgentBaseStates.UICleanOutput);
}

}  // namespace vantic
