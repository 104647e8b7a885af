/*
 * Answers graph queries, machine lookups and history searches over HTTP and WebSocket. A request
 * first passes the API key check, then the router with its host check, and ends in a method of
 * Impl, which asks the query engine or the history and hands the result to the encoders. Impl is
 * shared between the Server and its routes, with a mutex over the closed flag and the list of open
 * sockets. NewDbServer builds all this; the start functions then register the server in a slot of
 * the NetworkGraph, whose callback closes it.
 */
#include "morvex/pkg/graph/server/server.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/http/router.h"
#include "base/text/ascii.h"
#include "base/text/constant_time.h"
#include "base/text/trim.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/server/encode_internal.h"

namespace morvex::graph::server {
namespace server_detail {

using base::http::Request;
using base::http::Response;

// Either header is enough, and the type may stand anywhere in it: "application/json,
// application/msgpack" selects MessagePack. This picks the form of the answer only; Query reads
// its body as text in both cases.
bool WantsMsgpack(const Request& request) {
  return request.headers.Value("Accept").find("application/msgpack") != std::string_view::npos ||
         request.headers.Value("Content-Type").find("application/msgpack") !=
             std::string_view::npos;
}

// The flag must be the one the body was encoded with, since nothing here looks at the body to
// check the content type.
Response Answer(int status, std::string body, bool msgpack) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.Set("Content-Type", msgpack ? "application/msgpack" : "application/json");
  return response;
}

Response Error(const Request& request, int status, std::string_view text) {
  bool msgpack = WantsMsgpack(request);
  return Answer(status, EncodeError(text, msgpack), msgpack);
}

// The key of a request: "X-API-Key", else the first entry of
// "Sec-WebSocket-Protocol" that is not the word "X-API-Key".
std::string RequestKey(const Request& request) {
  // The header wins when it is not empty. The protocol list serves browser clients, whose
  // WebSocket interface cannot set headers of its own but can name subprotocols.
  std::string_view key = request.headers.Value("X-API-Key");
  if (!key.empty()) return std::string(key);
  std::string_view protocols = request.headers.Value("Sec-WebSocket-Protocol");
  size_t start = 0;
  // The bound includes the end because a trailing comma leaves start equal to the size, where
  // substr still gives a valid empty entry.
  while (start <= protocols.size()) {
    size_t comma = protocols.find(',', start);
    std::string_view entry = base::TrimSpace(protocols.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // For "X-API-Key, k1" the first pass ends at the comma at index 9 and skips the marker word;
    // the second starts at 10, trims the space and returns "k1".
    if (!entry.empty() && !base::EqualFoldAscii(entry, "X-API-Key")) return std::string(entry);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return "";
}

bool KeyAccepted(const std::vector<std::string>& keys, const std::string& given) {
  // Every key is compared, so the time taken tells nothing of which matched.
  bool accepted = false;
  // The |= evaluates its right side even after a match. Written with || the loop would stop
  // comparing once a key had matched.
  for (const std::string& key : keys) accepted |= base::ConstantTimeEqual(given, key);
  // An empty key is refused even if the configured list contains an empty string, so a request
  // without a key cannot match one.
  return accepted && !given.empty();
}

// Builds a quoted literal for MachineQuery. The id it's becomes 'it\'s'. The backslash itself must
// be escaped as well: an id ending in one would otherwise escape the closing quote and leave the
// literal open.
std::string EscapeLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == '"' || c == '`') out += '\\';
    out += c;
  }
  out += "'";
  return out;
}

// Reads a number whichever numeric type the engine returned it in. A null or a value of another
// type counts as 0, which is what ReadMachine wants for a missing tick.
uint64_t ToUint(const base::Any& value) {
  if (const int64_t* i = value.Get<int64_t>()) return static_cast<uint64_t>(*i);
  if (const uint64_t* u = value.Get<uint64_t>()) return *u;
  // The test sends negative values and NaN to 0, as neither may be converted to an unsigned
  // integer; a fraction is cut off, so 2.7 gives 2.
  if (const double* d = value.Get<double>()) return *d > 0 ? static_cast<uint64_t>(*d) : 0;
  if (const int* i = value.Get<int>()) return static_cast<uint64_t>(*i);
  return 0;
}

}  // namespace server_detail

using namespace server_detail;

// Held through shared_ptr by the Server and by each route, so a request still running keeps it
// alive after the Server object has gone.
struct Server::Impl {
  // Borrowed, not owned: the graph must outlive the server and any handler made from it.
  // NewDbServer sets it before a route can run.
  network::NetworkGraph* net = nullptr;
  std::vector<std::string> api_keys;
  std::vector<std::string> allowed_hosts;
  // Held just while the flag and the list are used, not during a socket's Read or Write, so one
  // slow client does not block the others or Close.
  std::mutex mu;
  bool closed = false;                                        // guarded by mu
  // Weak, so that the list does not keep a finished connection alive; the strong reference belongs
  // to the running Ws call.
  std::vector<std::weak_ptr<base::http::WebSocket>> sockets;  // guarded by mu

  // Null when there is no history or when it is of another type. Callers must test for it, because
  // a server may be built with a query engine alone.
  histgraph::HistoryGraph* Hist() const {
    return dynamic_cast<histgraph::HistoryGraph*>(net->graph()->Hist());
  }

  base::Result<std::optional<machine::Serialized>> ReadMachine(std::string_view id) const;
  Response Query(Request& request) const;
  Response Machine(Request& request) const;
  Response History(Request& request) const;
  void Ws(Request& request, base::http::Responder responder);
  std::string WsReply(const base::http::Message& message) const;
};

// The two optional matches give one row for each pairing of state and tag, so 3 states and 2 tags
// make 6 rows. Being optional, they still leave a row with nulls for a machine without states or
// tags. The names after AS are the keys ReadMachine looks up.
std::string Server::MachineQuery(std::string_view id) {
  return "MATCH (m:Machine) WHERE m.id = " + EscapeLiteral(id) +
         " OPTIONAL MATCH (m)-[:HAS]->(s:State) OPTIONAL MATCH (m)-[:HAS_TAG]->(t:Tag)"
         " RETURN m.schema_hash AS schema_hash, m.queue_tick AS queue_tick,"
         " m.mach_tick AS mach_tick, s.name AS state_name, s.tick AS tick, t.name AS tag";
}

// Has three outcomes: an error when the query fails, an empty optional when no machine matches,
// and otherwise the state. Callers check that Db() is not null before calling.
base::Result<std::optional<machine::Serialized>> Server::Impl::ReadMachine(
    std::string_view id) const {
  base::Any value = TRY(net->Db()->Exec(Server::MachineQuery(id)));
  const gql::ResultRows* rows = value.Get<gql::ResultRows>();
  if (!rows || rows->empty()) return std::optional<machine::Serialized>();
  // The map and the set fold the repeated rows back together: a state seen once for each tag ends
  // as one entry, and the tags come out sorted and without duplicates.
  std::map<std::string, uint64_t> ticks;
  std::set<std::string> tags;
  const gql::PlainMap* first = rows->empty() ? nullptr : &rows->front();
  for (const gql::PlainMap& row : *rows) {
    if (auto it = row.find("state_name"); it != row.end()) {
      // The name is null on the row of a machine without states, so the type test skips it.
      if (const std::string* name = it->second.Get<std::string>()) {
        auto tick = row.find("tick");
        ticks[*name] = tick == row.end() ? 0 : ToUint(tick->second);
      }
    }
    if (auto it = row.find("tag"); it != row.end()) {
      if (const std::string* tag = it->second.Get<std::string>()) tags.insert(*tag);
    }
  }
  if (!first) return base::Error::New("unexpected machine row");
  machine::Serialized state{.id = std::string(id), .tags = {tags.begin(), tags.end()}};
  if (auto it = first->find("queue_tick"); it != first->end())
    state.queue_tick = ToUint(it->second);
  if (auto it = first->find("mach_tick"); it != first->end()) {
    state.machine_tick = static_cast<uint32_t>(ToUint(it->second));
  }
  if (auto it = first->find("schema_hash"); it != first->end()) {
    if (const std::string* hash = it->second.Get<std::string>()) {
      // Names and their order come from the registered schema, not from the rows, so that time[i]
      // belongs to state_names[i]. When the schema is not found, both lists stay empty.
      if (std::optional<network::SchemaInfo> info = net->Schema(*hash)) {
        state.state_names = info->StatesIndex;
        for (const std::string& name : state.state_names) {
          auto tick = ticks.find(name);
          // A state without a row still gets a 0, or later ticks would shift onto the wrong names:
          // with the index A, B and a row for B at 2 alone, time is 0, 2.
          state.time.push_back(tick == ticks.end() ? 0 : tick->second);
        }
      }
    }
  }
  return std::optional<machine::Serialized>(std::move(state));
}

Response Server::Impl::Query(Request& request) const {
  std::string_view body = request.body;
  if (body.size() > kMaxQueryBytes) body = body.substr(0, kMaxQueryBytes);
  std::string_view query = base::TrimSpace(body);
  if (query.empty()) return Error(request, 400, "empty query");
  if (!net->Db()) return Error(request, 400, "graph: Db is nil");
  base::Result<base::Any> rows = net->Db()->Exec(query);
  // A failed query counts as the client's mistake, hence 400. Machine answers 500 for the same
  // failure because its query text is built here and not by the client.
  if (!rows.ok()) return Error(request, 400, rows.error().Message());
  bool msgpack = WantsMsgpack(request);
  base::Result<std::string> encoded = EncodeValue(*rows, msgpack);
  if (!encoded.ok()) return Response::Text(500, encoded.error().Message());
  return Answer(200, std::move(*encoded), msgpack);
}

// Tells the two empty outcomes apart: an error from ReadMachine is 500, an empty optional is 404.
Response Server::Impl::Machine(Request& request) const {
  std::optional<std::string> id = request.Query("id");
  if (!id || id->empty()) return Error(request, 400, "missing id");
  if (!net->Db()) return Error(request, 400, "graph: Db is nil");
  base::Result<std::optional<machine::Serialized>> state = ReadMachine(*id);
  if (!state.ok()) return Error(request, 500, state.error().Message());
  if (!*state) return Error(request, 404, "machine not found");
  bool msgpack = WantsMsgpack(request);
  return Answer(200, EncodeSerialized(**state, msgpack), msgpack);
}

Response Server::Impl::History(Request& request) const {
  histgraph::HistoryGraph* hist = Hist();
  if (!hist) return Error(request, 400, "graph: history is nil");
  std::optional<std::string> id = request.Query("id");
  if (!id || id->empty()) return Error(request, 400, "missing id");
  types::HistoryAction action;
  // The whole query string is handed over, "id" included; the parser looks up the names it knows
  // and ignores the rest.
  base::Result<histgraph::HistParams> params =
      ParseHistParams(base::http::ParseQuery(request.RawQuery()), &action);
  if (!params.ok()) return Error(request, 400, params.error().Message());
  base::Result<histgraph::HistoryResp> resp = hist->History(request.context, *id, action, *params);
  if (!resp.ok()) {
    // Starts from 500 and narrows by error kind: an untracked machine is 404, bad parameters or a
    // bad action are 400. The errors are compared with Is because they may arrive wrapped in more
    // text.
    int status = 500;
    if (base::Is(resp.error(), histgraph::ErrMachineNotTracked)) status = 404;
    if (base::Is(resp.error(), histgraph::ErrHistoryParams) ||
        base::Is(resp.error(), histgraph::ErrHistoryAction)) {
      status = 400;
    }
    return Error(request, status, resp.error().Message());
  }
  bool msgpack = WantsMsgpack(request);
  return Answer(200, EncodeHistory(*resp, msgpack), msgpack);
}

// Makes the reply to one message, in the encoding the message came in. Failures become error
// replies, so a bad request does not end the connection. A map with "machine" is tried first, then
// one with "history", and anything else is taken as query text.
std::string Server::Impl::WsReply(const base::http::Message& message) const {
  bool msgpack = message.kind == base::http::MessageKind::kBinary;
  auto error = [&](std::string_view text) { return EncodeError(text, msgpack); };
  base::Result<std::map<std::string, std::string>> map = DecodeStringMap(message.data, msgpack);
  if (map.ok()) {
    // An empty "machine" value does not count as a lookup, so the message can still be a history
    // request.
    if (auto it = map->find("machine"); it != map->end() && !it->second.empty()) {
      if (!net->Db()) return error("graph: Db is nil");
      base::Result<std::optional<machine::Serialized>> state = ReadMachine(it->second);
      if (!state.ok()) return error(state.error().Message());
      if (!*state) return error("machine not found");
      return EncodeSerialized(**state, msgpack);
    }
    // The value under "history" is the machine id, while the other entries of the same map serve
    // as the search parameters.
    if (auto it = map->find("history"); it != map->end()) {
      histgraph::HistoryGraph* hist = Hist();
      if (!hist) return error("graph: history is nil");
      std::vector<std::pair<std::string, std::string>> params(map->begin(), map->end());
      types::HistoryAction action;
      base::Result<histgraph::HistParams> parsed = ParseHistParams(params, &action);
      if (!parsed.ok()) return error(parsed.error().Message());
      base::Result<histgraph::HistoryResp> resp =
          hist->History(net->Context(), it->second, action, *parsed);
      if (!resp.ok()) return error(resp.error().Message());
      return EncodeHistory(*resp, msgpack);
    }
  }
  // Reached when the message is no string map, and also for a map with neither key, whose raw text
  // then goes to the query engine.
  std::string text = message.data;
  if (msgpack) {
    // A binary message may hold one MessagePack string or the bare query bytes; if decoding fails,
    // text keeps the bytes as they came.
    if (std::optional<std::string> decoded = DecodeMsgpackString(message.data)) text = *decoded;
  }
  std::string_view query = base::TrimSpace(text);
  if (query.empty()) return error("empty query");
  if (!net->Db()) return error("graph: Db is nil");
  base::Result<base::Any> rows = net->Db()->Exec(query);
  if (!rows.ok()) return error(rows.error().Message());
  base::Result<std::string> encoded = EncodeValue(*rows, msgpack);
  if (!encoded.ok()) return error(encoded.error().Message());
  return std::move(*encoded);
}

// Serves one connection on the calling thread until a read or write fails. Messages are handled
// one at a time, so replies leave in the order of the requests.
void Server::Impl::Ws(Request& request, base::http::Responder responder) {
  // Browsers do not apply the same-origin rule to WebSockets, so a foreign page could open one to
  // this server. The check must come before the upgrade, while a plain 403 can still be sent.
  if (!base::http::OriginAllowed(request, {})) {
    responder.Send(Response::Text(403, "forbidden origin\n"));
    return;
  }
  base::Result<base::http::WebSocket> accepted =
      responder.AcceptWebSocket({.max_message_bytes = kMaxWsMessageBytes});
  if (!accepted.ok()) return;
  auto socket = std::make_shared<base::http::WebSocket>(std::move(*accepted));
  {
    // Testing the flag and adding the socket under one lock leaves no gap for Close: either it
    // finds the socket in the list and aborts it, or this call sees closed and aborts it here.
    std::lock_guard lock(mu);
    if (closed) {
      socket->Abort();
      return;
    }
    sockets.push_back(socket);
  }
  base::Context ctx = net->Context();
  while (true) {
    base::Result<base::http::Message> message = socket->Read(ctx);
    if (!message.ok()) break;
    std::string reply = WsReply(*message);
    // The reply reuses the kind of the message, which matches the encoding WsReply chose from that
    // same kind.
    base::http::Message out{message->kind, std::move(reply)};
    if (!socket->Write(ctx, std::move(out)).ok()) break;
  }
  {
    std::lock_guard lock(mu);
    // Removes this connection and any entry whose socket is already gone. If Close has cleared the
    // list meanwhile, there is simply nothing to erase.
    std::erase_if(sockets, [&](const std::weak_ptr<base::http::WebSocket>& held) {
      std::shared_ptr<base::http::WebSocket> s = held.lock();
      return !s || s == socket;
    });
  }
  socket->Abort();
}

// Builds the server and its handler without listening; StartDbHttpServer and NewHandler decide how
// it is reached.
base::Result<std::shared_ptr<Server>> NewDbServer(network::NetworkGraph& net, DbServerOpts opts) {
  // One of the two sources is enough. The handlers test for theirs on each request and answer with
  // an error if it is the missing one.
  if (!net.Db() && !dynamic_cast<histgraph::HistoryGraph*>(net.graph()->Hist())) {
    return base::Error::New("graph: Db and history are nil");
  }
  std::shared_ptr<Server> server(new Server());
  auto impl = std::make_shared<Server::Impl>();
  impl->net = &net;
  impl->api_keys = std::move(opts.ApiKeys);
  impl->allowed_hosts = std::move(opts.AllowedHosts);
  // Must be set before anything can drop the server, since the destructor calls Close, which uses
  // impl_ without a test.
  server->impl_ = impl;

  base::http::Router router;
  // Checks the Host header, which stops a web page from reaching a local server through a name
  // rebound to its address.
  router.Use(base::http::RequireHost(impl->allowed_hosts));
  // The routes capture impl and not server: the server owns the handler that holds them, so
  // capturing it would make a cycle that is not freed.
  router.Handle("POST /query", [impl](Request& r) { return impl->Query(r); });
  router.Handle("GET /machine", [impl](Request& r) { return impl->Machine(r); });
  router.Handle("GET /history", [impl](Request& r) { return impl->History(r); });
  router.Handle("GET /ws", [impl](Request& r, base::http::Responder responder) {
    impl->Ws(r, std::move(responder));
  });
  base::http::Handler routed = router.AsHandler();
  server->handler_ = [impl, routed](Request& request, base::http::Responder responder) {
    // Runs ahead of the router, so a request for an unknown path without a valid key also gets
    // 401. With no keys configured the check is skipped.
    if (!impl->api_keys.empty() && !KeyAccepted(impl->api_keys, RequestKey(request))) {
      Response refused{.status = 401, .body = R"({"error":"Unauthorized"})"};
      refused.headers.Set("Content-Type", "application/json");
      responder.Send(std::move(refused));
      return;
    }
    routed(request, std::move(responder));
  };
  return server;
}

Server::~Server() { (void)Close(); }

// May be called more than once, as happens when the slot's callback runs and the destructor
// follows: the list is then empty and http_ is null.
base::Result<void> Server::Close() {
  {
    std::lock_guard lock(impl_->mu);
    // The flag is set under the same lock that Ws takes to register, so a socket accepted from now
    // on is aborted by Ws itself.
    impl_->closed = true;
    for (const std::weak_ptr<base::http::WebSocket>& held : impl_->sockets) {
      if (std::shared_ptr<base::http::WebSocket> socket = held.lock()) socket->Abort();
    }
    impl_->sockets.clear();
  }
  // The lock is released by now, because a Ws call on its way out needs it to remove its socket. A
  // server made by NewHandler has no listener and skips this step.
  if (http_) {
    http_->Close();
    http_.reset();
  }
  return {};
}

base::Result<std::string> StartDbHttpServer(network::NetworkGraph& net,
                                            std::string_view listen_addr, DbServerOpts opts) {
  // Must be read before the options are moved into NewDbServer on the next line.
  bool keyed = !opts.ApiKeys.empty();
  std::shared_ptr<Server> server = TRY(NewDbServer(net, std::move(opts)));
  auto [host, port] = TRY(base::http::SplitHostPort(listen_addr));
  // Warns and goes on: listening on another address without a key is allowed.
  if (!base::http::IsLoopbackHost(host) && !keyed) {
    net.Logger.Warn(
        "graph database server listens beyond loopback WITHOUT AN API KEY: anyone "
        "who reaches it can read the graph",
        {{"addr", std::string(listen_addr)}});
  }
  base::Result<base::http::Server> http =
      base::http::Server::Start(server->handler_, {.host = host, .port = port});
  if (!http.ok()) return http.error();
  server->http_ = std::make_unique<base::http::Server>(std::move(*http));
  // The address is asked of the running listener and not copied from listen_addr, so that the
  // caller gets the one in use.
  server->addr_ = server->http_->Address();
  std::string addr = server->addr_;
  // The callback holds the server's shared_ptr, which keeps it alive after this function returns.
  // If the slot is taken, the listener is already running and has to be closed again.
  if (!net.TakeServerSlot(network::NetworkGraph::kStandaloneServer,
                          [server] { (void)server->Close(); })) {
    (void)server->Close();
    return base::Error::New("graph: DB server already started");
  }
  return addr;
}

// For serving these routes inside another HTTP server. The slot's callback keeps the Server for
// CloseHandler, while the routes rely on the shared Impl.
base::Result<base::http::Handler> NewHandler(network::NetworkGraph& net, DbServerOpts opts) {
  std::shared_ptr<Server> server = TRY(NewDbServer(net, std::move(opts)));
  if (!net.TakeServerSlot(network::NetworkGraph::kHandlerServer,
                          [server] { (void)server->Close(); })) {
    return base::Error::New("graph: DB handler already created");
  }
  return server->Handler();
}

base::Result<void> CloseHandler(network::NetworkGraph& net) {
  // Without a registered handler the slot gives back an empty function, and the call succeeds
  // without doing anything.
  if (std::function<void()> close = net.ReleaseServerSlot(network::NetworkGraph::kHandlerServer)) {
    close();
  }
  return {};
}

// Trims the entries and drops empty ones, keeping order and duplicates: " a, ,b," gives "a" and
// "b", and an empty text gives an empty list.
machine::S SplitCsv(std::string_view text) {
  machine::S out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view entry = base::TrimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!entry.empty()) out.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Serves both the query string of the HTTP route and the map of a socket message. Names it does
// not look up are ignored. The action is written before the checks, so it has a meaning only when
// the result is ok.
base::Result<histgraph::HistParams> ParseHistParams(
    const std::vector<std::pair<std::string, std::string>>& params, types::HistoryAction* action) {
  // The first of several equal names wins: "limit=5&limit=9" gives 5.
  auto first = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  *action = types::HistoryAction::kFindLatest;
  if (std::optional<std::string> text = first("action"); text && !text->empty()) {
    std::optional<types::HistoryAction> parsed = types::ParseHistoryAction(*text);
    // Wrapped with %w, so History can still recognise the kind of error and answer 400 instead of
    // 500.
    if (!parsed) return base::Errorf("%w: %s", histgraph::ErrHistoryAction, *text);
    *action = *parsed;
  }
  histgraph::HistParams out;
  out.State = first("state").value_or("");
  out.States = SplitCsv(first("states").value_or(""));
  out.Query.Active = SplitCsv(first("active").value_or(""));
  out.Query.Activated = SplitCsv(first("activated").value_or(""));
  out.Query.Inactive = SplitCsv(first("inactive").value_or(""));
  out.Query.Deactivated = SplitCsv(first("deactivated").value_or(""));
  for (std::string_view name : {"start", "end"}) {
    std::optional<std::string> text = first(name);
    // An empty value counts as absent, so "start=" leaves that bound at its default and is not an
    // error.
    if (!text || text->empty()) continue;
    base::Result<base::OffsetTime> time = base::ParseRfc3339(*text);
    if (!time.ok()) {
      return base::Errorf("%w: %s: %w", histgraph::ErrHistoryParams, name, time.error());
    }
    // Each bound is stored twice, once on the parameters and once in the query's own range; a
    // change to one must be made to the other.
    if (name == "start") {
      out.Start = time->time;
      out.Query.Start.HTime = time->time;
    } else {
      out.End = time->time;
      out.Query.End.HTime = time->time;
    }
  }
  if (std::optional<std::string> text = first("limit"); text && !text->empty()) {
    int limit = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    // The whole text must be a number of at least 1. "10x" stops before its end, "+5" is refused
    // because from_chars takes no plus sign, "0" is too small, and a number too large for an int
    // sets ec.
    if (ec != std::errc() || end != text->data() + text->size() || limit < 1) {
      return base::Errorf("%w: limit", histgraph::ErrHistoryParams);
    }
    out.Limit = limit;
  }
  return out;
}

}  // namespace morvex::graph::server
