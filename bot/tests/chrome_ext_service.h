#pragma once
// A tab service of this process for the bridge's tests: a machine with the
// service's schema served by mRPC over a loopback TCP connection that the
// bridge takes as its tunnel. It keeps windows and tabs in memory and
// answers like the extension's worker, unless told to stay silent or to
// hold its lists back.
//
//   ServiceTunnel tunnel(bridge);  // bridge->NewClient over a fresh service
//   ASSERT_TRUE(tunnel.WaitReady());
//   tunnel.service->silent = true;  // no more lists
//   tunnel.Drop();
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/codec.h"
#include "base/rpc/conn.h"
#include "base/task/task.h"
#include "bot/chrome_ext_bridge.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"
#include "pkg/chrome_ext/states/chrome_service_states.h"

namespace bot::chrome_ext_testing {

namespace mm = morvex::machine;
namespace rpc = morvex::rpc;

class FakeTabService {
 public:
  using Event = mm::Event;
  std::shared_ptr<mm::Machine> mach;
  std::shared_ptr<rpc::Server> server;
  std::atomic<bool> silent{false};      // no payloads at all
  std::atomic<bool> tabs_first{false};  // each windows list right after a tabs list
  std::atomic<bool> hold{false};        // lists kept back until Release
  std::mutex mu;
  bool adds_window = true;          // guarded by mu; WindowNew adds one
  std::string open_at;              // guarded by mu; its tab's address, else the asked one
  std::vector<WindowInfo> windows;  // guarded by mu
  std::vector<std::string> calls;   // guarded by mu; "WindowFocus 7", ...
  int64_t next_id = 100;            // guarded by mu
  std::vector<std::pair<std::string, std::string>> held;  // guarded by mu; name, list

  FakeTabService() {
    const auto& ss = pkg::chrome_ext::states::ChromeServiceStates;
    mach = MUST(mm::Machine::NewCommon(base::Background(), "rimo-tabs",
                                       pkg::chrome_ext::states::ChromeServiceSchema, ss.Names()));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // How many lists named `name` are held back.
  size_t Held(std::string_view name) {
    std::lock_guard lock(mu);
    return std::count_if(held.begin(), held.end(),
                         [&](const auto& list) { return list.first == name; });
  }
  // Sends the held lists, in the order they were made, and stops holding.
  void Release() {
    std::vector<std::pair<std::string, std::string>> lists;
    {
      std::lock_guard lock(mu);
      hold = false;
      lists.swap(held);
    }
    for (const auto& [name, json] : lists) SendTo(*server, name, json);
  }

  void TabsListState(Event*) { Send({{"tabs", TabsJson()}}); }
  void WindowsListState(Event*) {
    std::string json;
    {
      std::lock_guard lock(mu);
      json = MUST(base::EncodeJson(windows));
    }
    if (tabs_first) {
      Send({{"tabs", TabsJson()}, {"windows", json}});
    } else {
      Send({{"windows", json}});
    }
  }
  void WindowNewState(Event* e) {
    std::string url = Arg<std::string>(e, "url");
    {
      std::lock_guard lock(mu);
      calls.push_back("WindowNew " + url);
      int64_t id = next_id++;
      std::string at = open_at.empty() ? url : open_at;
      if (adds_window) {
        windows.push_back(WindowInfo{
            .ID = id,
            .Focused = true,
            .Type = "normal",
            .State = "normal",
            .Tabs = std::vector<TabInfo>{TabInfo{.ID = next_id++, .URL = at, .WindowID = id}}});
      }
    }
    Later({"TabsList", "WindowsList"});
  }
  void WindowFocusState(Event* e) {
    Note("WindowFocus", Arg<int64_t>(e, "windowId"));
    Later({"WindowsList"});
  }
  void WindowCloseState(Event* e) {
    Note("WindowClose", Arg<int64_t>(e, "windowId"));
    Later({"TabsList", "WindowsList"});
  }
  void TabPinState(Event* e) {
    Note("TabPin", Arg<int64_t>(e, "tabId"), Arg<bool>(e, "pinned") ? "true" : "false");
    Later({"TabsList"});
  }
  void TabMoveState(Event* e) {
    Note("TabMove", Arg<int64_t>(e, "tabId"), std::to_string(Arg<int64_t>(e, "index")));
    Later({"TabsList"});
  }
  LARIMO_METHODS(FakeTabService, LARIMO_METHOD(TabsListState), LARIMO_METHOD(WindowsListState),
                 LARIMO_METHOD(WindowNewState), LARIMO_METHOD(WindowFocusState),
                 LARIMO_METHOD(WindowCloseState), LARIMO_METHOD(TabPinState),
                 LARIMO_METHOD(TabMoveState))

 private:
  template <typename T>
  static T Arg(Event* e, const std::string& key) {
    auto found = e->args.find(key);
    if (found == e->args.end()) return T{};
    const T* value = found->second.Get<T>();
    return value ? *value : T{};
  }
  void Note(std::string what, int64_t id, std::string more = "") {
    std::lock_guard lock(mu);
    calls.push_back(what + " " + std::to_string(id) + (more.empty() ? "" : " " + more));
  }
  // The lists after an operation, as the worker adds them.
  void Later(std::vector<std::string> states) {
    std::shared_ptr<mm::Machine> m = mach;
    base::Go("fake-tab-service", [m, states] {
      for (const std::string& state : states) m->Add1(state);
    });
  }
  std::string TabsJson() {
    std::vector<TabInfo> tabs;
    std::lock_guard lock(mu);
    for (const WindowInfo& w : windows) {
      if (w.Tabs) tabs.insert(tabs.end(), w.Tabs->begin(), w.Tabs->end());
    }
    return MUST(base::EncodeJson(tabs));
  }
  // Sends the lists one after another, each once the last was taken.
  void Send(std::vector<std::pair<std::string, std::string>> lists) {
    if (silent) return;
    {
      std::lock_guard lock(mu);
      if (hold) {
        held.insert(held.end(), lists.begin(), lists.end());
        return;
      }
    }
    std::shared_ptr<rpc::Server> s = server;
    base::Go("fake-tab-service-send", [s, lists = std::move(lists)] {
      for (const auto& [name, json] : lists) SendTo(*s, name, json);
    });
  }
  static void SendTo(rpc::Server& s, const std::string& name, const std::string& json) {
    auto payload = std::make_shared<rpc::MsgSrvPayload>();
    payload->Name = name;
    payload->Data = base::Any(json);
    (void)s.SendPayload(base::Background(), nullptr, payload);
  }
};

// A fresh service and its connection, handed to `bridge` as a tunnel.
class ServiceTunnel {
 public:
  std::shared_ptr<FakeTabService> service = std::make_shared<FakeTabService>();
  std::shared_ptr<rpc::Client> client;

  explicit ServiceTunnel(ChromeExtBridge& bridge, std::string id = "chrome-srv-rimo-tabs") {
    MUST(service->mach->HandlersBind(mm::HandlerRecord(service.get())));
    std::unique_ptr<base::Listener> listener = MUST(base::ListenTcp("127.0.0.1:0"));
    std::unique_ptr<base::Conn> client_end =
        MUST(base::DialTcp(base::Background(), listener->Addr(), std::chrono::seconds(10)));
    std::unique_ptr<base::Conn> server_end = MUST(listener->Accept());
    service->server =
        MUST(rpc::Server::New(base::Background(), "", "rimo-tabs", service->mach, nullptr));
    service->server->SetConn(std::move(server_end));
    service->server->Start(nullptr);
    client = MUST(bridge.NewClient(base::Background(), id, std::move(client_end)));
    // A dropped tunnel is not dialled again: the web server disposes it.
    client->reconnect_on_disconn = false;
  }
  ~ServiceTunnel() { Drop(); }
  bool WaitReady() {
    return client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(std::chrono::seconds(30));
  }
  // The tunnel ends: as the web server does, the client is stopped and
  // its machine disposed.
  void Drop() {
    if (dropped_.exchange(true)) return;
    (void)client->Stop(nullptr, nullptr, true);
    client->mach->WhenDisposed().WaitFor(std::chrono::seconds(30));
    service->server->Stop(nullptr, true);
    service->mach->Dispose();
  }

 private:
  std::atomic<bool> dropped_{false};
};

}  // namespace bot::chrome_ext_testing
