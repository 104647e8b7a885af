/*
 * Checks which error states and which recorded text an error leaves on a client machine, without
 * opening a connection. The tests that need a machine take one from NewClientMach, add errors to
 * it directly and read back its states and Err(). Only the disconnecting test binds
 * ExceptionHandler; the others see the helpers without its refusal.
 */
#include "morvex/pkg/rpc/errors.h"

#include <gtest/gtest.h>

#include "base/format/format.h"
#include "base/objstream/msgpack.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace errors_test {

using machine::S;

std::shared_ptr<machine::Machine> NewClientMach() {
  return MUST(machine::Machine::NewCommon(base::Background(), "rc-test", states::ClientSchema,
                                          states::ClientStates.Names()));
}

TEST(RpcErrors, AddErrClassifiesByText) {
  base::Error bare_net = base::Error::Wrap("write tcp 1->2: broken pipe", {base::ErrNetOp});
  struct Case {
    const char* name;
    std::string text;
    base::Error err;
    const char* state;  // the error state added with Exception
    std::string want;   // the recorded error's text
  };
  // A non-empty text goes after the error's message: "Add" gives "rpc: rpc: can't find method Log:
  // Add", where the doubled prefix is expected. The text can also change the state: bare_net alone
  // gives ErrNetwork, but with "pushClient" just Exception.
  std::vector<Case> cases = {
      {"decoding", "", base::ObjStreamError("want a map"), "ErrRpc",
       "invalid response: objstream: want a map"},
      {"unknown method", "Add", base::Error::New("rpc: can't find method Log"), "ErrRpc",
       "rpc: rpc: can't find method Log: Add"},
      {"shut down", "", base::ErrRpcShutdown, "ErrRpc", "rpc: connection is shut down"},
      {"end of stream", "Sync", base::ErrRpcUnexpectedEof, "ErrRpc",
       "rpc: unexpected end of stream: Sync"},
      {"timeout", "", base::Error::New("read: i/o timeout"), "ErrNetwork",
       "read: i/o timeout\nnetwork timeout"},
      {"bare network error", "", bare_net, "ErrNetwork", "write tcp 1->2: broken pipe"},
      {"labelled network error", "pushClient", bare_net, "Exception",
       "write tcp 1->2: broken pipe: pushClient"},
      {"other", "", base::Error::New("boom"), "Exception", "boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per row, so a state left by an earlier row can't satisfy the check.
    auto mach = NewClientMach();
    AddErr(nullptr, *mach, c.text, c.err);
    EXPECT_TRUE(mach->Is(S{c.state, "Exception"})) << mach->String();
    EXPECT_EQ(mach->Err().Message(), c.want);
  }
}

TEST(RpcErrors, HelpersWrapThePackageErrors) {
  auto mach = NewClientMach();
  AddErrRpcStr(nullptr, *mach, "states missing");
  EXPECT_EQ(mach->Err().Message(), "rpc: states missing");
  EXPECT_TRUE(base::Is(mach->Err(), ErrRpc));
  // Added to the same machine on purpose: Err() must now give this error, not the earlier "states
  // missing".
  AddErrParams(nullptr, *mach, base::Error::New("x"));
  EXPECT_EQ(mach->Err().Message(), "invalid params: x");
  AddErrNoConn(nullptr, *mach, base::Error::New("Add"));
  EXPECT_TRUE(base::Is(mach->Err(), ErrNoConn));
  EXPECT_TRUE(mach->Is1("ErrNetwork"));
}

TEST(RpcErrors, NetworkErrorIsRefusedWhileDisconnecting) {
  ExceptionHandler handlers;
  auto mach = NewClientMach();
  ASSERT_TRUE(mach->HandlersBind(&handlers).ok());
  mach->Add1("Disconnecting");
  ASSERT_TRUE(mach->Is1("Disconnecting"));
  // This must come before the ErrRpc step, while Exception is still inactive, or the refusal would
  // not show.
  mach->AddErrState("ErrNetwork", base::Errorf("%w: lost", ErrNetwork));
  EXPECT_FALSE(mach->Is1("Exception"));
  // The same call with another error gets through, so Disconnecting holds back network errors, not
  // errors in general.
  mach->AddErrState("ErrRpc", base::Errorf("%w: other", ErrRpc));
  EXPECT_TRUE(mach->Is1("Exception"));
}

TEST(RpcErrors, IsNetTimeoutSeesNetworkAndContextTimeouts) {
  EXPECT_TRUE(base::IsNetTimeout(base::Error::Wrap("x", {base::ErrNetOp, base::ErrNetTimeout})));
  EXPECT_TRUE(base::IsNetTimeout(base::Errorf("%w: call", base::ErrDeadlineExceeded)));
  // The wrapped error decides here, not the wording, whereas AddErr above takes a plain "i/o
  // timeout" text as a network timeout.
  EXPECT_FALSE(base::IsNetTimeout(base::Error::New("timeout in the text only")));
}

}  // namespace errors_test
}  // namespace morvex::rpc
