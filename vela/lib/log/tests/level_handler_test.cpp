/*
 * Checks which levels the handler from NewLevelHandler lets through, when it reads its threshold,
 * and what wrapping and deriving do to it. The level cases wrap a RecordingHandler, which accepts
 * everything, so a refusal can only come from the level handler. The nesting case wraps a text
 * handler instead, because its concrete type can be recognised by a cast after derivation.
 */
#include "vela/lib/log/level_handler.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "base/slog/text_handler.h"
#include "vela/lib/panic/panic.h"

namespace vela::log {
namespace {

using base::slog::kLevelDebug;
using base::slog::kLevelError;
using base::slog::kLevelInfo;
using base::slog::kLevelWarn;
using base::slog::Level;

// Enables everything, and keeps what it handles.
class RecordingHandler final : public base::slog::Handler {
 public:
  bool Enabled(const base::Context&, Level) const override { return true; }
  base::Error Handle(const base::Context&, const base::slog::Record& record) const override {
    // Handle is const, but the vector is reached through a shared pointer, so appending is
    // allowed. There is no lock, so one recorder serves one thread at a time.
    messages->push_back(record.message);
    return base::Error();
  }
  std::shared_ptr<base::slog::Handler> WithAttrs(std::vector<base::slog::Attr>) const override {
    // The copy shares the messages vector, so records handled by a derived handler show up in this
    // one too. The attributes themselves are dropped.
    return std::make_shared<RecordingHandler>(*this);
  }
  std::shared_ptr<base::slog::Handler> WithGroup(std::string) const override {
    return std::make_shared<RecordingHandler>(*this);
  }
  std::shared_ptr<std::vector<std::string>> messages = std::make_shared<std::vector<std::string>>();
};

TEST(LevelHandler, EnabledFromTheSourceLevelUpward) {
  auto handler = NewLevelHandler(kLevelInfo, std::make_shared<RecordingHandler>());
  struct Case {
    Level level;
    bool want;
  };
  // Level(-1) sits directly below Info, which is 0, so this pair pins the boundary: the threshold
  // itself is enabled.
  for (const Case& c : std::initializer_list<Case>{{kLevelDebug, false},
                                                   {Level(-1), false},
                                                   {kLevelInfo, true},
                                                   {kLevelWarn, true},
                                                   {kLevelError, true}}) {
    SCOPED_TRACE(c.level.String());
    EXPECT_EQ(handler->Enabled(base::Background(), c.level), c.want);
  }
}

TEST(LevelHandler, ReadsALevelVarOnEveryTest) {
  auto threshold = std::make_shared<base::slog::LevelVar>(kLevelError);
  auto handler = NewLevelHandler(threshold, std::make_shared<RecordingHandler>());
  EXPECT_FALSE(handler->Enabled(base::Background(), kLevelWarn));
  // The handler already exists here, so the next check passes only if it reads the variable again
  // instead of a level copied at construction.
  threshold->Set(kLevelWarn);
  EXPECT_TRUE(handler->Enabled(base::Background(), kLevelWarn));
  EXPECT_TRUE(handler->WithGroup("g")->Enabled(base::Background(), kLevelWarn));
}

TEST(LevelHandler, HandlePassesRecordsOnWithoutTestingTheLevel) {
  auto inner = std::make_shared<RecordingHandler>();
  auto handler = NewLevelHandler(kLevelError, inner);
  // Debug is below the Error threshold, yet the record must arrive: filtering is the job of
  // Enabled, which a caller asks first.
  ASSERT_TRUE(
      handler->Handle(base::Background(), base::slog::Record{{}, kLevelDebug, "low", {}}).IsNil());
  EXPECT_EQ(*inner->messages, std::vector<std::string>{"low"});
}

TEST(LevelHandler, NeverNests) {
  auto text = base::slog::NewTextHandler([](std::string_view) { return base::Error(); });
  auto outer = NewLevelHandler(kLevelWarn, NewLevelHandler(kLevelDebug, text));
  // The middle handler is dropped, so the outer one holds the text handler directly and the Debug
  // threshold no longer plays a part.
  EXPECT_EQ(outer->Handler(), text);
  EXPECT_FALSE(outer->Enabled(base::Background(), kLevelInfo));  // the outer level counts

  for (const std::shared_ptr<base::slog::Handler>& derived :
       {outer->WithAttrs({{"a", 1}}), outer->WithGroup("g")}) {
    auto level_handler = std::dynamic_pointer_cast<LevelHandler>(derived);
    ASSERT_NE(level_handler, nullptr);
    // The cast gives null when the wrapped handler is not a LevelHandler, so this shows that
    // deriving adds no second layer.
    EXPECT_EQ(std::dynamic_pointer_cast<LevelHandler>(level_handler->Handler()), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<base::slog::TextHandler>(level_handler->Handler()),
              nullptr);
    EXPECT_NE(level_handler->Handler(), text);  // the inner handler's derived one
    EXPECT_FALSE(level_handler->Enabled(base::Background(), kLevelInfo));
  }
}

TEST(LevelHandler, NullInnerHandlerIsAProgrammingError) {
  EXPECT_THROW(NewLevelHandler(kLevelInfo, nullptr), panic::InvariantViolation);
}

}  // namespace
}  // namespace vela::log
