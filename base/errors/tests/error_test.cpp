#include "base/errors/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error ErrTest = Error::New("test sentinel");
const Error ErrOther = Error::New("other sentinel");

struct Detail {
  int code;
};

TEST(Error, EmptyHandleIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "<nil>");
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(none, ErrTest));
}

TEST(Error, IsMatchesByIdentityThroughTheChain) {
  Error wrapped = Error::Wrap("outer: test sentinel", {Error::Wrap("middle", {ErrTest})});
  EXPECT_TRUE(Is(wrapped, ErrTest));
  EXPECT_FALSE(Is(wrapped, ErrOther));
  // The same text is not the same error.
  EXPECT_FALSE(Is(Error::New("test sentinel"), ErrTest));
  EXPECT_EQ(wrapped.Message(), "outer: test sentinel");
}

TEST(Error, SentinelsAreDistinctAndLiveForever) {
  const Error& sentinel = Error::Sentinel("gone");
  EXPECT_EQ(&sentinel, &sentinel);
  EXPECT_TRUE(Is(Error::Wrap("outer: gone", {sentinel}), sentinel));
  EXPECT_FALSE(Is(Error::Sentinel("gone"), sentinel));  // same text, another error
}

TEST(Error, JoinKeepsEveryCauseAndDropsEmptyOnes) {
  Error joined = Join({ErrTest, Error(), ErrOther});
  EXPECT_EQ(joined.Message(), "test sentinel\nother sentinel");
  EXPECT_TRUE(Is(joined, ErrTest));
  EXPECT_TRUE(Is(joined, ErrOther));
  EXPECT_EQ(joined.Causes().size(), 2u);
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(Error, AsFindsTheFirstPayloadOfItsType) {
  Error inner = Error::WithPayload("inner", Detail{7});
  Error outer = Error::Wrap("outer", {ErrTest, inner});
  const Detail* detail = As<Detail>(outer);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->code, 7);
  EXPECT_EQ(As<int>(outer), nullptr);
}

}  // namespace
}  // namespace base
