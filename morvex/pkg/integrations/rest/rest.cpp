/*
 * Serves a registry of state machines as JSON over HTTP, with routes to list, create, show,
 * mutate, wait on and dispose them. Server::New builds the router: requests pass the host and POST
 * guards, then a handler that locks a weak reference to the server and calls into
 * Server::Internal. The wait route differs from the others: it answers through a Responder that a
 * RestWaiter keeps until the condition holds, the context ends or the client leaves. Handlers
 * share the registry, the SharedWaits table and the counter of pending waits; Listen, Addr and
 * Close share the HTTP listener under mu_.
 */
#include "morvex/pkg/integrations/rest/rest.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/json/codec.h"
#include "morvex/pkg/integrations/requests.h"

namespace morvex::integrations::rest {

namespace {

using base::http::Request;
using base::http::Responder;
using base::http::Response;

struct ErrResp {
  std::string error;
  LARIMO_RECORD(ErrResp, "rest.ErrResp", LARIMO_FIELD(error, R"(json:"error")"))
};

struct DisposeResp {
  std::string id;
  bool disposed = true;
  LARIMO_RECORD(DisposeResp, "rest.DisposeResp", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(disposed, R"(json:"disposed")"))
};

// Derives from Serialized so that Create can hand the request itself to NewMach as the snapshot.
struct NewMachReq : machine::Serialized {
  machine::Schema schema;
  LARIMO_RECORD(NewMachReq, "rest.NewMachReq", LARIMO_EMBED(machine::Serialized),
                LARIMO_FIELD(schema, R"(json:"schema")"))
};

// A value that fails to encode still goes out with the given status, as an empty object. The body
// ends in a newline either way.
template <typename T>
Response RestJson(int status, const T& value) {
  Result<std::string> body = base::EncodeJson(value);
  return Response::Json(status, body.ok() ? *body + "\n" : "{}\n");
}

Response RestError(int status, std::string text) {
  return RestJson(status, ErrResp{std::move(text)});
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The first of repeated keys wins. A missing key and an empty value both give "", which
// ParseFilter takes as not set.
std::string RestFirst(const QueryPairs& query, std::string_view key) {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

// Repeated keys add up and blank pieces are dropped: "active=A, B,&active=C" gives A, B and C.
machine::S RestCsv(const QueryPairs& query, std::string_view key) {
  machine::S out;
  for (const auto& [k, v] : query) {
    if (k != key) continue;
    size_t start = 0;
    // The bound includes v.size() so that a last piece without a comma ends cleanly. For "A,,B":
    // A, start 2; an empty piece, start 3; B with comma taken as 4, start 5, which ends the loop.
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      std::string piece = Trim(std::string_view(v).substr(start, comma - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = comma + 1;
    }
  }
  return out;
}

// Accepts plain decimal text that is consumed to its end: "12x" stops at the x and is invalid, as
// are " 12" and "+12". For an unsigned T "-1" is invalid too, while "70000" as uint16_t is out of
// range.
template <typename T>
Result<T> RestNumber(std::string_view field, const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return base::Error::New(base::Sprintf("%s: value out of range: %q", field, text));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Error::New(base::Sprintf("%s: invalid number: %q", field, text));
  }
  return value;
}

// Whether a Content-Type header names JSON: "application/json", any case,
// parameters (a charset) allowed.
bool IsJsonContentType(std::string_view value) {
  // Without a ';' find gives npos and the whole value is kept. "Application/JSON ; charset=utf-8"
  // becomes "application/json" once cut, trimmed and lowered.
  std::string_view type = value.substr(0, value.find(';'));
  std::string lower = Trim(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "application/json";
}

// POSTs change machines: a page of another site must not send one, neither
// from a form or a simple request (no preflight) nor from a script.
base::http::Middleware RestGuardPosts(base::http::OriginPolicy origins) {
  // The middleware may wrap several handlers, so each takes its own copy of the origins.
  return [origins = std::move(origins)](base::http::Handler next) -> base::http::Handler {
    return [origins, next = std::move(next)](Request& request, Responder responder) {
      // Other methods pass unchecked. The origin is tested first, so a foreign origin with a wrong
      // content type gets 403, not 415.
      if (request.method == "POST") {
        if (!base::http::OriginAllowed(request, origins)) {
          responder.Send(RestError(403, "forbidden origin"));
          return;
        }
        if (!IsJsonContentType(request.headers.Value("Content-Type"))) {
          responder.Send(RestError(415, "content type must be application/json"));
          return;
        }
      }
      next(request, std::move(responder));
    };
  };
}

// Parameters that are absent or empty leave the filter's default in place. The first value that
// does not parse ends the call with an error naming its parameter, which List turns into a 400.
Result<helpers::MachGroupFilter> ParseFilter(const Request& request) {
  QueryPairs query = base::http::ParseQuery(request.RawQuery());
  helpers::MachGroupFilter filter;
  filter.id_exact = RestFirst(query, "id");
  filter.id_substr = RestFirst(query, "id_substr");
  filter.id_prefix = RestFirst(query, "id_prefix");
  filter.id_suffix = RestFirst(query, "id_suffix");
  filter.parent = RestFirst(query, "parent");
  filter.mtime_states = RestCsv(query, "mtime_states");
  filter.states_active = RestCsv(query, "active");
  filter.states_inactive = RestCsv(query, "inactive");
  if (std::string re = RestFirst(query, "id_regexp"); !re.empty()) {
    RE2::Options opts;
    // A bad pattern is the client's mistake: its error goes back in the reply instead of into the
    // server's log.
    opts.set_log_errors(false);
    auto compiled = std::make_shared<re2::RE2>(re, opts);
    if (!compiled->ok()) return base::Error::New("id_regexp: " + compiled->error());
    filter.id_regexp = std::move(compiled);
  }
  if (std::string v = RestFirst(query, "mtime_min"); !v.empty()) {
    filter.mtime_min = TRY(RestNumber<uint64_t>("mtime_min", v));
  }
  if (std::string v = RestFirst(query, "mtime_max"); !v.empty()) {
    filter.mtime_max = TRY(RestNumber<uint64_t>("mtime_max", v));
  }
  if (std::string v = RestFirst(query, "limit"); !v.empty()) {
    filter.limit = TRY(RestNumber<int>("limit", v));
  }
  if (std::string v = RestFirst(query, "start_idx"); !v.empty()) {
    filter.start_idx = TRY(RestNumber<int>("start_idx", v));
  }
  return filter;
}

}  // namespace

namespace rest_detail {  // the pending waits; Server::Internal captures them

// A pending wait and its client. It keeps itself alive while it waits
// (self), until whichever ends the wait first: WaitEnded, or Left when the
// client goes away (or the server closes) before.
struct RestWaiter : Waiter {
  // The caller has already counted this wait in `p`; whichever path ends the wait must take that
  // one off again.
  RestWaiter(Responder r, std::shared_ptr<std::atomic<size_t>> p, std::shared_ptr<SharedWaits> w)
      : responder(std::move(r)), pending(std::move(p)), waits(std::move(w)) {}

  void WaitEnded(const Result<WaitingResp>& done) override {
    // Clearing `self` ends the waiter's hold on itself. The local reference keeps the members
    // below valid until this method returns.
    std::shared_ptr<RestWaiter> keep = std::move(self);  // this goes with it
    // The wait no longer counts against the cap once it ends, before its
    // client can see the answer.
    pending->fetch_sub(1);
    if (done.ok()) {
      Result<std::string> body = EncodeWaitingResp(*done);
      responder.Send(Response::Json(200, body.ok() ? *body + "\n" : "{}\n"));
    } else {
      // The error here is that of the table's context, or "wait ended" when the table goes away.
      responder.Send(RestError(400, done.error().Message()));
    }
    gone.Cancel();
  }

  void Left() {
    // Not waiting: WaitEnded has run or runs now, or the wait has not
    // started (then Wait calls this again once it has).
    if (!waits->Leave(this)) return;
    // Leave returned true, so WaitEnded will not run: the count and the responder are this call's
    // alone to settle.
    std::shared_ptr<RestWaiter> keep = std::move(self);
    pending->fetch_sub(1);
    responder.Send(RestError(400, base::ErrCanceled.Message()));
  }

  Responder responder;
  base::Subscription gone;  // to the client leaving; holds no reference
  // Set by Wait before Await and emptied by the path that ends the wait; if it stayed set, the
  // waiter would never be freed.
  std::shared_ptr<RestWaiter> self;
  // Shared with the server, so a waiter that outlasts the server can still lower the count.
  std::shared_ptr<std::atomic<size_t>> pending;
  std::shared_ptr<SharedWaits> waits;
};

}  // namespace rest_detail

using namespace rest_detail;

struct Server::Internal {
  // Null for an unknown id. The shared reference keeps the machine object alive for the request
  // even if another request removes it meanwhile.
  static std::shared_ptr<machine::Api> Mach(const Server& s, std::string_view id) {
    return s.machs_->Find(id);
  }

  static Response List(Server& s, Request& request) {
    Result<helpers::MachGroupFilter> filter = ParseFilter(request);
    if (!filter.ok()) return RestError(400, filter.error().Message());
    // Filtering and serializing call into the machines, so they work on a copy, outside the
    // registry's lock.
    helpers::MachGroup copy = s.Machines();
    std::vector<machine::Serialized> out;
    for (const auto& m : copy.Filter(*filter)) out.push_back(Serialize(m.get()));
    if (out.empty()) return Response::Json(200, "[]\n");
    return RestJson(200, out);
  }

  // Refuses what it can before building a machine, then lets AddNewWithin decide. Once built, a
  // machine is either in the registry or disposed here.
  static Response Create(Server& s, Request& request) {
    NewMachReq req;
    if (Result<void> r = base::DecodeJson(request.body, &req); !r.ok()) {
      return RestError(400, r.error().Message());
    }
    if (req.schema.empty()) return RestError(400, "schema required");
    if (!IsSafeMachId(req.id)) {
      return RestError(400, "machine id may not hold \"/\", \"\\\" or \"..\"");
    }
    if (base::Error err = req.schema.Parse().err) return RestError(400, err.Message());
    // An early answer only: nothing is reserved, and the id may be taken before the insertion. A
    // request without an id skips the lookup.
    if (!req.id.empty() && Mach(s, req.id)) {
      return RestError(409, "machine already exists");
    }
    // Spares building a machine that has no place. With a maximum of 10 and 9 held, two requests
    // can both pass; the first insertion makes 10, the second gets kFull and its machine is
    // disposed.
    if (s.machs_->Size() >= s.options_.max_machines) return RestError(503, "too many machines");
    Result<std::shared_ptr<machine::Machine>> made =
        NewMach(s.ctx_, req.schema, static_cast<const machine::Serialized&>(req));
    if (!made.ok()) return RestError(400, made.error().Message());
    std::shared_ptr<machine::Machine> mach = *made;
    // Of two creations of one new id, one wins; of creations racing for the
    // last place, one gets it.
    switch (s.machs_->AddNewWithin(mach, s.options_.max_machines)) {
      case MachRegistry::AddOutcome::kAdded:
        return RestJson(201, Serialize(mach.get()));
      case MachRegistry::AddOutcome::kIdTaken:
        mach->Dispose();
        return RestError(409, "machine already exists");
      case MachRegistry::AddOutcome::kFull:
        break;
    }
    // Reached only for kFull, since the other outcomes return inside the switch.
    mach->Dispose();
    return RestError(503, "too many machines");
  }

  static Response Show(Server& s, Request& request) {
    std::shared_ptr<machine::Api> mach = Mach(s, request.PathValue("id"));
    if (!mach) return RestError(404, "machine not found");
    return RestJson(200, Serialize(mach.get()));
  }

  // A canceled mutation is no HTTP error: it answers 200 with result 1. Only a request that
  // HandlerMutation refuses gives 400.
  static Response Mutate(Server& s, Request& request) {
    std::shared_ptr<machine::Api> mach = Mach(s, request.PathValue("id"));
    if (!mach) return RestError(404, "machine not found");
    MutationReq req;
    if (Result<void> r = base::DecodeJson(request.body, &req); !r.ok()) {
      return RestError(400, r.error().Message());
    }
    // Clients may leave the kind out, as the route already tells it; a kind they do send is passed
    // on unchanged.
    if (req.kind.empty()) req.kind = std::string(kKindReqMutation);
    Result<MutationResp> resp = HandlerMutation(request.context, mach.get(), req);
    if (!resp.ok()) return RestError(400, resp.error().Message());
    return RestJson(200, *resp);
  }

  // Takes a place under the cap, ties the waiter to the client's connection, then starts the wait.
  // The handler returns at once; the reply comes from WaitEnded or Left, or from here on a
  // refusal.
  static void Wait(Server& s, Request& request, Responder responder) {
    std::shared_ptr<machine::Api> mach = Mach(s, request.PathValue("id"));
    if (!mach) {
      responder.Send(RestError(404, "machine not found"));
      return;
    }
    WaitingReq req;
    if (Result<void> r = base::DecodeJson(request.body, &req); !r.ok()) {
      responder.Send(RestError(400, r.error().Message()));
      return;
    }
    if (req.kind.empty()) req.kind = std::string(kKindReqWaiting);
    // fetch_add returns the count before this request, so test and reservation are one step. With
    // a cap of 2, a request that reads 1 goes ahead; one that reads 2 undoes its increment and
    // gets 503.
    if (s.pending_->fetch_add(1) >= s.options_.max_pending_waits) {
      s.pending_->fetch_sub(1);
      responder.Send(RestError(503, "too many pending waits"));
      return;
    }
    auto waiter = std::make_shared<RestWaiter>(std::move(responder), s.pending_, s.waits_);
    // Must precede Await, which may run WaitEnded before it returns. The local `waiter` keeps the
    // object valid for the lines below even then.
    waiter->self = waiter;
    std::weak_ptr<RestWaiter> weak = waiter;
    // Subscribed before Await so that `gone` is in place when WaitEnded cancels it. The callback
    // holds a weak reference, as a strong one would have the waiter's own subscription keep it
    // alive.
    waiter->gone = waiter->responder.ClientGone().OnClose([weak] {
      if (std::shared_ptr<RestWaiter> w = weak.lock()) w->Left();
    });
    if (Result<void> started = s.waits_->Await(mach, req, waiter.get()); !started.ok()) {
      // WaitEnded does not run for a refused request, so its work is done here: drop the
      // self-reference, give the place back and answer.
      waiter->self.reset();
      waiter->pending->fetch_sub(1);
      waiter->responder.Send(RestError(400, started.error().Message()));
      waiter->gone.Cancel();
      return;
    }
    // A client that left before the wait started was not taken out then.
    if (waiter->responder.ClientGone().IsClosed()) waiter->Left();
  }

  static Response Dispose(Server& s, Request& request) {
    std::string id = request.PathValue("id");
    // Removal comes first, so new lookups no longer find the machine while it is disposed. Of two
    // requests for one id, one gets the machine and the other 404.
    std::shared_ptr<machine::Api> found = s.machs_->Remove(id);
    if (!found) return RestError(404, "machine not found");
    found->Dispose();
    return RestJson(200, DisposeResp{id, true});
  }
};

std::shared_ptr<Server> Server::New(std::optional<base::Context> ctx, helpers::MachGroup machs,
                                    ServerOptions options) {
  std::shared_ptr<Server> s(new Server());
  s->ctx_ = ctx ? *ctx : base::Background();
  s->machs_ = std::make_unique<MachRegistry>(std::move(machs));
  s->options_ = std::move(options);
  s->waits_ = std::make_shared<SharedWaits>(s->ctx_);
  s->router_ = std::make_shared<base::http::Router>();
  base::http::Router& r = *s->router_;
  r.Use(base::http::RequireHost(s->options_.allowed_hosts));
  r.Use(RestGuardPosts(s->options_.origins));
  // The server owns the router and the router its handlers; strong references in them would form a
  // cycle and ~Server would not run.
  std::weak_ptr<Server> weak = s;
  // Adapts a function that returns its Response to a route. The locked reference keeps the server
  // alive during the call; once the server is gone, the answer is 503.
  auto simple = [weak](Response (*fn)(Server&, Request&)) {
    return base::http::SimpleHandler([weak, fn](Request& request) {
      std::shared_ptr<Server> self = weak.lock();
      if (!self) return RestError(503, "server closed");
      return fn(*self, request);
    });
  };
  r.Handle("GET /mach", simple(&Internal::List));
  r.Handle("POST /mach", simple(&Internal::Create));
  r.Handle("GET /mach/{id}", simple(&Internal::Show));
  r.Handle("POST /mach/{id}", simple(&Internal::Mutate));
  // Not wrapped by `simple`, because the reply may come long after the handler returns and so
  // needs the Responder itself.
  r.Handle("POST /mach/{id}/wait", base::http::Handler([weak](Request& request, Responder resp) {
             std::shared_ptr<Server> self = weak.lock();
             if (!self) {
               resp.Send(RestError(503, "server closed"));
               return;
             }
             Internal::Wait(*self, request, std::move(resp));
           }));
  r.Handle("POST /dispose/{id}", simple(&Internal::Dispose));
  return s;
}

// After an explicit Close http_ is empty, so the listener is not closed a second time.
Server::~Server() { (void)this->Close(); }

base::http::Handler Server::Handler() const { return router_->AsHandler(); }

Result<void> Server::Listen(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return base::Error::New("listen: address needs a port");
  base::http::ServerOptions opts;
  opts.host = std::string(addr.substr(0, colon));
  if (opts.host.size() >= 2 && opts.host.front() == '[') {
    opts.host = opts.host.substr(1, opts.host.size() - 2);
  }
  if (opts.host.empty()) opts.host = "127.0.0.1";
  opts.port = TRY(RestNumber<uint16_t>("port", std::string(addr.substr(colon + 1))));
  opts.max_body_bytes = kMaxBodyBytes;
  opts.max_header_bytes = kMaxHeaderBytes;
  opts.max_handler_threads = options_.max_handler_threads;
  // A pending wait holds its connection (and no thread): the waits have a
  // cap of their own, and other requests keep the usual room beside them.
  const size_t room = base::http::kDefaultMaxConnections;
  // Caps the sum instead of letting it wrap: with max_pending_waits at SIZE_MAX a plain addition
  // would come out as room - 1.
  opts.max_connections =
      options_.max_pending_waits > SIZE_MAX - room ? SIZE_MAX : options_.max_pending_waits + room;
  // Started before the lock is taken, so mu_ is not held meanwhile. If http_ turns out to be set,
  // this new server is dropped and the earlier one stays.
  base::http::Server server = TRY(base::http::Server::Start(Handler(), opts));
  std::unique_lock lock(mu_);
  if (http_) return base::Error::New("listen: already listening");
  http_.emplace(std::move(server));
  return base::Ok();
}

// Listen has the requests served elsewhere; this thread only sleeps until Close.
Result<void> Server::ListenAndServe(std::string_view addr) {
  TRY(Listen(addr));
  base::Signal closed;
  {
    std::shared_lock lock(mu_);
    // Copied so that the wait runs without the lock; waiting under it would block Close, which
    // needs mu_ exclusively before it closes the signal.
    closed = closed_;
  }
  closed.Wait();
  return base::Ok();
}

// Empty when the server is not listening.
std::string Server::Addr() const {
  std::shared_lock lock(mu_);
  return http_ ? http_->Address() : "";
}

// Stops the listener and wakes ListenAndServe. The machines stay in the registry and are not
// disposed.
Result<void> Server::Close() {
  std::optional<base::http::Server> http;
  {
    std::unique_lock lock(mu_);
    http = std::move(http_);
    // A moved-from optional still holds a value. Without the reset Addr would ask the moved-from
    // server and Listen would report that it is already listening.
    http_.reset();
  }
  // Closed outside the lock, so Addr and Listen are not held up meanwhile. The signal follows, so
  // ListenAndServe returns only after this call has.
  if (http) http->Close();
  closed_.Close();
  return base::Ok();
}

helpers::MachGroup Server::Machines() const { return machs_->All(); }

}  // namespace morvex::integrations::rest
