/*
 * Runs AddErrConnecting on a machine made from the basic and connected sets: a real cause raises
 * the error states, an empty error is refused and leaves Exception inactive.
 */
#include "morvex/pkg/states/conn_errors.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states {
namespace {

TEST(AddErrConnecting, ActivatesTheErrorStateWithAWrappedError) {
  auto mach = machine::Machine::New(base::Background(), BasicSchema.Merge(ConnectedSchema));
  const base::Error refused = base::Error::New("connection refused");
  // Rules out a refusal without pinning which other result comes back.
  EXPECT_NE(AddErrConnecting(nullptr, *mach, refused), machine::Result::kCanceled);
  EXPECT_TRUE(mach->Is(machine::S{"ErrConnecting", "Exception"}));
  base::Error err = mach->Err();
  // The sentinel and the cause must both stay reachable through the wrapping, so that callers can
  // match on either.
  EXPECT_TRUE(base::Is(err, ErrConnecting));
  EXPECT_TRUE(base::Is(err, refused));
  EXPECT_EQ(err.Message(), "error connecting: connection refused");
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(AddErrConnecting, AnEmptyErrorIsRefused) {
  auto mach = machine::Machine::New(base::Background(), BasicSchema.Merge(ConnectedSchema));
  EXPECT_EQ(AddErrConnecting(nullptr, *mach, base::Error()), machine::Result::kCanceled);
  EXPECT_FALSE(mach->Is1("Exception"));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

}  // namespace
}  // namespace morvex::states
