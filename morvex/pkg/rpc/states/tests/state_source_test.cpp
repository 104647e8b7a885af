/*
 * Checks the two-state source set: Names() gives Exception before ErrOnClient, and the schema
 * holds just these two, with ErrOnClient requiring a multi Exception.
 */
#include "morvex/pkg/rpc/states/state_source.h"

#include <gtest/gtest.h>

namespace morvex::rpc::states {
namespace {

TEST(StateSource, ErrOnClientRequiresAMultiException) {
  EXPECT_EQ(StateSourceStates.ErrOnClient, "ErrOnClient");
  EXPECT_EQ(StateSourceStates.Names(), (machine::S{"Exception", "ErrOnClient"}));
  ASSERT_EQ(StateSourceSchema.size(), 2u);
  EXPECT_TRUE(StateSourceSchema.at("Exception").multi);
  EXPECT_EQ(StateSourceSchema.at("ErrOnClient").require, machine::S{"Exception"});
}

}  // namespace
}  // namespace morvex::rpc::states
