/*
 * Exercises RpcEndpoint and the TCP Conn beneath it over real loopback sockets. The Rpc tests get
 * two started endpoints from Connect, register handlers in its setup callbacks, and then check
 * answers, errors and which thread serves what in which order. The Tcp tests work on dialled and
 * accepted connections directly, for deadlines, ends of stream, closes and running out of
 * descriptors. Where a test needs a handler to be running or still blocked, a Signal holds it
 * there. State that handlers share with a test sits behind a mutex, an atomic or a Signal.
 */
#include "base/rpc/rpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace rpc_test {

using namespace std::chrono_literals;

// The tests build this positionally, as in EchoReq{"hi", 41}, so the order of the fields matters;
// a number left out is 0.
struct EchoReq {
  std::string text;
  int64_t number = 0;
  LARIMO_RECORD(EchoReq, "rpctest.EchoReq", LARIMO_FIELD(text, R"(obj:"Text")"),
                LARIMO_FIELD(number, R"(obj:"Number")"))
};
struct EchoResp {
  std::string text;
  int64_t number = 0;
  LARIMO_RECORD(EchoResp, "rpctest.EchoResp", LARIMO_FIELD(text, R"(obj:"Text")"),
                LARIMO_FIELD(number, R"(obj:"Number")"))
};

// Two endpoints joined by a loopback TCP connection.
struct Pair {
  // The dialled end; server is the accepted one. The names tell only who connected, as either end
  // may call the other.
  std::shared_ptr<RpcEndpoint> client;
  std::shared_ptr<RpcEndpoint> server;
};

// Both setups run before either Start, so the handlers are in place before the first frame can be
// read. One thread can dial and then accept, because the kernel completes the connection while it
// waits in the listener's queue. The listener goes away on return; the two connections do not need
// it.
Pair Connect(RpcServeMode server_mode, RpcServeMode client_mode,
             const std::function<void(RpcEndpoint&)>& server_setup,
             const std::function<void(RpcEndpoint&)>& client_setup = {}) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
  std::unique_ptr<Conn> accepted = MUST(listener->Accept());
  Pair pair;
  pair.server = RpcEndpoint::New(std::move(accepted), server_mode);
  pair.client = RpcEndpoint::New(std::move(dialled), client_mode);
  if (server_setup) server_setup(*pair.server);
  if (client_setup) client_setup(*pair.client);
  pair.server->Start();
  pair.client->Start();
  return pair;
}

// Answers with the same text and the number plus one, so that a test can tell a real answer from
// its own request: 41 comes back as 42. The text "fail" gives an error instead, although resp has
// been filled by then.
void AddEcho(RpcEndpoint& endpoint) {
  endpoint.Handle<EchoReq, EchoResp>(
      "Echo", [](const std::shared_ptr<RpcEndpoint>&, const EchoReq& req, EchoResp& resp) {
        resp.text = req.text;
        resp.number = req.number + 1;
        if (req.text == "fail") return Error::New("handler failed");
        return Error();
      });
}

TEST(Rpc, BothEndsCallEachOther) {
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, AddEcho, AddEcho);
  // Each end has its own Echo, since AddEcho was passed for both setups, so the accepted end can
  // call over the same connection too.
  for (auto* endpoint : {pair.client.get(), pair.server.get()}) {
    EchoResp resp;
    ASSERT_TRUE(endpoint->Call(Background(), "Echo", EchoReq{"hi", 41}, resp).ok());
    EXPECT_EQ(resp.text, "hi");
    EXPECT_EQ(resp.number, 42);
  }
  pair.client->Close();
  pair.server->Close();
}

// A keeping handler holds each request as it was read: later requests,
// in either serving mode, neither reuse nor change the ones kept.
TEST(Rpc, KeptRequestsStayAsTheyWereRead) {
  for (RpcServeMode mode : {RpcServeMode::kInOrder, RpcServeMode::kConcurrent}) {
    SCOPED_TRACE(mode == RpcServeMode::kInOrder ? "in order" : "concurrent");
    std::mutex mu;
    std::vector<std::shared_ptr<EchoReq>> kept;  // guarded by mu
    Pair pair = Connect(mode, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
      e.HandleKeeping<EchoReq, EchoResp>("Keep", [&](const std::shared_ptr<RpcEndpoint>&,
                                                     std::shared_ptr<EchoReq> req, EchoResp& resp) {
        // Copied before the multiplication below, so the caller sees i while the kept object ends
        // up with ten times that.
        resp.number = req->number;
        req->number *= 10;  // the handler's own object to change
        std::lock_guard lock(mu);
        kept.push_back(std::move(req));
        return Error();
      });
    });
    // Each call waits for its answer before the next is sent, so kept is filled in the order of i
    // even when the server serves concurrently.
    for (int64_t i = 1; i <= 3; ++i) {
      EchoResp resp;
      ASSERT_TRUE(
          pair.client->Call(Background(), "Keep", EchoReq{"t" + std::to_string(i), i}, resp).ok());
      EXPECT_EQ(resp.number, i);
    }
    pair.client->Close();
    pair.server->Close();
    std::lock_guard lock(mu);
    ASSERT_EQ(kept.size(), 3u);
    // Expects 10, 20 and 30 with the texts t1, t2 and t3. If the endpoint reused one request
    // object, several entries would show the same, latest values.
    for (int64_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(kept[i - 1]->text, "t" + std::to_string(i));
      EXPECT_EQ(kept[i - 1]->number, 10 * i);
    }
  }
}

// The thread that read a request serves it while another reads on: a
// handler that waits for the peer's answer gets it, one request at a time
// and several at once.
TEST(Rpc, AHandlerMayWaitForThePeerWhileServing) {
  auto relay = [](RpcEndpoint& endpoint) {
    endpoint.Handle<EchoReq, EchoResp>("Relay", [](const std::shared_ptr<RpcEndpoint>& caller,
                                                   const EchoReq& req, EchoResp& resp) {
      // Calls back over the connection that brought this request, so the handler cannot finish
      // until the peer's Echo has answered. The request goes on unchanged and Echo adds the one:
      // relaying 5 answers 6.
      Result<void> called = caller->Call(Background(), "Echo", req, resp);
      return called.ok() ? Error() : called.error();
    });
  };
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, relay, AddEcho);
  for (int64_t i = 0; i < 20; ++i) {
    EchoResp resp;
    ASSERT_TRUE(pair.client->Call(Background(), "Relay", EchoReq{"r", i}, resp).ok());
    EXPECT_EQ(resp.number, i + 1);
  }
  std::vector<std::thread> callers;
  // Eight relays wait for their inner calls at once on one connection. Each sends a different
  // number, so an answer given to the wrong caller shows up as a wrong sum.
  for (int64_t i = 0; i < 8; ++i) {
    callers.emplace_back([&pair, i] {
      EchoResp resp;
      EXPECT_TRUE(pair.client->Call(Background(), "Relay", EchoReq{"r", i}, resp).ok());
      EXPECT_EQ(resp.number, i + 1);
    });
  }
  for (auto& caller : callers) caller.join();
  pair.client->Close();
  pair.server->Close();
}

TEST(Rpc, ErrorsReachTheCaller) {
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, AddEcho);
  EchoResp resp;
  Result<void> failed = pair.client->Call(Background(), "Echo", EchoReq{"fail", 1}, resp);
  ASSERT_FALSE(failed.ok());
  // The handler's text arrives unchanged, while ErrRpcRemote marks the error as one the peer
  // answered with, as opposed to a failure of the connection.
  EXPECT_EQ(failed.error().Message(), "handler failed");
  EXPECT_TRUE(Is(failed.error(), ErrRpcRemote));

  // No handler is registered as Log, so the server itself answers with the method's name in the
  // text.
  Result<void> unknown = pair.client->Call(Background(), "Log", EchoReq{}, resp);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "rpc: can't find method Log");

  // The connection still works after both.
  ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{"ok", 1}, resp).ok());
  EXPECT_EQ(resp.number, 2);
  pair.client->Close();
}

TEST(Rpc, NotificationsGetNoResponse) {
  Signal got;
  std::atomic<int> calls{0};
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    e.Handle<EchoReq, RpcEmpty>("Note", [&](const auto&, const EchoReq& req, RpcEmpty&) {
      calls++;
      if (req.text == "last") got.Close();
      return Error::New("dropped");
    });
  });
  // The first and last notes reach a handler that returns an error, and the middle one names a
  // method nobody handles. Neither may put an answer on the stream or end the connection.
  ASSERT_TRUE(pair.client->Notify("Note", EchoReq{"first"}).ok());
  ASSERT_TRUE(pair.client->Notify("Unknown", EchoReq{}).ok());
  ASSERT_TRUE(pair.client->Notify("Note", EchoReq{"last"}).ok());
  // Wakes once the last note is being handled, which shows that the unknown method before it did
  // not stop the reading.
  got.Wait();
  // This server has no Echo handler, so a failed call is the expected answer here.
  EchoResp resp;
  // An unknown method is still answered for requests, so the stream is in step.
  EXPECT_FALSE(pair.client->Call(Background(), "Echo", EchoReq{}, resp).ok());
  pair.client->Close();
}

TEST(Rpc, PendingCallsFailWithShutdownOnLocalClose) {
  Signal entered, release;
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    // Signals are handles: copies outlive the test's own.
    e.Handle<EchoReq, EchoResp>("Slow", [entered, release](const auto&, const EchoReq&, EchoResp&) {
      entered.Close();
      release.Wait();
      return Error();
    });
  });
  // Starts out as a success, so the failure checked below must come from the call itself.
  Result<void> result = Ok();
  std::thread caller([&] {
    EchoResp resp;
    result = pair.client->Call(Background(), "Slow", EchoReq{}, resp);
  });
  // Waits until the handler is running, so that the close hits a call that is truly in flight and
  // not one still to be sent.
  entered.Wait();
  pair.client->Close();
  // The caller is joined before the handler is released. The call can therefore return only
  // because of the local close, not because an answer came; a call that ignored the close would
  // hang here.
  caller.join();
  release.Close();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ErrRpcShutdown));
  EchoResp resp;
  // A call begun after the close fails with the same error as one that the close interrupted.
  EXPECT_TRUE(Is(pair.client->Call(Background(), "Slow", EchoReq{}, resp).error(), ErrRpcShutdown));
}

TEST(Rpc, PeerGoingAwayGivesUnexpectedEndOfStream) {
  // The server's handler closes its own end instead of answering.
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    e.Handle<EchoReq, EchoResp>(
        "Hang", [&](const std::shared_ptr<RpcEndpoint>& self, const EchoReq&, EchoResp&) {
          // Closes the connection that the answer would have to go out on, so the success returned
          // next never reaches the caller.
          self->Close();
          return Error();
        });
  });
  EchoResp resp;
  Result<void> result = pair.client->Call(Background(), "Hang", EchoReq{}, resp);
  ASSERT_FALSE(result.ok());
  // The close came from the other end, so the caller gets a different error than the
  // ErrRpcShutdown of a local close.
  EXPECT_TRUE(Is(result.error(), ErrRpcUnexpectedEof)) << result.error().Message();
  // The client's endpoint must notice the end as well. This wait has no limit, so a missed
  // disconnect shows as a hang.
  pair.client->Disconnected().Wait();
}

TEST(Rpc, CallerContextEndsTheWait) {
  Signal release;
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    e.Handle<EchoReq, EchoResp>("Slow", [release](const auto&, const EchoReq&, EchoResp&) {
      release.Wait();
      return Error();
    });
    AddEcho(e);
  });
  // The handler stays blocked until release is closed further down, so these 50 ms are what ends
  // the call.
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  EchoResp resp;
  Result<void> result = pair.client->Call(ctx, "Slow", EchoReq{}, resp);
  cancel();
  EXPECT_TRUE(Is(result.error(), ErrDeadlineExceeded));
  // Lets the handler finish only after its caller has given up, so that its answer comes to a
  // client where nobody waits for it.
  release.Close();
  // The late answer is read and dropped; the next call gets its own answer.
  ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{"after", 1}, resp).ok());
  EXPECT_EQ(resp.text, "after");
  pair.client->Close();
}

TEST(Rpc, RequestsPastTheWorkerCapAreAnsweredBusy) {
  Signal release;
  std::atomic<size_t> running{0};
  Signal all_running;
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    e.Handle<EchoReq, EchoResp>("Hold", [&](const auto&, const EchoReq&, EchoResp&) {
      // The increment and the comparison are one atomic step, so a single handler sees the count
      // reach the cap, and by then all the workers are taken.
      if (++running == kRpcMaxWorkers) all_running.Close();
      release.Wait();
      return Error();
    });
  });
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kRpcMaxWorkers; ++i) {
    callers.emplace_back([&] {
      EchoResp resp;
      EXPECT_TRUE(pair.client->Call(Background(), "Hold", EchoReq{}, resp).ok());
    });
  }
  // Without this wait the extra call below could find a free worker, be held like the others, and
  // never return, since release is closed only after it.
  all_running.Wait();
  EchoResp resp;
  Result<void> busy = pair.client->Call(Background(), "Hold", EchoReq{}, resp);
  EXPECT_EQ(busy.error().Message(), "rpc: server busy");
  // Now the held handlers finish, and each caller still expects a normal answer: refusing the
  // extra request must not disturb those already being served.
  release.Close();
  for (auto& caller : callers) caller.join();
  pair.client->Close();
}

TEST(Rpc, GarbageFromThePeerClosesTheConnection) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
  std::unique_ptr<Conn> accepted = MUST(listener->Accept());
  auto server = RpcEndpoint::New(std::move(accepted), RpcServeMode::kConcurrent);
  AddEcho(*server);
  server->Start();
  // The length is given explicitly: three escaped bytes and the seven letters of the word make 10.
  // The last escape ends where it should because g is not a hexadecimal digit.
  ASSERT_TRUE(dialled->Write(std::string("\x92\x01\xc1garbage", 10)).ok());
  server->Disconnected().Wait();
  char byte;
  // Limits the read below, so that a server which kept its socket open would fail the test after
  // five seconds and not hang it.
  ASSERT_TRUE(dialled->SetReadDeadline(std::chrono::steady_clock::now() + 5s).ok());
  Result<size_t> read = dialled->Read(&byte, 1);
  ASSERT_TRUE(read.ok());
  // A read of 0 is the end of the stream: the server closed without sending an answer to bytes it
  // could not decode.
  EXPECT_EQ(*read, 0u);
}

// Calls from many threads on one in-order endpoint: whichever thread reads
// the connection, each call gets its own answer, and its in-order step has
// run when it returns.
TEST(Rpc, ManyCallersEachGetTheirOwnAnswer) {
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, AddEcho);
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> steps{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        EchoResp resp;
        // Lives on this thread's stack and is set by the step, wherever that runs. Reading it
        // after Call without a lock relies on the step having finished by the time Call returns.
        bool stepped = false;
        std::function<void(EchoResp&)> step;
        // Even calls pass a step and odd ones an empty function, so calls with and without one are
        // mixed on the same connection.
        if (i % 2 == 0) {
          step = [&](EchoResp& answer) {
            stepped = answer.number == i + 1;
            steps++;
          };
        }
        // The number tells the calls of one thread apart, but all threads send the same numbers.
        // The text is what shows an answer that went to another thread.
        std::string text = "t" + std::to_string(t);
        ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{text, i}, resp, step).ok());
        EXPECT_EQ(resp.text, text);
        EXPECT_EQ(resp.number, i + 1);
        if (i % 2 == 0) {
          EXPECT_TRUE(stepped);
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Half of the calls had a step: 8 threads of 300 calls make 8 * 300 / 2 = 1200. A step run twice
  // or left out changes the total.
  EXPECT_EQ(steps.load(), kThreads * kCalls / 2);
  pair.client->Close();
}

// The peer's requests sent before an answer are served before the answer's
// in-order step, and never on the calling thread (they may block).
TEST(Rpc, PeerRequestsBeforeAnAnswerAreServedInOrderOffTheCaller) {
  constexpr int kNotes = 5;
  std::mutex mu;
  std::vector<int64_t> seen;
  std::vector<std::thread::id> note_threads;
  Pair pair = Connect(
      RpcServeMode::kConcurrent, RpcServeMode::kInOrder,
      [&](RpcEndpoint& e) {
        e.Handle<EchoReq, EchoResp>("Announce", [](const std::shared_ptr<RpcEndpoint>& caller,
                                                   const EchoReq& req, EchoResp& resp) {
          // The notes are sent before the handler returns, so on the stream they come ahead of the
          // answer to Announce.
          for (int j = 0; j < kNotes; ++j) {
            if (!caller->Notify("Note", EchoReq{"note", j}).ok()) return Error::New("no note");
          }
          resp.number = req.number;
          return Error();
        });
      },
      [&](RpcEndpoint& e) {
        e.Handle<EchoReq, EchoResp>("Note", [&](const auto&, const EchoReq& req, EchoResp&) {
          std::lock_guard lock(mu);
          seen.push_back(req.number);
          note_threads.push_back(std::this_thread::get_id());
          return Error();
        });
      });
  for (int round = 0; round < 50; ++round) {
    {
      // The inner block gives the lock back before the call. The Note handler and the step take mu
      // on their own, so holding it across the call would block them for good.
      std::lock_guard lock(mu);
      seen.clear();
      note_threads.clear();
    }
    EchoResp resp;
    std::function<void(EchoResp&)> step = [&](EchoResp&) {
      std::lock_guard lock(mu);
      // Marks the place of the step among the notes; the notes themselves count from 0, so -1
      // cannot be one of them.
      seen.push_back(-1);
    };
    ASSERT_TRUE(pair.client->Call(Background(), "Announce", EchoReq{"", round}, resp, step).ok());
    std::lock_guard lock(mu);
    // The five notes come in sending order, with the step after the last of them. A note served
    // late or alongside another could end up behind the -1 or out of its place.
    ASSERT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, -1}));
    for (std::thread::id id : note_threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  pair.client->Close();
}

// Quick handlers: answered on the reading thread, or with the rest of the
// work on a worker.
TEST(Rpc, QuickHandlersAnswerHereOrLeaveTheRestToAWorker) {
  struct Case {
    std::string name;
    std::string want_text;
    int64_t want_number;
    bool want_error;
    // Whether the handler leaves a rest, which must then run on a thread other than the quick
    // handler's.
    bool want_rest_elsewhere;
  };
  // The request's number is 1 in each case. "here" adds one and gives 2; "all-later" starts from 1
  // in the rest and adds 10, giving 11; "part-later" makes it 2 at once and the rest adds 10,
  // giving 12. The wanted text and number are not compared where an error is wanted.
  std::vector<Case> cases{
      {"here", "here", 2, false, false},       {"all-later", "later", 11, false, true},
      {"part-later", "part", 12, false, true}, {"refused", "", 0, true, false},
      {"throws", "", 0, true, false},
  };
  std::mutex mu;
  std::thread::id quick_thread, rest_thread;
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    // Leaving rest empty means that resp is the complete answer. Setting it hands the same request
    // and the response as filled so far to a worker, and the answer goes out after that.
    e.HandleQuick<EchoReq, EchoResp>("Quick", [&](const auto&, const EchoReq& req, EchoResp& resp,
                                                  RpcEndpoint::Rest<EchoReq, EchoResp>& rest) {
      {
        std::lock_guard lock(mu);
        quick_thread = std::this_thread::get_id();
      }
      // Refers only to mu and rest_thread, which belong to the test, so it can run after the quick
      // handler has returned.
      auto later = [&](const EchoReq&, EchoResp& answer) {
        std::lock_guard lock(mu);
        rest_thread = std::this_thread::get_id();
        answer.number += 10;
        return Error();
      };
      if (req.text == "here") {
        resp.text = "here";
        resp.number = req.number + 1;
      } else if (req.text == "all-later") {
        // Takes later by copy, because the local one is gone by the time a worker runs this.
        rest = [later](const EchoReq& request, EchoResp& answer) {
          answer.text = "later";
          answer.number = request.number;
          return later(request, answer);
        };
      } else if (req.text == "part-later") {
        resp.text = "part";
        resp.number = req.number + 1;
        // The text and number set just above must still be in the answer when the rest runs, as it
        // only adds to the number.
        rest = later;
      } else if (req.text == "refused") {
        return Error::New("refused");
      } else {
        // Reached by the case named "throws". The exception has to come back to the caller as an
        // error answer, just like a returned error, and leave the connection usable.
        throw std::runtime_error("quick handler threw");
      }
      return Error();
    });
  });
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mu);
      // A default id stands for no thread. If rest_thread still has it after the call, no rest was
      // run.
      quick_thread = rest_thread = std::thread::id();
    }
    EchoResp resp;
    Result<void> called = pair.client->Call(Background(), "Quick", EchoReq{c.name, 1}, resp);
    EXPECT_EQ(!called.ok(), c.want_error) << c.name;
    if (called.ok()) {
      EXPECT_EQ(resp.text, c.want_text) << c.name;
      EXPECT_EQ(resp.number, c.want_number) << c.name;
    } else {
      EXPECT_TRUE(Is(called.error(), ErrRpcRemote)) << c.name;
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(rest_thread != std::thread::id(), c.want_rest_elsewhere) << c.name;
    if (c.want_rest_elsewhere) {
      // Both ids were recorded during this one call, so the comparison shows that the rest moved
      // off the thread that ran the quick part.
      EXPECT_NE(rest_thread, quick_thread) << c.name;
    }
  }
  pair.client->Close();
}

// A caller reading its own answer gives the reading back once its slice
// is over; the answer, coming later, still reaches it, and calls after it
// read their own again.
TEST(Rpc, AnAnswerLaterThanTheCallersReadSliceArrives) {
  Signal release;
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) {
    e.Handle<EchoReq, EchoResp>("Slow", [release](const auto&, const EchoReq& req, EchoResp& resp) {
      release.Wait();
      resp.number = req.number;
      return Error();
    });
    AddEcho(e);
  });
  EchoResp warm;
  ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{"warm", 1}, warm).ok());
  std::thread releaser([&] {
    // Five slices, so the answer should come well after the caller has stopped reading for itself.
    // The time runs from the start of this thread, not from the start of the call.
    std::this_thread::sleep_for(kRpcCallerReadSlice * 5);
    release.Close();
  });
  EchoResp resp;
  ASSERT_TRUE(pair.client->Call(Background(), "Slow", EchoReq{"", 7}, resp).ok());
  EXPECT_EQ(resp.number, 7);
  releaser.join();
  // Several calls in a row on the same connection, each checked against its own number, show that
  // giving the reading back has left nothing out of step.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{"after", i}, resp).ok());
    EXPECT_EQ(resp.number, i + 1);
  }
  pair.client->Close();
}

// The peer's notifications reach an in-order caller whose own calls keep
// the reading role: those that arrive while calls follow one another, and
// one that arrives after the last call, which the reading thread reads once
// the role has been left free.
TEST(Rpc, PeerNotificationsArriveWhetherCallsGoOnOrHaveStopped) {
  constexpr int kCalls = 200;
  std::atomic<int> notes{0};
  Signal last;
  Pair pair = Connect(
      RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [&](RpcEndpoint& e) { AddEcho(e); },
      [&](RpcEndpoint& e) {
        e.Handle<EchoReq, RpcEmpty>("Note", [&](const auto&, const EchoReq& req, RpcEmpty&) {
          // Counted before last is closed, so whoever wakes on last finds that note in the count.
          notes++;
          if (req.text == "last") last.Close();
          return Error();
        });
      });
  // Sends ten notes about a millisecond apart from a second thread, so that they can fall between
  // the calls made below or in the middle of one.
  std::thread noter([&] {
    for (int i = 0; i < 10; ++i) {
      (void)pair.server->Notify("Note", EchoReq{"during", i});
      std::this_thread::sleep_for(1ms);
    }
  });
  EchoResp resp;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(pair.client->Call(Background(), "Echo", EchoReq{"call", i}, resp).ok());
    EXPECT_EQ(resp.number, i + 1);
  }
  // All ten notes have been sent once this returns, so the one sent next is truly the last on the
  // stream.
  noter.join();
  ASSERT_TRUE(pair.server->Notify("Note", EchoReq{"last", 0}).ok());
  // Waits for at most a minute. The reason tells a signal from a timeout, so a note that is never
  // read fails the test and does not hang it.
  WaitResult waited = WaitAny(Background(), std::chrono::steady_clock::now() + 1min, {last});
  EXPECT_EQ(waited.reason, WaitReason::kSignal);
  // Ten notes during the calls and one after them. The client serves in order, so the ten were
  // counted before the last one closed its signal.
  EXPECT_EQ(notes.load(), 11);
  pair.client->Close();
}

TEST(Tcp, WaitReadableTellsWhenBytesOrTheEndAreThere) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
  std::unique_ptr<Conn> accepted = MUST(listener->Accept());
  ASSERT_TRUE(dialled->CanWaitReadable());
  // With nothing to read, running out of time is a plain false and not an error; MUST would fail
  // on an error.
  EXPECT_FALSE(MUST(dialled->WaitReadable(std::chrono::steady_clock::now() + 10ms)));
  ASSERT_TRUE(accepted->Write("ab").ok());
  EXPECT_TRUE(MUST(dialled->WaitReadable(std::chrono::steady_clock::now() + 5s)));
  char bytes[4];
  size_t got = 0;
  while (got < 2) got += MUST(dialled->Read(bytes + got, sizeof bytes - got));
  EXPECT_EQ(std::string(bytes, got), "ab");
  (void)accepted->Close();
  // The end of the stream counts as readable too. Otherwise a caller that waits before it reads
  // would not learn that the peer has gone.
  EXPECT_TRUE(MUST(dialled->WaitReadable(std::chrono::steady_clock::now() + 5s)));
  EXPECT_EQ(MUST(dialled->Read(bytes, sizeof bytes)), 0u);
  (void)dialled->Close();
  // A local close also ends the wait with true, which sends the caller on to Read, and that
  // reports the error.
  EXPECT_TRUE(MUST(dialled->WaitReadable(std::chrono::steady_clock::now() + 5s)));
  EXPECT_FALSE(dialled->Read(bytes, sizeof bytes).ok());
}

TEST(Tcp, ReadDeadlineGivesATimeout) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
  std::unique_ptr<Conn> accepted = MUST(listener->Accept());
  ASSERT_TRUE(dialled->SetReadDeadline(std::chrono::steady_clock::now() + 20ms).ok());
  char byte;
  Result<size_t> read = dialled->Read(&byte, 1);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(IsNetTimeout(read.error()));
  // A timeout is a kind of ErrNetOp as well, so code that asks for either one finds it.
  EXPECT_TRUE(Is(read.error(), ErrNetOp));
  // The two ends name each other: what the accepted side sees as remote is the dialled side's own
  // local address.
  EXPECT_EQ(accepted->RemoteAddr(), dialled->LocalAddr());
}

// A read waits for bytes, the end, a close or its deadline, whichever
// comes, on either end of a connection: with no deadline, with one further
// than the socket's wake-up slice, and with one that has passed.
TEST(Tcp, ReadsEndOnBytesTheEndACloseOrTheDeadline) {
  // A case combines the deadline set before the read, what another thread does while the read
  // waits, and how the read must end.
  enum class Deadline { kNone, kFar, kPassed };
  enum class Meanwhile { kNothing, kPeerWrites, kPeerCloses, kLocalClose };
  enum class Want { kBytes, kEnd, kTimeout, kClosed };
  struct Case {
    const char* name;
    Deadline deadline;
    bool bytes_first;  // the peer wrote before the read began
    Meanwhile meanwhile;
    Want want;
  };
  const Case kCases[] = {
      {"waiting-bytes", Deadline::kNone, true, Meanwhile::kNothing, Want::kBytes},
      {"later-bytes", Deadline::kNone, false, Meanwhile::kPeerWrites, Want::kBytes},
      {"later-bytes-far-deadline", Deadline::kFar, false, Meanwhile::kPeerWrites, Want::kBytes},
      {"peer-ends", Deadline::kNone, false, Meanwhile::kPeerCloses, Want::kEnd},
      {"peer-ends-far-deadline", Deadline::kFar, false, Meanwhile::kPeerCloses, Want::kEnd},
      {"local-close", Deadline::kNone, false, Meanwhile::kLocalClose, Want::kClosed},
      {"local-close-far-deadline", Deadline::kFar, false, Meanwhile::kLocalClose, Want::kClosed},
      {"far-deadline-passes", Deadline::kFar, false, Meanwhile::kNothing, Want::kTimeout},
      {"passed-deadline-with-bytes", Deadline::kPassed, true, Meanwhile::kNothing, Want::kTimeout},
  };
  // Further than the slice in which a blocked read looks again: one that
  // is meant to pass, and one that bytes, an end or a close must beat
  // however slowly the other thread gets to them.
  constexpr auto kFar = 350ms;
  constexpr auto kFarNotReached = 60s;
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  for (const Case& c : kCases) {
    for (bool read_dialled : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (read_dialled ? " dialled" : " accepted"));
      std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
      std::unique_ptr<Conn> accepted = MUST(listener->Accept());
      // The roles are swapped in the second round, so that dialled and accepted connections are
      // held to the same rules.
      Conn& reader = read_dialled ? *dialled : *accepted;
      Conn& peer = read_dialled ? *accepted : *dialled;
      if (c.bytes_first) {
        ASSERT_TRUE(peer.Write("xyz").ok());
      }
      auto start = std::chrono::steady_clock::now();
      // Only a case that wants the timeout gets the short deadline. The others get 60 seconds, so
      // a slow second thread cannot turn bytes or a close into a timeout.
      auto far = c.want == Want::kTimeout ? kFar : kFarNotReached;
      auto deadline = c.deadline == Deadline::kFar      ? start + far
                      : c.deadline == Deadline::kPassed ? start - 1ms
                                                        : kNoConnDeadline;
      // Set while the second thread does not exist yet. A failed ASSERT returns from the test, and
      // leaving with an unjoined std::thread would end the process.
      ASSERT_TRUE(reader.SetReadDeadline(deadline).ok());
      std::thread other([&] {
        // Later than a slice, so that the read is most likely waiting in
        // the socket by then (it ends alike if not).
        if (c.meanwhile != Meanwhile::kNothing) std::this_thread::sleep_for(150ms);
        // Runs on the other thread because the read below may block this one. A failed ASSERT in
        // here leaves only the lambda, so the join still works.
        switch (c.meanwhile) {
          case Meanwhile::kNothing:
            break;
          case Meanwhile::kPeerWrites:
            ASSERT_TRUE(peer.Write("xyz").ok());
            break;
          case Meanwhile::kPeerCloses:
            (void)peer.Close();
            break;
          case Meanwhile::kLocalClose:
            (void)reader.Close();
            break;
        }
      });
      char bytes[8];
      Result<size_t> read = reader.Read(bytes, sizeof bytes);
      auto took = std::chrono::steady_clock::now() - start;
      // Joined before any check for two reasons: a failing ASSERT must not leave a running thread
      // behind, and that thread still uses the connections.
      other.join();
      switch (c.want) {
        case Want::kBytes:
          ASSERT_TRUE(read.ok()) << read.error().Message();
          ASSERT_GE(*read, 1u);
          // TCP may hand over fewer bytes than were written, so only the part that came is
          // compared: after a read of 2 the wanted text is "xy".
          EXPECT_EQ(std::string(bytes, *read), std::string("xyz").substr(0, *read));
          break;
        case Want::kEnd:
          ASSERT_TRUE(read.ok()) << read.error().Message();
          EXPECT_EQ(*read, 0u);
          break;
        case Want::kTimeout:
          ASSERT_FALSE(read.ok());
          // This also covers the passed deadline with bytes already waiting: the deadline wins and
          // the bytes are not handed out.
          EXPECT_TRUE(IsNetTimeout(read.error())) << read.error().Message();
          if (c.deadline == Deadline::kFar) {
            // The deadline was computed from the same start, so a read that gave up early would
            // measure less than 350 ms. A passed deadline has no such lower bound and is left out.
            EXPECT_GE(took, kFar);
          }
          break;
        case Want::kClosed:
          ASSERT_FALSE(read.ok());
          EXPECT_TRUE(Is(read.error(), ErrNetClosed)) << read.error().Message();
          break;
      }
    }
  }
}

TEST(Tcp, ReadByGivesBytesTheEndOrNothingByItsTime) {
  enum class Meanwhile { kNothing, kPeerWrites, kPeerCloses, kLocalClose };
  // ReadBy has three good outcomes: a count above 0 for bytes, a count of 0 for the end, and no
  // value when the time ran out. A local close is an error instead.
  enum class Want { kBytes, kEnd, kNothing, kClosed };
  struct Case {
    const char* name;
    // Added to the time just before the read, so a negative bound means one that has already
    // passed.
    std::chrono::microseconds bound;
    bool bytes_first;  // the peer wrote before the read began
    Meanwhile meanwhile;
    Want want;
  };
  // Bounds beyond a millisecond wait in the read itself, nearer ones poll.
  const Case kCases[] = {
      {"waiting-bytes", 5s, true, Meanwhile::kNothing, Want::kBytes},
      {"waiting-bytes-near-bound", 300us, true, Meanwhile::kNothing, Want::kBytes},
      {"later-bytes", 60s, false, Meanwhile::kPeerWrites, Want::kBytes},
      {"peer-ends", 60s, false, Meanwhile::kPeerCloses, Want::kEnd},
      {"local-close", 60s, false, Meanwhile::kLocalClose, Want::kClosed},
      {"nothing-by-the-bound", 30ms, false, Meanwhile::kNothing, Want::kNothing},
      {"nothing-by-a-near-bound", 300us, false, Meanwhile::kNothing, Want::kNothing},
      {"bound-passed", -1ms, false, Meanwhile::kNothing, Want::kNothing},
  };
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  for (const Case& c : kCases) {
    for (bool prefixed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prefixed ? " prefixed" : ""));
      std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
      std::unique_ptr<Conn> reader = MUST(listener->Accept());
      // A prefix read already leaves the carrier's own read.
      if (prefixed) {
        reader = NewPrefixedConn("p", std::move(reader));
        char first;
        // Uses up the one-byte prefix, so the checks below concern the connection underneath. The
        // byte is given although the bound is already reached, as it needs no waiting.
        ASSERT_EQ(MUST(reader->ReadBy(&first, 1, std::chrono::steady_clock::now())), 1u);
      }
      if (c.bytes_first) {
        ASSERT_TRUE(dialled->Write("xyz").ok());
      }
      std::thread other([&] {
        if (c.meanwhile != Meanwhile::kNothing) std::this_thread::sleep_for(50ms);
        if (c.meanwhile == Meanwhile::kPeerWrites) {
          ASSERT_TRUE(dialled->Write("xyz").ok());
        }
        if (c.meanwhile == Meanwhile::kPeerCloses) (void)dialled->Close();
        if (c.meanwhile == Meanwhile::kLocalClose) (void)reader->Close();
      });
      char bytes[8];
      auto until = std::chrono::steady_clock::now() + c.bound;
      Result<std::optional<size_t>> read = reader->ReadBy(bytes, sizeof bytes, until);
      // Joined ahead of the checks, since a failing ASSERT returns and the thread works on both
      // connections.
      other.join();
      // Handled before the switch, because the branches there look inside the result, which holds
      // an error in this case.
      if (c.want == Want::kClosed) {
        ASSERT_FALSE(read.ok());
        EXPECT_TRUE(Is(read.error(), ErrNetClosed)) << read.error().Message();
        continue;
      }
      ASSERT_TRUE(read.ok()) << read.error().Message();
      switch (c.want) {
        case Want::kBytes:
          ASSERT_TRUE(read->has_value());
          ASSERT_GE(**read, 1u);
          EXPECT_EQ(std::string(bytes, **read), std::string("xyz").substr(0, **read));
          break;
        case Want::kEnd:
          ASSERT_TRUE(read->has_value());
          EXPECT_EQ(**read, 0u);
          break;
        case Want::kNothing: {
          EXPECT_FALSE(read->has_value());
          // No value may be given only once the time is up, never before it.
          EXPECT_GE(std::chrono::steady_clock::now(), until);
          // A plain read after it still waits for bytes that come later.
          std::thread writer([&] {
            std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(dialled->Write("late").ok());
          });
          std::string got;
          while (got.size() < 4) got.append(bytes, MUST(reader->Read(bytes, sizeof bytes)));
          writer.join();
          EXPECT_EQ(got, "late");
          break;
        }
        // Already dealt with above; listed here so that the switch names each Want.
        case Want::kClosed:
          break;
      }
    }
  }
}

TEST(Tcp, DialToAClosedPortFails) {
  std::string addr;
  {
    // Port 0 lets the system choose a free port. The listener is destroyed at the end of this
    // block, so the address kept in addr is a real one that nobody listens on any more.
    std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
    addr = listener->Addr();
  }
  Result<std::unique_ptr<Conn>> dialled = DialTcp(Background(), addr, 1s);
  ASSERT_FALSE(dialled.ok());
  EXPECT_TRUE(Is(dialled.error(), ErrNetOp));
}

TEST(Rpc, AClosingErrorIsAnsweredThenTheConnectionEnds) {
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [](RpcEndpoint& server) {
    server.Handle<EchoReq, EchoResp>(
        "Bye", [](const std::shared_ptr<RpcEndpoint>&, const EchoReq&, EchoResp&) {
          // RpcClosing wraps the error that the caller is to see. The answer has to go out before
          // the connection ends, otherwise the client would get an end of stream in place of "go
          // away".
          return RpcClosing(Error::New("go away"));
        });
  });
  EchoResp resp;
  Result<void> called = pair.client->Call(Background(), "Bye", EchoReq{}, resp);
  ASSERT_FALSE(called.ok());
  // The wrapping leaves no trace in the text that reaches the caller.
  EXPECT_EQ(called.error().Message(), "go away");
  EXPECT_TRUE(Is(called.error(), ErrRpcRemote));
  // The test closes neither end itself, so both of these disconnects must follow from the
  // handler's error.
  EXPECT_TRUE(pair.server->Disconnected().WaitFor(20s));
  EXPECT_TRUE(pair.client->Disconnected().WaitFor(20s));
}

// A frame that has begun must go on arriving; between frames the stream
// may rest.
TEST(Rpc, AFrameThatStallsEndsTheConnection) {
  std::string header_only;
  {
    ObjEncoder encoder;
    // Only the header is encoded. Echo is a method this server handles, so after these bytes it
    // still waits for a body.
    MUST(encoder.Encode(RpcHeader{.seq = 1, .method = "Echo"}, header_only));
  }
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  // The first case cuts the last two bytes off the header. The third literal needs its explicit
  // length because it holds zero bytes: eight escapes and two letters make 10. It is written in
  // two pieces since a and b are hexadecimal digits and would otherwise be taken into the escape
  // before them.
  for (const Case& c : std::initializer_list<Case>{
           {"inside an item", header_only.substr(0, header_only.size() - 2)},
           {"after the header", header_only},
           // A type description whose name declares 8 MiB and brings two bytes.
           {"a declared long text", std::string("\x94\x00\x01\xdb\x00\x80\x00\x00"
                                                "ab",
                                                10)},
       }) {
    SCOPED_TRACE(std::string(c.name));
    std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
    std::unique_ptr<Conn> peer = MUST(DialTcp(Background(), listener->Addr(), 3s));
    auto server = RpcEndpoint::New(MUST(listener->Accept()), RpcServeMode::kConcurrent);
    AddEcho(*server);
    // Set before Start, so the limit already holds for the first bytes read.
    server->SetReadIdleTimeout(100ms);
    server->Start();
    // The peer then stays connected and silent, so neither more bytes nor an end of stream can
    // finish the frame; the stall limit has to end it.
    MUST(peer->Write(c.bytes));
    EXPECT_TRUE(server->Disconnected().WaitFor(20s));
  }
}

TEST(Rpc, AStreamRestingBetweenFramesStaysOpen) {
  Pair pair = Connect(RpcServeMode::kConcurrent, RpcServeMode::kInOrder, [](RpcEndpoint& server) {
    AddEcho(server);
    // A quarter of the rest taken below. If the limit also ran between frames, the connection
    // would be gone before the call.
    server.SetReadIdleTimeout(50ms);
  });
  std::this_thread::sleep_for(200ms);  // a rest longer than the stall limit
  EchoResp resp;
  MUST(pair.client->Call(Background(), "Echo", EchoReq{.text = "late"}, resp));
  EXPECT_EQ(resp.text, "late");
  EXPECT_FALSE(pair.server->Disconnected().IsClosed());
}

TEST(Tcp, APrefixedConnectionReadsItsPrefixFirst) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::unique_ptr<Conn> dialled = MUST(DialTcp(Background(), listener->Addr(), 3s));
  std::unique_ptr<Conn> conn = NewPrefixedConn("abc", MUST(listener->Accept()));
  // True at once, although the peer has written nothing yet: the prefix alone makes the connection
  // readable.
  EXPECT_TRUE(MUST(conn->WaitReadable(std::chrono::steady_clock::now())));
  EXPECT_EQ(conn->PollFd(), -1);  // its bytes are its own until read
  MUST(dialled->Write("de"));
  std::string got;
  // Smaller than the three-byte prefix, so one read cannot take it whole and the loop has to pass
  // from the prefix to the socket's own bytes.
  char buffer[2];
  while (got.size() < 5) got.append(buffer, MUST(conn->Read(buffer, sizeof buffer)));
  EXPECT_EQ(got, "abcde");
  // With the prefix used up, the descriptor tells the truth about what is left to read, so it can
  // be polled.
  EXPECT_GE(conn->PollFd(), 0);
}

// Out of descriptors, Accept waits instead of failing at once on a
// connection that stays queued: a caller that retries on failure would
// spin at full speed.
TEST(Tcp, AcceptBacksOffWhenOutOfDescriptors) {
  std::unique_ptr<Listener> listener = MUST(ListenTcp("127.0.0.1:0"));
  std::atomic<int> failures{0};
  Signal accepted;
  std::thread acceptor([&] {
    while (true) {
      Result<std::unique_ptr<Conn>> conn = listener->Accept();
      if (conn.ok()) {
        accepted.Close();
        return;
      }
      // A closed listener ends the loop. Other errors are counted and tried again at once, as the
      // caller described above would do.
      if (Is(conn.error(), ErrNetClosed)) return;
      failures++;
    }
  });
  clockid_t cpu_clock;
  // Gets the clock of the CPU time that the acceptor thread alone uses, so neither waiting nor the
  // work of this thread is counted.
  ASSERT_EQ(pthread_getcpuclockid(acceptor.native_handle(), &cpu_clock), 0);
  auto cpu_now = [&] {
    timespec now{};
    clock_gettime(cpu_clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };

  // Use up the descriptors but one, which the dial takes; the accept then
  // finds none.
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  // Lowers only the soft limit. The hard one stays as it was, so the original can be set again
  // below, and 256 keeps the number of descriptors to fill small.
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  while (true) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  // This descriptor is closed already and must leave the list: the dial may be given the same
  // number, and the loop that closes the fillers would then close the connection.
  fillers.pop_back();
  Result<std::unique_ptr<Conn>> dialled = DialTcp(Background(), listener->Addr(), 3s);
  // The dial succeeds although the acceptor has no descriptor left, since the kernel completes the
  // connection while it is still queued.
  ASSERT_TRUE(dialled.ok()) << dialled.error().Message();
  auto cpu_before = cpu_now();
  std::this_thread::sleep_for(1s);  // a window to measure the acceptor's CPU in
  auto cpu_used = cpu_now() - cpu_before;
  // The descriptors and the limit are given back before the results are checked, because the
  // acceptor needs one to go on and later tests need the old limit.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  // A loop that kept retrying would use close to the whole second of CPU; a waiting one stays well
  // below a tenth of it.
  EXPECT_LT(cpu_used, 100ms);
  // Accept held on to the shortage itself and did not report it, so the retry loop never went
  // round on an error.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(accepted.WaitFor(20s));  // once descriptors are back, it goes on
  (void)listener->Close();
  acceptor.join();
}

}  // namespace rpc_test
}  // namespace base
