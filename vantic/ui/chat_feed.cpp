/*
 * Keeps one message feed per agent machine in a process-wide list, so callers that pass the same
 * machine reach the same feed. The feed binds its handlers at most once.
 */
#include "vantic/ui/chat_feed_internal.h"

namespace vantic::ui {

void Chat::SetFollowerWaitForTests(const std::shared_ptr<morvex::machine::Machine>& agent,
                                   std::chrono::steady_clock::duration wait) {
  Feed::For(agent)->SetFollowerWait(wait);
}

base::Error Chat::Feed::BindLocked() {
  if (!binding_.empty()) return {};
  // A machine that is gone counts as success and leaves binding_ empty, as a failed bind does, so
  // a later call tries again.
  std::shared_ptr<morvex::machine::Machine> agent = agent_.lock();
  if (!agent) return {};
  binding_ = TRY(agent->HandlersBind(morvex::machine::HandlerRecord(this),
                                     {.id = std::string(chat_feed_detail::kFeedBinding)}));
  return {};
}

std::shared_ptr<Chat::Feed> Chat::Feed::For(
    const std::shared_ptr<morvex::machine::Machine>& agent) {
  struct Entry {
    std::weak_ptr<morvex::machine::Machine> agent;
    std::shared_ptr<Feed> feed;
  };
  static std::mutex mu;
  // Never destroyed: panes may leave while the program ends.
  static auto* feeds = new std::vector<Entry>();
  // Held from lookup to insertion, so two threads asking for a new machine get one feed.
  std::lock_guard lock(mu);
  // A machine that is gone runs no handlers: its feed may go too.
  std::erase_if(*feeds, [](const Entry& entry) { return entry.agent.expired(); });
  for (const Entry& entry : *feeds) {
    if (entry.agent.lock() == agent) return entry.feed;
  }
  auto feed = std::make_shared<Feed>(agent);
  feeds->push_back({agent, feed});
  return feed;
}

void Chat::ShareFramesOn(grille::screen::Screen& screen) const {
  // Without a feed the screen is left as it is.
  if (feed_) screen.ShareFrames(feed_->Frames());
}

base::Error Chat::KeepMessages(const std::shared_ptr<morvex::machine::Machine>& agent,
                               std::shared_ptr<MsgList> msgs) {
  return Feed::For(agent)->Keep(std::move(msgs));
}

}  // namespace vantic::ui
