// The gRPC service over the request model. This is the one file that reads
// the generated code of api.proto and the gRPC headers.
#include "morvex/pkg/integrations/grpc/grpc.h"

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <re2/re2.h>

#include <charconv>
#include <chrono>
#include <mutex>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/json/codec.h"
#include "base/slog/logger.h"
#include "morvex/pkg/integrations/grpc/api.grpc.pb.h"
#include "morvex/pkg/integrations/requests.h"

namespace morvex::integrations::grpc {

namespace {

using ::grpc::ByteBuffer;
using ::grpc::CallbackServerContext;
using ::grpc::ServerUnaryReactor;
using ::grpc::Status;
using ::grpc::StatusCode;

ServerUnaryReactor* GrpcAnswer(CallbackServerContext* call, Status status) {
  ServerUnaryReactor* reactor = call->DefaultReactor();
  reactor->Finish(std::move(status));
  return reactor;
}

// A message that does not decode answers INVALID_ARGUMENT (gRPC itself
// would answer UNIMPLEMENTED without a text). Nesting deeper than the
// decoder's recursion limit (100) does not decode.
Status GrpcDecode(const ByteBuffer* in, google::protobuf::Message* message) {
  ByteBuffer copy(*in);  // shares the slices; Deserialize consumes its buffer
  Status st = ::grpc::SerializationTraits<google::protobuf::Message>::Deserialize(&copy, message);
  if (st.ok()) return st;
  return Status(StatusCode::INVALID_ARGUMENT,
                base::Sprintf("malformed %s message", message->GetDescriptor()->name()));
}

// A call must name a loopback host or an allowed one as its authority (the
// HTTP/2 Host), as every local HTTP endpoint checks its Host header.
Status GrpcCheckAuthority(const CallbackServerContext* call,
                          const std::vector<std::string>& allowed_hosts) {
  ::grpc::string_ref authority = call->ExperimentalGetAuthority();
  if (base::http::HostAllowed(std::string_view(authority.data(), authority.size()),
                              allowed_hosts)) {
    return Status::OK;
  }
  return Status(StatusCode::PERMISSION_DENIED, "forbidden host");
}

Status GrpcEncode(const google::protobuf::Message& message, ByteBuffer* out) {
  bool own_buffer = false;
  return ::grpc::SerializationTraits<google::protobuf::Message>::Serialize(message, out,
                                                                           &own_buffer);
}

void GrpcSnapshot(const machine::Serialized& in, smgrpc::Serialized* out) {
  out->set_id(in.id);
  for (const std::string& name : in.state_names) out->add_state_names(name);
  for (uint64_t tick : in.time) out->add_time(tick);
  out->set_queue_tick(in.queue_tick);
  out->set_machine_tick(in.machine_tick);
  for (const std::string& tag : in.tags) out->add_tags(tag);
}

Result<helpers::MachGroupFilter> GrpcFilter(const smgrpc::ListMachinesReq& req) {
  helpers::MachGroupFilter filter;
  filter.id_exact = req.id();
  if (!req.id_regexp().empty()) {
    RE2::Options opts;
    opts.set_log_errors(false);
    auto compiled = std::make_shared<re2::RE2>(req.id_regexp(), opts);
    if (!compiled->ok()) return base::Error::New("id_regexp: " + compiled->error());
    filter.id_regexp = std::move(compiled);
  }
  filter.id_substr = req.id_substr();
  filter.id_prefix = req.id_prefix();
  filter.id_suffix = req.id_suffix();
  filter.parent = req.parent();
  filter.mtime_states.assign(req.mtime_states().begin(), req.mtime_states().end());
  filter.mtime_min = req.mtime_min();
  filter.mtime_max = req.mtime_max();
  filter.states_active.assign(req.active().begin(), req.active().end());
  filter.states_inactive.assign(req.inactive().begin(), req.inactive().end());
  filter.limit = req.limit();
  filter.start_idx = req.start_idx();
  return filter;
}

Result<std::string> GrpcJson(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::Status st = google::protobuf::util::MessageToJsonString(message, &out);
  if (!st.ok()) return base::Error::New(std::string(st.message()));
  return out;
}

// Struct numbers are doubles and stay doubles: an integral one is written
// with a fraction so that the request model does not read it as an integer.
// The struct is read through its JSON form (the protobuf library's printer);
// numbers that are not finite arrive as its texts "NaN", "Infinity" and
// "-Infinity".
Result<JsonArgs> GrpcArgs(const google::protobuf::Struct& args) {
  Result<std::string> json = GrpcJson(args);
  if (!json.ok()) return base::Errorf("args: %w", json.error());
  base::JsonDocument doc = TRY(base::JsonDocument::Parse(*json));
  JsonArgs out;
  doc.Root().ForEachMember([&](const std::string& key, base::JsonNode value) {
    std::string text = value.Dump();
    if (value.Kind() == base::JsonKind::kNumber) {
      text = base::Sprintf("%.17g", value.Double());
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
    }
    out[key] = base::RawJson{std::move(text)};
  });
  return out;
}

// A pending Wait call, and its place among the waits on its condition. It
// is the whole of what a pending wait holds beyond gRPC's own call state:
// the request is dropped once decoded, and the machine's subscription and
// the answer are shared by all waits on the same condition. gRPC ends the
// call at the client's deadline, when the client leaves and when the server
// stops (OnCancel); gRPC owns the reactor until OnDone, which deletes it.
class GrpcWaitReactor : public ServerUnaryReactor, public Waiter {
 public:
  GrpcWaitReactor(CallbackServerContext* call, ByteBuffer* out, SharedWaits* waits,
                  std::shared_ptr<std::atomic<size_t>> pending)
      : call_(call), out_(out), waits_(waits), pending_(std::move(pending)) {}

  // Ends the wait: it no longer counts against the cap from here, before
  // its client can see the answer.
  void Answer(Status status) {
    pending_->fetch_sub(1);
    Finish(std::move(status));
  }

  void WaitEnded(const Result<WaitingResp>& done) override {
    if (!done.ok()) {
      StatusCode code = StatusCode::INVALID_ARGUMENT;
      if (base::Is(done.error(), base::ErrDeadlineExceeded)) {
        code = StatusCode::DEADLINE_EXCEEDED;
      } else if (base::Is(done.error(), base::ErrCanceled)) {
        code = StatusCode::CANCELLED;
      }
      Answer(Status(code, done.error().Message()));
      return;
    }
    smgrpc::WaitResp resp;
    resp.set_id(done->mach_id);
    for (const std::string& s : done->states) resp.add_states(s);
    for (const std::string& s : done->states_not) resp.add_states_not(s);
    for (uint64_t tick : done->time) resp.add_time(tick);
    Answer(GrpcEncode(resp, out_));
  }

  // The client will not read the answer; it is sent only to end the call.
  void OnCancel() override {
    if (!waits_->Leave(this)) return;  // ended already: answered there
    if (call_->deadline() <= std::chrono::system_clock::now()) {
      Answer(Status(StatusCode::DEADLINE_EXCEEDED, base::ErrDeadlineExceeded.Message()));
    } else {
      Answer(Status(StatusCode::CANCELLED, base::ErrCanceled.Message()));
    }
  }
  void OnDone() override {
    delete this;  // NOLINT: the callback API's ownership rule
  }

 private:
  CallbackServerContext* call_;  // valid until OnDone
  ByteBuffer* out_;              // the call's response, likewise
  SharedWaits* waits_;           // the server's; it outlives its calls
  std::shared_ptr<std::atomic<size_t>> pending_;
};

}  // namespace

struct Server::Impl {
  // Every method takes its request as bytes and decodes it here, so that a
  // message that is not one answers INVALID_ARGUMENT with a clear text.
  using RawService = smgrpc::MorvexService::WithRawCallbackMethod_ListMachines<
      smgrpc::MorvexService::WithRawCallbackMethod_GetMachine<
          smgrpc::MorvexService::WithRawCallbackMethod_CreateMachine<
              smgrpc::MorvexService::WithRawCallbackMethod_Mutate<
                  smgrpc::MorvexService::WithRawCallbackMethod_Wait<
                      smgrpc::MorvexService::WithRawCallbackMethod_Dispose<
                          smgrpc::MorvexService::Service>>>>>>;

  class Service : public RawService {
   public:
    explicit Service(Server* server) : s_(*server), waits_(server->ctx_) {}

    Status DoListMachines(const smgrpc::ListMachinesReq& req, smgrpc::ListMachinesResp* resp) {
      Result<helpers::MachGroupFilter> filter = GrpcFilter(req);
      if (!filter.ok()) {
        return Status(StatusCode::INVALID_ARGUMENT, filter.error().Message());
      }
      for (const auto& m : s_.machs_->All().Filter(*filter)) {
        GrpcSnapshot(Serialize(m.get()), resp->add_machines());
      }
      return Status::OK;
    }

    Status DoGetMachine(const smgrpc::GetMachineReq& req, smgrpc::Serialized* resp) {
      std::shared_ptr<machine::Api> mach = Mach(req.id());
      if (!mach) return NotFound(req.id());
      GrpcSnapshot(Serialize(mach.get()), resp);
      return Status::OK;
    }

    Status DoCreateMachine(const smgrpc::CreateMachineReq& req, smgrpc::Serialized* resp) {
      // The schema: a struct of state records, read through its JSON form.
      if (!req.has_schema() || req.schema().fields().empty()) {
        return Status(StatusCode::INVALID_ARGUMENT, "schema required");
      }
      machine::Schema schema;
      Result<std::string> json = GrpcJson(req.schema());
      Result<void> decoded = json.ok() ? base::DecodeJson(*json, &schema) : json.error();
      if (!decoded.ok()) {
        return Status(StatusCode::INVALID_ARGUMENT, decoded.error().Message());
      }
      // The snapshot to restore, when given.
      std::optional<machine::Serialized> snapshot;
      if (req.has_serialized()) {
        const smgrpc::Serialized& in = req.serialized();
        snapshot.emplace();
        snapshot->id = in.id();
        snapshot->state_names.assign(in.state_names().begin(), in.state_names().end());
        snapshot->time.assign(in.time().begin(), in.time().end());
        snapshot->queue_tick = in.queue_tick();
        snapshot->machine_tick = in.machine_tick();
        snapshot->tags.assign(in.tags().begin(), in.tags().end());
      }
      if (snapshot && !IsSafeMachId(snapshot->id)) {
        return Status(StatusCode::INVALID_ARGUMENT,
                      "machine id may not hold \"/\", \"\\\" or \"..\"");
      }
      if (snapshot && !snapshot->id.empty() && Mach(snapshot->id)) return Exists(snapshot->id);
      if (base::Error err = s_.ctx_.Err()) {
        return Status(StatusCode::UNAVAILABLE, err.Message());
      }
      if (s_.machs_->Size() >= s_.options_.max_machines) return TooMany();
      Result<std::shared_ptr<machine::Machine>> made = NewMach(s_.ctx_, schema, snapshot);
      if (!made.ok()) {
        return Status(StatusCode::INVALID_ARGUMENT, made.error().Message());
      }
      std::shared_ptr<machine::Machine> mach = *made;
      // Of two creations of one new id, one wins and the other's machine is
      // disposed; of creations racing for the last place, one gets it.
      switch (s_.machs_->AddNewWithin(mach, s_.options_.max_machines)) {
        case MachRegistry::AddOutcome::kAdded:
          GrpcSnapshot(Serialize(mach.get()), resp);
          return Status::OK;
        case MachRegistry::AddOutcome::kIdTaken:
          mach->Dispose();
          return Exists(mach->Id());
        case MachRegistry::AddOutcome::kFull:
          break;
      }
      mach->Dispose();
      return TooMany();
    }

    Status DoMutate(const smgrpc::MutateReq& req, smgrpc::MutateResp* resp) {
      std::shared_ptr<machine::Api> mach = Mach(req.id());
      if (!mach) return NotFound(req.id());
      MutationReq mutation;
      mutation.kind = std::string(kKindReqMutation);
      mutation.add.assign(req.add().begin(), req.add().end());
      mutation.remove.assign(req.remove().begin(), req.remove().end());
      if (req.has_args()) {
        Result<JsonArgs> args = GrpcArgs(req.args());
        if (!args.ok()) {
          return Status(StatusCode::INVALID_ARGUMENT, args.error().Message());
        }
        mutation.args = *std::move(args);
      }
      Result<MutationResp> result = HandlerMutation(base::Background(), mach.get(), mutation);
      if (!result.ok()) {
        return Status(StatusCode::INVALID_ARGUMENT, result.error().Message());
      }
      resp->set_result(static_cast<int64_t>(result->result));
      return Status::OK;
    }

    // The entry points: decode, run, encode.
    ServerUnaryReactor* ListMachines(CallbackServerContext* call, const ByteBuffer* in,
                                     ByteBuffer* out) override {
      return Unary(call, in, out, &Service::DoListMachines);
    }
    ServerUnaryReactor* GetMachine(CallbackServerContext* call, const ByteBuffer* in,
                                   ByteBuffer* out) override {
      return Unary(call, in, out, &Service::DoGetMachine);
    }
    ServerUnaryReactor* CreateMachine(CallbackServerContext* call, const ByteBuffer* in,
                                      ByteBuffer* out) override {
      return Unary(call, in, out, &Service::DoCreateMachine);
    }
    ServerUnaryReactor* Mutate(CallbackServerContext* call, const ByteBuffer* in,
                               ByteBuffer* out) override {
      return Unary(call, in, out, &Service::DoMutate);
    }
    ServerUnaryReactor* Dispose(CallbackServerContext* call, const ByteBuffer* in,
                                ByteBuffer* out) override {
      return Unary(call, in, out, &Service::DoDispose);
    }

    // A wait answers from the thread that ends it; no thread waits.
    ServerUnaryReactor* Wait(CallbackServerContext* call, const ByteBuffer* in,
                             ByteBuffer* out) override {
      if (Status st = GrpcCheckAuthority(call, s_.options_.allowed_hosts); !st.ok()) {
        return GrpcAnswer(call, st);
      }
      smgrpc::WaitReq req;
      if (Status st = GrpcDecode(in, &req); !st.ok()) return GrpcAnswer(call, st);
      std::shared_ptr<machine::Api> mach = Mach(req.id());
      if (!mach) return GrpcAnswer(call, NotFound(req.id()));
      WaitingReq waiting;
      waiting.kind = std::string(kKindReqWaiting);
      waiting.states.assign(req.states().begin(), req.states().end());
      waiting.states_not.assign(req.states_not().begin(), req.states_not().end());
      waiting.time.assign(req.time().begin(), req.time().end());
      if (s_.pending_->fetch_add(1) >= s_.options_.max_pending_waits) {
        s_.pending_->fetch_sub(1);
        return GrpcAnswer(call, Status(StatusCode::RESOURCE_EXHAUSTED, "too many pending waits"));
      }
      // The request's bytes are not needed while the wait is pending.
      const_cast<ByteBuffer*>(in)->Clear();  // NOLINT: the call's own, non-const buffer
      auto* reactor = new GrpcWaitReactor(call, out, &waits_, s_.pending_);  // NOLINT
      if (Result<void> started = waits_.Await(std::move(mach), waiting, reactor); !started.ok()) {
        reactor->Answer(Status(StatusCode::INVALID_ARGUMENT, started.error().Message()));
      }
      return reactor;
    }

   private:
    template <typename Req, typename Resp>
    ServerUnaryReactor* Unary(CallbackServerContext* call, const ByteBuffer* in, ByteBuffer* out,
                              Status (Service::*method)(const Req&, Resp*)) {
      if (Status st = GrpcCheckAuthority(call, s_.options_.allowed_hosts); !st.ok()) {
        return GrpcAnswer(call, st);
      }
      Req req;
      if (Status st = GrpcDecode(in, &req); !st.ok()) return GrpcAnswer(call, st);
      Resp resp;
      Status st = (this->*method)(req, &resp);
      if (st.ok()) st = GrpcEncode(resp, out);
      return GrpcAnswer(call, std::move(st));
    }

    Status DoDispose(const smgrpc::DisposeReq& req, smgrpc::DisposeResp* resp) {
      std::shared_ptr<machine::Api> found = s_.machs_->Remove(req.id());
      if (!found) return NotFound(req.id());
      found->Dispose();
      resp->set_disposed(true);
      return Status::OK;
    }

    std::shared_ptr<machine::Api> Mach(const std::string& id) const { return s_.machs_->Find(id); }
    static Status NotFound(const std::string& id) {
      return Status(StatusCode::NOT_FOUND, "machine not found: " + id);
    }
    static Status Exists(const std::string& id) {
      return Status(StatusCode::ALREADY_EXISTS, "machine already exists: " + id);
    }
    static Status TooMany() { return Status(StatusCode::RESOURCE_EXHAUSTED, "too many machines"); }

    Server& s_;          // owns the Impl, which owns this service
    SharedWaits waits_;  // the pending waits, ended before the service goes
  };

  explicit Impl(Server* server) : service(server) {}

  Service service;  // outlives the transport
  std::unique_ptr<::grpc::Server> transport;
  bool closed = false;
};

std::shared_ptr<Server> Server::New(std::optional<base::Context> ctx, helpers::MachGroup machs,
                                    ServerOptions options) {
  std::shared_ptr<Server> s(new Server());
  s->ctx_ = ctx ? *ctx : base::Background();
  s->machs_ = std::make_unique<MachRegistry>(std::move(machs));
  s->options_ = std::move(options);
  s->impl_ = std::make_unique<Impl>(s.get());
  return s;
}

Server::~Server() { (void)Close(); }

Result<void> Server::Listen(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return base::Error::New("listen: address needs a port");
  std::string host(addr.substr(0, colon));
  if (host.empty()) host = "127.0.0.1";
  std::string_view port_text = addr.substr(colon + 1);
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size()) {
    return base::Error::New(base::Sprintf("listen: bad port %q", port_text));
  }
  std::string target = host + ":" + std::to_string(port);

  std::unique_lock lock(mu_);
  if (impl_->closed) return base::Error::New("listen: server closed");
  if (impl_->transport) return base::Error::New("listen: already listening");
  ::grpc::ServerBuilder builder;
  int selected_port = 0;
  builder.AddListeningPort(target, ::grpc::InsecureServerCredentials(), &selected_port);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  // Two servers on one port would share its connections.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&impl_->service);
  // Answers are small and are not compressed: without the compression
  // filter every call, pending waits too, holds less of gRPC's call state.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_PER_MESSAGE_COMPRESSION, 0);
  if (options_.configure) options_.configure(builder);
  std::unique_ptr<::grpc::Server> transport = builder.BuildAndStart();
  if (!transport || selected_port == 0) {
    return base::Error::New(base::Sprintf("listen: cannot listen on %s", target));
  }
  if (!base::http::IsLoopbackHost(host)) {
    base::slog::Default().Warn("grpc server listens beyond this machine, without authentication",
                               {{"address", target}});
  }
  impl_->transport = std::move(transport);
  addr_ = host + ":" + std::to_string(selected_port);
  return base::Ok();
}

Result<void> Server::ListenAndServe(std::string_view addr) {
  {
    std::shared_lock lock(mu_);
    if (impl_->closed) return base::Ok();
  }
  TRY(Listen(addr));
  closed_.Wait();
  return base::Ok();
}

std::string Server::Addr() const {
  std::shared_lock lock(mu_);
  return addr_;
}

Result<void> Server::Close() {
  std::unique_ptr<::grpc::Server> transport;
  {
    std::unique_lock lock(mu_);
    if (!impl_) return base::Ok();
    impl_->closed = true;
    transport = std::move(impl_->transport);
  }
  if (transport) {
    // A deadline in the past cancels the calls in progress at once; their
    // reactors finish before Shutdown returns.
    transport->Shutdown(std::chrono::system_clock::now());
    transport->Wait();
  }
  closed_.Close();
  return base::Ok();
}

helpers::MachGroup Server::Machines() const { return machs_->All(); }

}  // namespace morvex::integrations::grpc
