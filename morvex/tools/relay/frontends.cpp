// The relay's front-ends: the mRPC-to-debugger proxy (a remote machine's
// telemetry, through its network replica, to a debugger), and the REST and
// gRPC APIs over the exposed machines. Started by StartState, stopped by
// Stop.
#include "base/format/format.h"
#include "base/http/router.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/integrations/grpc/grpc.h"
#include "morvex/pkg/integrations/rest/rest.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/network_machine.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/telemetry/dbg/tracer.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay {

using base::http::Request;
using base::http::Responder;
using base::http::Response;

helpers::MachGroup Relay::ExposedMachs() const {
  helpers::MachGroup machs;
  for (const auto& mach : Args.RestMachs) {
    if (mach) machs.push_back(mach);
  }
  if (machs.empty()) machs.push_back(Mach);
  return machs;
}

void Relay::StartMrpcToDbg(const base::Context& ctx) {
  const types::ArgsMrpcToDbg& args = *Args.MrpcToDbg;
  // The proxy is this process's debugger feed, whoever else uses it.
  telemetry::dbg::InstallDebugFeed();
  Out("connecting to mRPC %s, telemetry to %s\n",
      {base::Any(args.RpcAddr), base::Any(args.DbgAddr)});
  rpc::ClientOpts opts;
  opts.parent = Mach;
  opts.debug_disable = true;
  base::Result<std::shared_ptr<rpc::Client>> made =
      rpc::Client::New(ctx, args.RpcAddr, "mrpc-to-dbg", nullptr, &opts);
  if (!made.ok()) {
    (void)Mach->AddErr(made.error());
    return;
  }
  std::shared_ptr<rpc::Client> client = *made;
  {
    std::lock_guard lock(front_mu_);
    mrpc_client_ = client;
  }
  client->Start(nullptr);
  if (ctx.Err()) return;
  std::shared_ptr<Relay> self = shared_from_this();
  std::string dbg_addr = args.DbgAddr;
  base::Go("relay-mrpc-to-dbg", [self, ctx, client, dbg_addr] {
    const rpc::states::ClientStatesDef& cs = rpc::states::ClientStates;
    base::Signal failed = client->mach->When1(cs.ConnRetryFailed, ctx);
    base::Signal ready = client->mach->When1(cs.Ready, ctx);
    base::WaitAny(ctx, base::kNoDeadline, {failed, ready});
    if (ctx.Err()) return;
    if (client->mach->Is1(cs.ConnRetryFailed)) {
      (void)self->Mach->AddErr(base::Errorf("mRPC connection failed"));
      self->Mach->Remove1(states::RelayStates().Start);
      return;
    }
    if (!client->mach->Is1(cs.Ready)) return;
    std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
    if (!replica) {
      (void)self->Mach->AddErr(base::Errorf("mRPC netmach missing"));
      return;
    }
    machine::SemConfig config = helpers::SemConfigEnv(true);
    for (const std::shared_ptr<machine::Api>& mach :
         std::vector<std::shared_ptr<machine::Api>>{self->Mach, client->mach, replica}) {
      if (base::Error err =
              helpers::MachDebug(mach, dbg_addr, machine::LogLevel::kOps, false, config)) {
        (void)self->Mach->AddErr(err);
        return;
      }
    }
    self->Out("connected, streaming telemetry to %s\n", {base::Any(dbg_addr)});
  });
}

void Relay::StartRest() {
  auto server = integrations::rest::Server::New(Mach->Context(), ExposedMachs());
  {
    std::lock_guard lock(front_mu_);
    rest_ = server;
  }
  // The route goes in once; it serves whichever REST server is current.
  if (!rest_route_added_) {
    rest_route_added_ = true;
    std::weak_ptr<Relay> weak = weak_from_this();
    HttpMux.Handle("/rest/", AuthMiddleware(base::http::StripPrefix(
                                 "/rest", [weak](Request& request, Responder responder) {
                                   std::shared_ptr<Relay> self = weak.lock();
                                   std::shared_ptr<integrations::rest::Server> rest;
                                   if (self) {
                                     std::lock_guard lock(self->front_mu_);
                                     rest = self->rest_;
                                   }
                                   if (!rest) return responder.Send(Response::Status(503)), void();
                                   rest->Handler()(request, std::move(responder));
                                 })));
  }
  std::string addr =
      Args.Wasm && !Args.Wasm->ListenAddr.empty() ? Args.Wasm->ListenAddr : Args.HttpAddr;
  Out("REST API at http://%s/rest/\n", {base::Any(addr)});
}

void Relay::StartGrpc(const base::Context& ctx, machine::Event* event) {
  auto server = integrations::grpc::Server::New(ctx, ExposedMachs());
  {
    std::lock_guard lock(front_mu_);
    grpc_ = server;
  }
  Out("gRPC API listening on %s\n", {base::Any(Args.GrpcAddr)});
  std::shared_ptr<Relay> self = shared_from_this();
  std::string addr = Args.GrpcAddr;
  Mach->Fork(ctx, event, [self, server, addr] {
    base::Result<void> served = server->ListenAndServe(addr);
    if (!served.ok()) (void)self->Mach->AddErr(served.error());
  });
}

void Relay::StopFrontEnds(machine::Event* event) {
  std::shared_ptr<integrations::grpc::Server> grpc;
  std::shared_ptr<integrations::rest::Server> rest;
  std::shared_ptr<rpc::Client> client;
  {
    std::lock_guard lock(front_mu_);
    grpc = std::move(grpc_);
    rest = std::move(rest_);
    client = std::move(mrpc_client_);
  }
  // In this order: gRPC at once, (the network graph and the history, which
  // this program has not), REST, the mRPC client.
  if (grpc) (void)grpc->Close();
  if (rest) (void)rest->Close();
  if (client && client->NetMach()) (void)client->Stop(nullptr, event, true);
}

}  // namespace morvex::tools::relay
