/*
 * Runs the client against a scripted peer on a local WebSocket server, where the method name of a
 * call picks how the peer behaves. That makes cases repeatable that a real browser offers only by
 * chance: an answer that never comes, a broken frame, a target that goes away in the middle of a
 * call. The peer handles the frames of a socket one after another, so what it sends ahead of an
 * answer is also ahead of it on the wire, and the event tests build on that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/cdp/message.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"

namespace base::cdp {
namespace conn_test {

// A scripted DevTools peer: every call is answered by its method name.
//   Echo: the params as the result.   Fail: an error answer.
//   Hang: no answer.                  Close: the socket closes.
//   Detach: Inspector.detached, then nothing.
//   Events: {"n":K} sends K "Tick" events, then answers.
//   DetachSession: Target.detachedFromTarget for the params' "sessionId",
//   then an answer.
//   Garbage: a frame that is not JSON, then the Echo answer.
class FakePeer {
 public:
  // The handler stays in Serve as long as the socket lives, so each connection has its own loop
  // and shares no state with the others.
  FakePeer() {
    router_.Handle("/devtools/page/1", [](http::Request&, http::Responder responder) {
      Result<http::WebSocket> socket = responder.AcceptWebSocket();
      if (!socket.ok()) return;
      Serve(*socket);
    });
    server_ = std::make_unique<http::Server>(*http::Server::Start(router_.AsHandler()));
  }
  std::string Url() const { return "ws://" + server_->Address() + "/devtools/page/1"; }

 private:
  // Ends when a read fails, which is also how it learns that the client has gone. A method without
  // a branch, such as Hang, falls through the chain and gets no answer.
  static void Serve(http::WebSocket& socket) {
    while (true) {
      Result<http::Message> frame = socket.Read(Background());
      if (!frame.ok()) return;
      Result<Message> call = DecodeMessage(frame->data);
      // Without an id there is nothing to address an answer to, so such frames are dropped and the
      // loop goes on.
      if (!call.ok() || !call->id) continue;
      std::string id = std::to_string(*call->id);
      auto send = [&](std::string text) {
        (void)socket.Send(http::Message::Text(std::move(text)));
      };
      const std::string& method = call->method;
      if (method == "Echo") {
        // The params are still the raw text of the call, so they return byte for byte: id 7 with
        // {"a":1} gives {"id":7,"result":{"a":1}}.
        send(R"({"id":)" + id + R"(,"result":)" + call->params + "}");
      } else if (method == "Fail") {
        send(R"({"id":)" + id + R"(,"error":{"code":-32000,"message":"no such node","data":"d"}})");
      } else if (method == "Close") {
        (void)socket.Close(Background());
        return;
      } else if (method == "Detach") {
        // The Detach call itself gets no answer either; the client has to fail it along with the
        // others.
        send(R"({"method":"Inspector.detached","params":{"reason":"target_closed"}})");
      } else if (method == "Events") {
        // For {"n":5} the text after the colon is "5}", and stoi stops at the brace.
        int count = std::stoi(call->params.substr(call->params.find(':') + 1));
        for (int i = 0; i < count; ++i) {
          send(R"({"method":"Tick","params":{"i":)" + std::to_string(i) + "}}");
        }
        send(R"({"method":"Other","params":{}})");
        send(R"({"id":)" + id + R"(,"result":{}})");
      } else if (method == "DetachSession") {
        send(R"({"method":"Target.detachedFromTarget","params":)" + call->params + "}");
        send(R"({"id":)" + id + R"(,"result":{}})");
      } else if (method == "Garbage") {
        // The broken frame goes out before the answer, so the answer arrives only if the client
        // reads on past it.
        send("not json");
        send(R"({"id":)" + id + R"(,"result":{"after":"garbage"}})");
      }
    }
  }

  // Members are destroyed in reverse order, so the server goes before the router whose handler it
  // was started with.
  http::Router router_;
  std::unique_ptr<http::Server> server_;
};

TEST(CdpConn, CallsGetTheirOwnAnswers) {
  FakePeer peer;
  std::unique_ptr<Conn> conn = *Conn::Dial(Background(), peer.Url());
  EXPECT_EQ(*conn->Call(Background(), "Echo", R"({"a":1})"), R"({"a":1})");
  // A call without params is sent with {}, and the echo shows it.
  EXPECT_EQ(*conn->Call(Background(), "Echo"), "{}");
  EXPECT_EQ(*conn->Call(Background(), "Garbage"), R"({"after":"garbage"})");

  Result<std::string> failed = conn->Call(Background(), "Fail");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), ErrCallFailed));
  // The text is built from the method, the peer's message, the code and the raw data, whose JSON
  // quotes stay.
  EXPECT_EQ(failed.error().Message(), "Fail: no such node (-32000): \"d\"");

  // Many threads at once: every answer reaches its caller.
  std::vector<std::thread> callers;
  // The threads only count and the main thread checks: 8 threads with 50 calls each make 400. Each
  // pair of t and i is unique, so an answer given to the wrong caller compares unequal and is
  // missing from the count.
  std::atomic<int> right{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string params = R"({"t":)" + std::to_string(t) + R"(,"i":)" + std::to_string(i) + "}";
        Result<std::string> got = conn->Call(Background(), "Echo", params);
        if (got.ok() && *got == params) ++right;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(right.load(), 400);
}

TEST(CdpConn, ACallEndsWithItsContext) {
  FakePeer peer;
  std::unique_ptr<Conn> conn = *Conn::Dial(Background(), peer.Url());
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&] { cancel(); });
  // The cancel may come before the call starts or while it waits; the result must be the same.
  Result<std::string> hung = conn->Call(ctx, "Hang");
  canceller.join();
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(Is(hung.error(), ErrCanceled));
  // The connection still works.
  EXPECT_EQ(*conn->Call(Background(), "Echo", R"({"b":2})"), R"({"b":2})");
}

TEST(CdpConn, PendingCallsFailAtOnceWhenTheTargetGoes) {
  for (std::string_view end : {"Close", "Detach"}) {
    SCOPED_TRACE(end);
    FakePeer peer;
    std::unique_ptr<Conn> conn = *Conn::Dial(Background(), peer.Url());
    // A call that never gets an answer, waiting while the target goes.
    std::shared_ptr<EventStream> events = conn->Subscribe();
    Result<std::string> hung = Error::New("not run");
    // Either call may reach the peer first. Whichever does, both must end with ErrTargetClosed, so
    // the test needs no fixed order.
    std::thread waiter([&] { hung = conn->Call(Background(), "Hang"); });
    Result<std::string> ended = conn->Call(Background(), end);
    waiter.join();
    ASSERT_FALSE(hung.ok());
    EXPECT_TRUE(Is(hung.error(), ErrTargetClosed)) << hung.error().Message();
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(Is(ended.error(), ErrTargetClosed));
    EXPECT_TRUE(conn->Closed().IsClosed());
    EXPECT_TRUE(Is(conn->CloseReason(), ErrTargetClosed));
    // Later calls and streams fail the same way.
    EXPECT_TRUE(Is(conn->Call(Background(), "Echo").error(), ErrTargetClosed));
    Result<Event> next = events->Next(Background());
    // This stream takes every event, so the detach notice may be queued ahead of the error; the
    // test accepts it with or without.
    if (end == "Detach" && next.ok()) {
      EXPECT_EQ(next->method, "Inspector.detached");
      next = events->Next(Background());
    }
    ASSERT_FALSE(next.ok());
    EXPECT_TRUE(Is(next.error(), ErrTargetClosed));
    // A stream opened after the end must fail at once and not wait for events that cannot come.
    EXPECT_TRUE(Is(conn->Subscribe()->Next(Background()).error(), ErrTargetClosed));
  }
}

// Sessions share one socket, so losing one must end the calls made under its id and leave the
// connection usable.
TEST(CdpConn, ADetachedSessionFailsOnlyItsCalls) {
  FakePeer peer;
  std::unique_ptr<Conn> conn = *Conn::Dial(Background(), peer.Url());
  Result<std::string> hung = Error::New("not run");
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    hung = conn->Call(Background(), "Hang", "", "S1");
    done = true;
  });
  // Until the hanging call is out, a detach finds nothing to fail; once it
  // is, the next detach ends it.
  while (!done) {
    // The detach call carries no session of its own, so it gets its answer while the call under S1
    // is failed.
    if (!conn->Call(Background(), "DetachSession", R"({"sessionId":"S1"})").ok()) break;
  }
  waiter.join();
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(Is(hung.error(), ErrTargetClosed));
  EXPECT_NE(hung.error().Message().find("session S1 detached"), std::string::npos);
  EXPECT_FALSE(conn->Closed().IsClosed());
  EXPECT_EQ(*conn->Call(Background(), "Echo", R"({"c":3})"), R"({"c":3})");
}

TEST(CdpConn, EventsArriveInOrderAndAFullQueueEndsOnlyItsStream) {
  FakePeer peer;
  std::unique_ptr<Conn> conn = *Conn::Dial(Background(), peer.Url());
  // Same filter, different limits: 100 holds all five ticks, 2 does not.
  std::shared_ptr<EventStream> ticks = conn->Subscribe({"Tick"}, 100);
  std::shared_ptr<EventStream> small = conn->Subscribe({"Tick"}, 2);
  std::shared_ptr<EventStream> others = conn->Subscribe({"Other"});
  // The peer sends ticks 0 to 4 and the Other event before the answer to this call.
  ASSERT_TRUE(conn->Call(Background(), "Events", R"({"n":5})").ok());
  for (int i = 0; i < 5; ++i) {
    Result<Event> event = ticks->Next(Background());
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event->method, "Tick");
    EXPECT_EQ(event->params, R"({"i":)" + std::to_string(i) + "}");
  }
  EXPECT_EQ(others->Next(Background())->method, "Other");
  // The small stream kept what fitted, then ended with the overflow.
  EXPECT_EQ(small->Next(Background())->params, R"({"i":0})");
  EXPECT_EQ(small->Next(Background())->params, R"({"i":1})");
  // Ticks 0 and 1 filled the queue and tick 2 found no room, so the third read gives the error.
  Result<Event> overflow = small->Next(Background());
  ASSERT_FALSE(overflow.ok());
  EXPECT_TRUE(Is(overflow.error(), ErrEventQueueFull));
  // A closed stream gets nothing more; the connection goes on.
  ticks->Close();
  ASSERT_TRUE(conn->Call(Background(), "Events", R"({"n":1})").ok());
  // The loop above took all five ticks, so nothing old is left, and the tick just sent must not
  // appear.
  EXPECT_FALSE(ticks->Next(Background()).ok());
}

TEST(CdpConn, DialFailsWithoutAPeer) {
  FakePeer peer;
  std::string url = peer.Url();
  // The last 1 in the URL is the end of /devtools/page/1, even if the port has one too, so the
  // host stays and only the path turns into one without a route.
  url.replace(url.rfind('1'), 1, "missing");
  EXPECT_FALSE(Conn::Dial(Background(), url).ok());
  // Normally nothing listens on port 1, so this dial fails before any handshake.
  EXPECT_FALSE(Conn::Dial(Background(), "ws://127.0.0.1:1/devtools").ok());
}

}  // namespace conn_test
}  // namespace base::cdp
