#include "base/errors/error.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// Two sentinels with one text, as two packages may name their errors.
inline const Error& ErrGoneHere = Error::Sentinel("gone");
inline const Error& ErrGoneThere = Error::Sentinel("gone");

TEST(Error, SentinelsWithOneTextAreDistinct) {
  EXPECT_TRUE(Is(Error::Wrap("outer: gone", {ErrGoneHere}), ErrGoneHere));
  EXPECT_FALSE(Is(Error::Wrap("outer: gone", {ErrGoneHere}), ErrGoneThere));
  EXPECT_EQ(ErrGoneHere.Message(), ErrGoneThere.Message());
}

// Made on first use, after the exit handler below is registered: its
// destructor, if it had one, would run before that handler.
const Error& LateSentinel() {
  static const Error& late = Error::Sentinel("late");
  return late;
}

TEST(Error, SentinelsOutliveStaticDestruction) {
  // A thread still running at exit may match a sentinel after every static
  // object is destroyed; the handler stands for that thread.
  // A fresh process, not a fork, so the exit is this test's alone: a fork
  // would first run the exit work of what earlier tests left behind
  // (thread-local engines among it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const Error& late = LateSentinel();
          bool alive = late.Message() == "late" && Is(Error::Wrap("x", {late}), late);
          std::_Exit(alive ? 7 : 8);
        });
        (void)LateSentinel();
        std::exit(0);
      },
      testing::ExitedWithCode(7), "");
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
