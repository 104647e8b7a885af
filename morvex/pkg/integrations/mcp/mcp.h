#pragma once
// One machine for AI agents over the Model Context Protocol: JSON-RPC 2.0 on
// Streamable HTTP at "/mcp", JSON answers only. Tools add or remove one
// allowed state ("Add", "Remove") or run a prepared call signature; every
// call answers the visible active states, "(Start:1 Ready:3)".
//
//   auto server = TRY(mcp::Server::New(mach, {.version = "1", .name = "dbg", .args = {ARpc{}}}));
//   router.Handle("/mcp", server->Handler());
//
// Requests must name a loopback host or an allowed one (DNS rebinding), and
// browser requests must come from an admitted Origin; both are refused with
// 403 before any JSON-RPC is read. No CORS header is sent. A session id (32
// random bytes) is issued by "initialize" and required on every later
// request; ids are compared in constant time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/guard.h"
#include "base/http/router.h"
#include "base/json/codec.h"
#include "morvex/pkg/helpers/args_unmarshal.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::integrations::mcp {

using base::Result;

// Protocol versions spoken, newest first; a client asking for another one
// gets the newest.
inline const std::vector<std::string> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                           "2024-11-05"};
// Sessions kept at once, so clients that never end their sessions cannot
// grow the table without bound. When it is full, "initialize" evicts the
// session idle longest if it has been idle for session_idle_eviction, and
// is answered 503 otherwise: a session in use is never dropped.
inline constexpr size_t kMaxSessions = 1024;
// How long a session must have been unused, with no request in progress,
// before a new session may take its place in a full table.
inline constexpr std::chrono::minutes kSessionIdleEviction{10};

struct Opts {
  std::string version;  // required
  std::string name;     // required
  std::string desc;
  std::vector<helpers::ArgsTemplate> args;  // required: one record of each argument type
  machine::S states_include;
  machine::S states_exclude;
  machine::S states_readonly;
  std::function<machine::A(const machine::A&)> args_unmarshaller;  // default: over `args`
  std::vector<machine::CallSignature> call_signatures;
  std::function<base::Error(const base::Context&)> mut_callback;
  // Host header values admitted besides loopback names.
  std::vector<std::string> allowed_hosts;
  // Browser origins admitted besides loopback ones.
  base::http::OriginPolicy origins;
  size_t max_sessions = kMaxSessions;
  std::chrono::nanoseconds session_idle_eviction = kSessionIdleEviction;
};

struct ToolResult {
  std::string text;
  bool is_error = false;
};

// The call's arguments as a JSON object (possibly empty).
using ToolHandler =
    std::function<Result<ToolResult>(const base::Context& ctx, const base::JsonNode& args)>;

struct Tool {
  std::string name;
  std::string desc;
  std::string input_schema;  // a JSON Schema object, as JSON text
  ToolHandler handler;
};

class Server {
 public:
  static Result<std::shared_ptr<Server>> New(std::shared_ptr<machine::Api> mach, Opts opts);

  // The machine's states, in its order, that the tools may mutate.
  machine::S MutableStateNames() const;
  // Adds a tool of the embedding program after the machine's ones.
  void AddTool(Tool tool);
  std::vector<Tool> Tools() const;
  // "(A:1 B:3)": the active states shown, with their ticks.
  std::string ResponseText() const;
  // Serves "/mcp": POST for JSON-RPC, DELETE ends a session, GET is 405.
  base::http::Handler Handler() const;

  struct Internal;

 private:
  Server() = default;
  bool Allowed(const std::string& state) const;
  bool Shown(const std::string& state) const;

  std::shared_ptr<machine::Api> mach_;
  Opts opts_;
  std::vector<std::string> arg_names_;
  std::shared_ptr<base::http::Router> router_;
  struct Session {
    std::string id;
    std::chrono::steady_clock::time_point last_used;
    size_t requests = 0;  // in progress
  };
  mutable std::mutex mu_;  // guards tools_ and sessions_
  std::vector<Tool> tools_;
  std::vector<Session> sessions_;
};

}  // namespace morvex::integrations::mcp
