/*
 * Turns HTTP requests into mutations of one state machine and answers with its active states. New
 * checks the options, builds the tools and the router once, and the routes then call back into the
 * server through a plain pointer. A POST passes the origin check, JSON-RPC validation and session
 * lookup before its method is dispatched; a tool call then mutates the machine, waits for the
 * queue and reports the states as text. Sessions and tools share one mutex, which is released
 * before a tool handler runs, so a slow mutation does not hold up other requests. A client has to
 * call "initialize" first, since other methods need the session id it hands out.
 */
#include "morvex/pkg/integrations/mcp/mcp.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/signal/signal.h"
#include "base/text/constant_time.h"

namespace morvex::integrations::mcp {

namespace {

using base::JsonWriter;
using base::http::Request;
using base::http::Response;
using machine::S;

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

bool McpContains(const S& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A string parameter of an input schema.
void McpStringParam(JsonWriter& w, const std::string& name, const std::string& desc,
                    const std::vector<std::string>* values) {
  w.Key(name);
  w.BeginObject();
  w.Key("type");
  w.String("string");
  if (!desc.empty()) {
    w.Key("description");
    w.String(desc);
  }
  // A null pointer leaves the value free; a list such as {"A", "B"} is written as
  // "enum":["A","B"].
  if (values) {
    w.Key("enum");
    w.BeginArray();
    for (const auto& v : *values) w.String(v);
    w.EndArray();
  }
  w.EndObject();
}

// `props` runs while the "properties" object is open, so it must write whole key and value pairs
// and close what it opens. With one parameter "state" that is also required, the result is
// {"type":"object","properties":{"state":{...}},"required":["state"]}.
std::string McpSchema(const std::function<void(JsonWriter&)>& props,
                      const std::vector<std::string>& required) {
  JsonWriter w;
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("properties");
  w.BeginObject();
  props(w);
  w.EndObject();
  if (!required.empty()) {
    w.Key("required");
    w.BeginArray();
    for (const auto& r : required) w.String(r);
    w.EndArray();
  }
  w.EndObject();
  return std::move(w).Finish().value_or("{}");
}

// The status starts as 200 even for a JSON-RPC error; callers that refuse at the HTTP level
// overwrite it afterwards. An empty `session` sends no session header, and only "initialize"
// passes one.
Response McpRpcJson(const std::string& body, const std::string& session = "") {
  Response r = Response::Json(200, body);
  if (!session.empty()) r.headers.Set(kSessionHeader, session);
  return r;
}

// A JSON-RPC answer {"jsonrpc":"2.0","id":...,"<member>":...}; `id_json` is
// the id of the request as it came (a number or a string), as JSON text.
std::string McpRpcAnswer(const std::string& id_json, std::string_view member,
                         const std::string& value_json) {
  JsonWriter w;
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  // Raw text goes in without quoting or escaping, so the id keeps its type: 7 stays a number and
  // "7" stays a string. Both raw arguments must already be valid JSON.
  w.Raw(id_json);
  w.Key(member);
  w.Raw(value_json);
  w.EndObject();
  return std::move(w).Finish().value_or("{}");
}

// `id_json` is the text "null" when the request's id is absent or could not be read.
std::string McpRpcError(const std::string& id_json, int code, const std::string& message) {
  JsonWriter w;
  w.BeginObject();
  w.Key("code");
  w.Int(code);
  w.Key("message");
  w.String(message);
  w.EndObject();
  return McpRpcAnswer(id_json, "error", std::move(w).Finish().value_or("{}"));
}

std::string McpRpcResult(const std::string& id_json, const std::string& result_json) {
  return McpRpcAnswer(id_json, "result", result_json);
}

// The text in double quotes, with escapes.
std::string McpQuote(const std::string& s) { return base::EncodeJson(s).value_or("\"\""); }

// The position of session `id` in `sessions`, or -1. Every entry is
// compared whole, in time that depends on the lengths only, so answers tell
// nothing of the ids' contents.
template <typename Sessions>
ptrdiff_t McpFindSession(const Sessions& sessions, std::string_view id) {
  // The scan goes on after a match instead of breaking off, and the empty id is turned away only
  // at the end. The index holds only while the caller keeps mu_, since an erase shifts the entries
  // behind it.
  ptrdiff_t found = -1;
  for (size_t i = 0; i < sessions.size(); ++i) {
    bool equal = base::ConstantTimeEqual(sessions[i].id, id);
    if (equal && found < 0) found = static_cast<ptrdiff_t>(i);
  }
  return id.empty() ? -1 : found;
}

}  // namespace

// Being nested in Server, these static functions reach its private members, which keeps the JSON
// and HTTP details out of the header.
struct Server::Internal {
  // Marks the session as in use for as long as a request of it runs.
  class SessionUse {
   public:
    // Does not count the request itself: the caller must already have raised `requests` under mu_,
    // because the destructor lowers it and the counter is unsigned.
    SessionUse(Server& s, std::string id) : s_(s), id_(std::move(id)) {}
    ~SessionUse() {
      std::lock_guard lock(s_.mu_);
      // Looked up again by id, since the vector may have grown, shrunk or shifted while the
      // request ran and an index or reference from its start could be stale.
      ptrdiff_t at = McpFindSession(s_.sessions_, id_);
      if (at < 0) return;  // ended meanwhile
      Session& session = s_.sessions_[static_cast<size_t>(at)];
      --session.requests;
      session.last_used = std::chrono::steady_clock::now();
    }

   private:
    Server& s_;
    std::string id_;
  };

  // A place for a new session: free, or taken from the session idle
  // longest when that one is idle long enough. False when every session is
  // in use.
  static bool MakeRoomLocked(Server& s) {
    // The caller holds mu_ and must add its session before letting go, or another "initialize"
    // could take the place.
    if (s.sessions_.size() < s.opts_.max_sessions) return true;
    auto now = std::chrono::steady_clock::now();
    auto idlest = s.sessions_.end();
    for (auto it = s.sessions_.begin(); it != s.sessions_.end(); ++it) {
      // With three places, a limit of 10 minutes and sessions idle for 12, 15 and 3 minutes, the
      // third is passed over and the one idle for 15 is erased. A session with a running request
      // is passed over however old its last_used is.
      if (it->requests > 0 || now - it->last_used < s.opts_.session_idle_eviction) continue;
      if (idlest == s.sessions_.end() || it->last_used < idlest->last_used) idlest = it;
    }
    if (idlest == s.sessions_.end()) return false;
    s.sessions_.erase(idlest);
    return true;
  }

  // Common end of the mutating tools: waits until the machine has worked through the queue up to
  // `result`, so the reported states include the mutation. A canceled mutation is a tool error the
  // agent can read, while an ended context comes back as an error and Post makes it a JSON-RPC
  // error.
  static Result<ToolResult> Finish(Server& s, const base::Context& ctx, machine::Result result) {
    if (result == machine::Result::kCanceled) return ToolResult{"canceled", true};
    base::Signal queued = s.mach_->WhenQueue(result);
    base::WaitResult r = base::WaitAny(ctx, base::kNoDeadline, {queued});
    if (r.reason == base::WaitReason::kContextDone) return ctx.Err();
    // Runs after the mutation and before the text is built, so states it changes by then are
    // reported too. Its error replaces the state list, but nothing here undoes the mutation.
    if (s.opts_.mut_callback) {
      if (base::Error err = s.opts_.mut_callback(ctx)) {
        return ToolResult{"callback error: " + err.Message(), true};
      }
    }
    return ToolResult{s.ResponseText(), false};
  }

  // Serves both "Add" and "Remove". Bad input is returned as a tool result marked as an error, not
  // as a failed Result, so the agent gets the text as the tool's output.
  static Result<ToolResult> Mutate(Server& s, bool remove, const base::Context& ctx,
                                   const base::JsonNode& args) {
    std::optional<base::JsonNode> state = args.Find("state");
    if (!state || state->IsNull()) {
      return ToolResult{"required argument " + McpQuote("state") + " not found", true};
    }
    if (state->Kind() != base::JsonKind::kString) {
      return ToolResult{"argument " + McpQuote("state") + " is not a string", true};
    }
    const std::string& name = state->String();
    // Checked on each call, because the enum in the schema only informs the client and is not
    // enforced here.
    if (!s.Allowed(name)) return ToolResult{"state " + name + " not allowed", true};
    machine::A a;
    a["FromMCP"] = true;
    // Only names known from the argument records are copied; other members of `args` are ignored.
    // Adding leaves out empty and non-string values, while removing sets each name, with "" for
    // what is missing. With names "id" and "addr" and only id "x" given, Add passes id alone, and
    // Remove passes id "x" and addr "".
    for (const std::string& arg : s.arg_names_) {
      std::optional<base::JsonNode> v = args.Find(arg);
      bool is_string = v && v->Kind() == base::JsonKind::kString;
      if (!remove && is_string && !v->String().empty()) a[arg] = v->String();
      if (remove) a[arg] = is_string ? v->String() : std::string();
    }
    machine::A typed = s.opts_.args_unmarshaller(a);
    machine::Result result = remove ? s.mach_->Remove(S{name}, std::move(typed))
                                    : s.mach_->Add(S{name}, std::move(typed));
    return Finish(s, ctx, result);
  }

  // The states come from the signature and not from the client, so they are not checked again: New
  // made no tool of a signature with a disallowed state. Each argument of the signature is set,
  // with "" for a missing or non-string value.
  static Result<ToolResult> CallSig(Server& s, const machine::CallSignature& sig,
                                    const base::Context& ctx, const base::JsonNode& args) {
    machine::A a;
    a["FromMCP"] = true;
    for (const std::string& arg : sig.Args()) {
      std::optional<base::JsonNode> v = args.Find(arg);
      a[arg] = v && v->Kind() == base::JsonKind::kString ? v->String() : std::string();
    }
    machine::A typed = s.opts_.args_unmarshaller(a);
    machine::Result result = sig.is_remove ? s.mach_->Remove(sig.states, std::move(typed))
                                           : s.mach_->Add(sig.states, std::move(typed));
    return Finish(s, ctx, result);
  }

  // Works on the copy that Tools returns, so mu_ is not held while the JSON is written.
  static std::string ToolsList(const Server& s) {
    JsonWriter w;
    w.BeginObject();
    w.Key("tools");
    w.BeginArray();
    for (const Tool& t : s.Tools()) {
      w.BeginObject();
      w.Key("name");
      w.String(t.name);
      if (!t.desc.empty()) {
        w.Key("description");
        w.String(t.desc);
      }
      w.Key("inputSchema");
      // Inserted as it is, so the schema of a tool given to AddTool must be valid JSON text as
      // well.
      w.Raw(t.input_schema);
      w.Key("annotations");
      w.BeginObject();
      // The hints are the same for each tool and assume the most: a call may change things, may
      // destroy, may differ when repeated and may reach beyond the machine.
      w.Key("readOnlyHint");
      w.Bool(false);
      w.Key("destructiveHint");
      w.Bool(true);
      w.Key("idempotentHint");
      w.Bool(false);
      w.Key("openWorldHint");
      w.Bool(true);
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::move(w).Finish().value_or("{}");
  }

  // The order of the checks decides the answer: origin, JSON syntax, message shape, id and version
  // come before the session, and the session before the method. Failures up to the session check
  // carry a 4xx status.
  static Response Post(Server& s, Request& request) {
    if (!base::http::OriginAllowed(request, s.opts_.origins)) {
      return Response::Text(403, "origin not allowed\n");
    }
    Result<base::JsonDocument> doc = base::JsonDocument::Parse(request.body);
    if (!doc.ok()) {
      Response r = McpRpcJson(McpRpcError("null", -32700, "parse error"));
      r.status = 400;
      return r;
    }
    base::JsonNode msg = doc->Root();
    if (msg.Kind() != base::JsonKind::kObject) {
      Response r =
          McpRpcJson(McpRpcError("null", -32600, "invalid request: one JSON-RPC object expected"));
      r.status = 400;
      return r;
    }
    std::optional<base::JsonNode> version = msg.Find("jsonrpc");
    std::optional<base::JsonNode> method = msg.Find("method");
    std::optional<base::JsonNode> id = msg.Find("id");
    // A request id is a string or a number; anything else is echoed nowhere.
    if (id && id->Kind() != base::JsonKind::kString && id->Kind() != base::JsonKind::kNumber) {
      Response r = McpRpcJson(
          McpRpcError("null", -32600, "invalid request: id must be a string or a number"));
      r.status = 400;
      return r;
    }
    // Dumped back to JSON text so that the answers below can repeat the id exactly; from here on,
    // errors name the request they belong to.
    std::string id_json = id ? id->Dump() : "null";
    if (!version || version->String() != "2.0") {
      Response r =
          McpRpcJson(McpRpcError(id_json, -32600, "invalid request: jsonrpc must be \"2.0\""));
      r.status = 400;
      return r;
    }
    std::string session(request.headers.Value(kSessionHeader));
    bool is_init = method && method->String() == "initialize";
    // Declared outside the block that locks mu_, so it is destroyed after that lock is gone. Its
    // destructor locks the same non-recursive mutex and would deadlock otherwise.
    std::optional<SessionUse> in_use;
    if (!is_init) {
      if (session.empty()) {
        Response r = McpRpcJson(McpRpcError(id_json, -32600, "missing session id"));
        r.status = 400;
        return r;
      }
      std::lock_guard lock(s.mu_);
      ptrdiff_t at = McpFindSession(s.sessions_, session);
      if (at < 0) {
        Response r = McpRpcJson(McpRpcError(id_json, -32600, "unknown session"));
        r.status = 404;
        return r;
      }
      Session& found = s.sessions_[static_cast<size_t>(at)];
      // Raised under the same lock as the lookup, so an "initialize" on another thread cannot
      // evict the session in between.
      ++found.requests;
      found.last_used = std::chrono::steady_clock::now();
      in_use.emplace(s, session);
    }
    if (!method || method->Kind() != base::JsonKind::kString) {
      // A response or a malformed message from the client: nothing to answer.
      return Response::Status(id ? 400 : 202);
    }
    // An "initialize" sent without an id also stops here and opens no session.
    if (!id) return Response::Status(202);  // notifications, "notifications/initialized" too
    std::optional<base::JsonNode> params = msg.Find("params");
    const std::string& name = method->String();
    if (name == "initialize") {
      std::string asked;
      if (params) {
        if (auto v = params->Find("protocolVersion")) asked = v->String();
      }
      // A version in the list is echoed: asking for "2024-11-05" gets "2024-11-05". Anything else,
      // or no version at all, gets the first entry, "2025-06-18".
      std::string chosen = kProtocolVersions.front();
      if (std::find(kProtocolVersions.begin(), kProtocolVersions.end(), asked) !=
          kProtocolVersions.end()) {
        chosen = asked;
      }
      Result<std::string> sid = base::http::NewAccessToken();
      if (!sid.ok()) {
        Response r = McpRpcJson(McpRpcError(id_json, -32603, sid.error().Message()));
        r.status = 500;
        return r;
      }
      {
        // Making room and adding the session happen under one lock, so two clients cannot both
        // take the last place.
        std::lock_guard lock(s.mu_);
        if (!MakeRoomLocked(s)) {
          Response r = McpRpcJson(McpRpcError(id_json, -32000, "too many sessions"));
          r.status = 503;
          return r;
        }
        // Starts with no request in progress, since the "initialize" itself is not counted; the
        // fresh last_used is what keeps a new session from being the next one evicted.
        s.sessions_.push_back(Session{*sid, std::chrono::steady_clock::now(), 0});
      }
      JsonWriter w;
      w.BeginObject();
      w.Key("protocolVersion");
      w.String(chosen);
      w.Key("capabilities");
      w.BeginObject();
      w.Key("tools");
      w.BeginObject();
      w.Key("listChanged");
      w.Bool(false);
      w.EndObject();
      w.EndObject();
      w.Key("serverInfo");
      w.BeginObject();
      w.Key("name");
      w.String(s.opts_.name);
      w.Key("version");
      w.String(s.opts_.version);
      w.EndObject();
      if (!s.opts_.desc.empty()) {
        w.Key("instructions");
        w.String(s.opts_.desc);
      }
      w.EndObject();
      return McpRpcJson(McpRpcResult(id_json, std::move(w).Finish().value_or("{}")), *sid);
    }
    // Needs a session like the methods below, as only "initialize" skips the lookup. From here on
    // JSON-RPC errors are sent with HTTP status 200.
    if (name == "ping") return McpRpcJson(McpRpcResult(id_json, "{}"));
    if (name == "tools/list") return McpRpcJson(McpRpcResult(id_json, ToolsList(s)));
    if (name == "tools/call") {
      std::optional<base::JsonNode> tool_name = params ? params->Find("name") : std::nullopt;
      if (!tool_name || tool_name->Kind() != base::JsonKind::kString) {
        return McpRpcJson(McpRpcError(id_json, -32602, "invalid params: tool name missing"));
      }
      // Copied out so that the call runs without mu_; a handler may then use Tools or AddTool
      // itself. The first tool of that name wins, and one with an empty handler is reported as
      // unknown.
      ToolHandler handler;
      for (const Tool& t : s.Tools()) {
        if (t.name == tool_name->String()) {
          handler = t.handler;
          break;
        }
      }
      if (!handler) {
        return McpRpcJson(
            McpRpcError(id_json, -32602, "unknown tool " + McpQuote(tool_name->String())));
      }
      Result<base::JsonDocument> empty = base::JsonDocument::Parse("{}");
      std::optional<base::JsonNode> args = params->Find("arguments");
      if (args && args->Kind() != base::JsonKind::kObject && !args->IsNull()) {
        return McpRpcJson(
            McpRpcError(id_json, -32602, "invalid params: arguments must be an object"));
      }
      // Missing or null arguments become an empty object, so a handler is always given an object.
      base::JsonNode call_args = args && !args->IsNull() ? *args : empty->Root();
      Result<ToolResult> result = handler(request.context, call_args);
      // A failed Result becomes a JSON-RPC error, while a ToolResult marked as an error is still a
      // successful answer, with "isError" set beside its text.
      if (!result.ok()) return McpRpcJson(McpRpcError(id_json, -32603, result.error().Message()));
      JsonWriter w;
      w.BeginObject();
      w.Key("content");
      w.BeginArray();
      w.BeginObject();
      w.Key("type");
      w.String("text");
      w.Key("text");
      w.String(result->text);
      w.EndObject();
      w.EndArray();
      if (result->is_error) {
        w.Key("isError");
        w.Bool(true);
      }
      w.EndObject();
      return McpRpcJson(McpRpcResult(id_json, std::move(w).Finish().value_or("{}")));
    }
    return McpRpcJson(McpRpcError(id_json, -32601, "method not found: " + name));
  }

  // A missing, unknown or already ended session answers 404. Requests of the session that are
  // still running go on to their end; their SessionUse then finds no entry and leaves the table
  // alone.
  static Response Delete(Server& s, Request& request) {
    if (!base::http::OriginAllowed(request, s.opts_.origins)) {
      return Response::Text(403, "origin not allowed\n");
    }
    std::string session(request.headers.Value(kSessionHeader));
    std::lock_guard lock(s.mu_);
    ptrdiff_t at = McpFindSession(s.sessions_, session);
    if (at < 0) return Response::Status(404);
    s.sessions_.erase(s.sessions_.begin() + at);
    return Response::Status(200);
  }
};

// Errors are returned before any tool exists. The fields are filled in a fixed order: the
// unmarshaller and the argument names are taken from `opts.args` before `opts` is moved away, and
// the tools come after mach_ and opts_, which Allowed reads.
Result<std::shared_ptr<Server>> Server::New(std::shared_ptr<machine::Api> mach, Opts opts) {
  if (opts.args.empty()) return base::Error::New("field ArgsBase required");
  if (opts.name.empty()) return base::Error::New("field Name required");
  if (opts.version.empty()) return base::Error::New("field Version required");
  if (!opts.args_unmarshaller) opts.args_unmarshaller = helpers::NewArgsUnmarshaller(opts.args);
  std::shared_ptr<Server> s(new Server());
  s->mach_ = std::move(mach);
  s->arg_names_ = TRY(helpers::ArgsNames(opts.args));
  s->opts_ = std::move(opts);
  // Capturing the shared pointer in the tools and routes instead would make the server own itself,
  // and it would never be freed.
  Server* raw = s.get();  // tools live in the server; they never outlive it

  for (const machine::CallSignature& sig : s->opts_.call_signatures) {
    // One disallowed state drops the whole signature: with "Debug" in states_exclude, a signature
    // adding "Start" and "Debug" gets no tool.
    bool ok = std::all_of(sig.states.begin(), sig.states.end(),
                          [&](const std::string& st) { return s->Allowed(st); });
    if (!ok) continue;
    std::vector<std::string> required(sig.needed.begin(), sig.needed.end());
    std::string schema = McpSchema(
        [&](JsonWriter& w) {
          for (const std::string& arg : sig.Args()) {
            auto v = sig.values.find(arg);
            McpStringParam(w, arg, "", v == sig.values.end() ? nullptr : &v->second);
          }
        },
        required);
    // The signature is captured by value, so the tool has its own copy. Without a name of its own
    // it is listed under the signature's text form.
    s->tools_.push_back(Tool{sig.name.empty() ? sig.String() : sig.name, sig.desc, schema,
                             [raw, sig](const base::Context& ctx, const base::JsonNode& args) {
                               return Internal::CallSig(*raw, sig, ctx, args);
                             }});
  }
  // Read once, so the enum in both schemas stays as it was when the server was made, whereas
  // Mutate asks the machine on each call.
  std::vector<std::string> states = s->MutableStateNames();
  // False comes first, so "Add" is listed before "Remove", and both follow the prepared
  // signatures.
  for (bool remove : {false, true}) {
    std::string verb = remove ? "remove" : "add";
    std::string schema = McpSchema(
        [&](JsonWriter& w) {
          McpStringParam(w, "state", "Name of the state to " + verb, &states);
          for (const std::string& arg : s->arg_names_) McpStringParam(w, arg, "", nullptr);
        },
        {"state"});
    s->tools_.push_back(
        Tool{remove ? "Remove" : "Add",
             remove ? "Remove a state with optional params" : "Add a state with optional params",
             schema, [raw, remove](const base::Context& ctx, const base::JsonNode& args) {
               return Internal::Mutate(*raw, remove, ctx, args);
             }});
  }

  s->router_ = std::make_shared<base::http::Router>();
  // Set on the router as a whole, so the host check covers all three routes.
  s->router_->Use(base::http::RequireHost(s->opts_.allowed_hosts));
  s->router_->Handle("POST /mcp", base::http::SimpleHandler([raw](Request& request) {
                       return Internal::Post(*raw, request);
                     }));
  s->router_->Handle("DELETE /mcp", base::http::SimpleHandler([raw](Request& request) {
                       return Internal::Delete(*raw, request);
                     }));
  // In this protocol a GET asks for an event stream, and 405 tells the client that none is
  // offered.
  s->router_->Handle("GET /mcp", base::http::SimpleHandler([](Request&) {
                       Response r = Response::Text(405, "method not allowed\n");
                       r.headers.Set("Allow", "POST, DELETE");
                       return r;
                     }));
  return s;
}

// A non-empty include list decides alone and the exclude list is then ignored: with "A" included
// and "A" excluded, "A" is allowed. A state the machine does not have is refused first, whatever
// the lists say.
bool Server::Allowed(const std::string& state) const {
  if (!mach_->Has1(state)) return false;
  if (!opts_.states_include.empty()) return McpContains(opts_.states_include, state);
  return !McpContains(opts_.states_exclude, state);
}

// Read-only states appear in answers, yet the tools still refuse to mutate them.
bool Server::Shown(const std::string& state) const {
  return Allowed(state) || McpContains(opts_.states_readonly, state);
}

S Server::MutableStateNames() const {
  S out;
  for (const std::string& name : mach_->StateNames()) {
    if (Allowed(name)) out.push_back(name);
  }
  return out;
}

// Goes to the end of the list, so a tool named like an earlier one is listed but never called.
void Server::AddTool(Tool tool) {
  std::lock_guard lock(mu_);
  tools_.push_back(std::move(tool));
}

// Returns a copy, so callers can walk the list and run handlers without the lock while others add
// tools.
std::vector<Tool> Server::Tools() const {
  std::lock_guard lock(mu_);
  return tools_;
}

std::string Server::ResponseText() const {
  std::string out = "(";
  bool first = true;
  for (const auto& [name, tick] : mach_->Clock()) {
    // An odd tick means the state is active. Ticks Start 1, Ready 3 and Done 2 give "(Start:1
    // Ready:3)" if all are shown; with nothing to show the text is "()".
    if (tick % 2 == 0 || !Shown(name)) continue;
    if (!first) out += ' ';
    first = false;
    out += base::Sprintf("%s:%d", name, tick);
  }
  return out + ")";
}

// The routes call the server through a plain pointer, so the owner must keep the server alive for
// as long as this handler may be called.
base::http::Handler Server::Handler() const { return router_->AsHandler(); }

}  // namespace morvex::integrations::mcp
