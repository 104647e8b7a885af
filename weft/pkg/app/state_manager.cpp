/*
 * Keeps named state values and passes changes to the elements that observe them. Set stores a
 * value, copies the name's observers and dispatches a step for each live source; the step runs
 * Notify, which fills the receiver and then calls the change handler. Get reads memory first and
 * falls back to local storage, where PersistState writes values as JSON, plain or sealed. State
 * and Observer are handles with a weak pointer to the manager, whose one mutex guards both maps.
 */
#include "weft/pkg/app/state_manager.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "weft/pkg/app/context.h"
#include "weft/pkg/app/log.h"
#include "weft/pkg/app/storage.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

namespace {

void LogFailure(const errors::Error& error) { Log(error.ToError()); }

Context WithSource(const Context& ctx, const UIPtr& source) {
  Context copy = ctx;
  copy.source_element = source;
  return copy;
}

// The context seals JSON documents; states carry JSON texts.
base::Result<std::vector<uint8_t>> EncryptJson(const Context& ctx, const std::string& json) {
  nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) return base::Error::New("json: value does not parse back");
  return ctx.Encrypt(document);
}

base::Result<std::string> DecryptJson(const Context& ctx, const std::vector<uint8_t>& sealed) {
  nlohmann::json document;
  TRY(ctx.Decrypt(sealed, &document));
  return document.dump();
}

}  // namespace

// TimePoint{} stands for no expiration, so a state without one never expires; a time equal to now
// has not expired yet.
bool ExpiredTime(TimePoint t) { return t != TimePoint{} && t < std::chrono::system_clock::now(); }

// --- handles ------------------------------------------------------------------

// The handles do nothing more once their manager (its engine) is gone.

State State::ExpiresIn(std::chrono::nanoseconds duration) const {
  TimePoint at = std::chrono::system_clock::now() +
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->SetExpiration(*this, at) : *this;
}

State State::ExpiresAt(TimePoint time) const {
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->SetExpiration(*this, time) : *this;
}

State State::Persist() const {
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->PersistState(*this, false) : *this;
}

State State::PersistWithEncryption() const {
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->PersistState(*this, true) : *this;
}

State State::Broadcast() const {
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->BroadcastState(*this) : *this;
}

Observer Observer::While(std::function<bool()> condition) const {
  Observer changed = *this;
  changed.condition_ = std::move(condition);
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->SetObserver(std::move(changed)) : changed;
}

Observer Observer::OnChange(std::function<void()> handler) const {
  Observer changed = *this;
  changed.change_handler_ = std::move(handler);
  std::shared_ptr<StateManager> manager = manager_.lock();
  return manager ? manager->SetObserver(std::move(changed)) : changed;
}

Observer Observer::WithBroadcast() const {
  std::shared_ptr<StateManager> manager = manager_.lock();
  if (manager && ctx_) manager->InitBroadcast(*ctx_);
  Observer changed = *this;
  changed.broadcast_ = true;
  return manager ? manager->SetObserver(std::move(changed)) : changed;
}

// The condition is asked last, so it never runs for an element that is gone or dismounted; without
// a condition, being mounted is enough.
bool Observer::Observing() const {
  UIPtr source = source_.lock();
  if (!source || !source->Mounted()) return false;
  return !condition_ || condition_();
}

// --- manager ------------------------------------------------------------------

Observer StateManager::Observe(const Context& ctx, std::string name, Receiver receiver) {
  Get(ctx, name, receiver);
  Observer observer;
  UIPtr source = ctx.Src();
  observer.source_ = source;
  // The raw address serves as the map key; the element itself is reached through the weak source_,
  // so a registration does not keep it alive.
  observer.source_key_ = source.get();
  observer.receiver_ = receiver;
  observer.state_ = std::move(name);
  observer.manager_ = weak_from_this();
  observer.ctx_ = std::make_shared<const Context>(ctx);
  return SetObserver(std::move(observer));
}

// An element has one registration per state name, and storing again replaces it. That is how
// chained calls take effect: Observe(...).While(c).OnChange(h) writes the same slot three times,
// the last time with both c and h.
Observer StateManager::SetObserver(Observer observer) {
  Observer stored = observer;
  // The registered copy drops the context so that the map does not keep it alive; the returned
  // handle still has it for WithBroadcast.
  stored.ctx_ = nullptr;
  std::unique_lock lock(mu_);
  observers_[observer.state_][observer.source_key_] = std::move(stored);
  return observer;
}

size_t StateManager::ObserverCount(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = observers_.find(name);
  return it == observers_.end() ? 0 : it->second.size();
}

void StateManager::Get(const Context& ctx, std::string_view name, Receiver receiver) {
  // Failures are collected under the lock and logged after it, so logging never runs with mu_
  // held.
  std::vector<errors::Error> failures;
  {
    // The lock is exclusive because an expired entry is erased. The receiver is written under it
    // too, so storing into a receiver must not call back into this manager.
    std::unique_lock lock(mu_);
    auto it = states_.find(name);
    if (it != states_.end() && ExpiredTime(it->second.expires_at)) {
      states_.erase(it);
      ctx.LocalStorage()->Del(name);
    } else if (it != states_.end()) {
      base::Result<void> stored = receiver.Store(it->second.value);
      if (!stored.ok()) {
        failures.push_back(errors::New("getting state failed")
                               .WithTag("state", std::string(name))
                               .Wrap(stored.error()));
      }
    } else {
      // Storage is asked only when memory has no entry, and what it yields goes to the receiver,
      // not into states_, so the next Get reads storage again.
      base::Result<void> read = GetStoredState(ctx, name, receiver);
      if (!read.ok()) {
        failures.push_back(errors::New("getting state from local storage failed")
                               .WithTag("state", std::string(name))
                               .Wrap(read.error()));
      }
    }
  }
  for (const errors::Error& failure : failures) LogFailure(failure);
}

// Runs with mu_ held by Get. An expired record is removed and counts as success, leaving the
// receiver untouched, as does a record with neither value.
base::Result<void> StateManager::GetStoredState(const Context& ctx, std::string_view name,
                                                const Receiver& receiver) {
  StorableState record;
  TRY(ctx.LocalStorage()->Get(name, &record));
  if (ExpiredTime(record.ExpiresAt)) {
    ctx.LocalStorage()->Del(name);
    return base::Ok();
  }
  if (!record.EncryptedValue.empty()) {
    std::string json = TRY(DecryptJson(ctx, record.EncryptedValue));
    TRY(receiver.DecodeJson(json));
  } else if (!record.Value.text.empty()) {
    TRY(receiver.DecodeJson(record.Value.text));
  }
  return base::Ok();
}

State StateManager::Set(const Context& ctx, std::string name, StateValue value) {
  // The observers are copied under the lock and notified without it: a full
  // dispatch queue would otherwise block here while the engine thread, which
  // drains that queue, waits for the lock in a notification step.
  std::vector<Observer> observers;
  {
    std::unique_lock lock(mu_);
    // A new value starts without expiration, even if the earlier one under this name had one.
    states_[name] = Stored{value, TimePoint{}};
    auto it = observers_.find(name);
    if (it != observers_.end()) {
      observers.reserve(it->second.size());
      for (const auto& [source, observer] : it->second) observers.push_back(observer);
    }
  }
  // Queued steps hold the manager weakly: they do not extend its life, and a step that runs after
  // it is gone does nothing.
  std::weak_ptr<StateManager> self = weak_from_this();
  for (Observer& observer : observers) {
    UIPtr source = observer.source_.lock();
    if (!source) continue;  // gone: the frame's cleanup drops the registration
    Context copy = WithSource(ctx, source);
    copy.Dispatch([self, observer = std::move(observer)](Context& step_ctx) {
      if (std::shared_ptr<StateManager> manager = self.lock()) manager->Notify(step_ctx, observer);
    });
  }
  State state;
  state.value_ = std::move(value);
  state.ctx_ = std::make_shared<const Context>(ctx);
  state.name_ = std::move(name);
  state.manager_ = std::move(self);
  return state;
}

void StateManager::Notify(const Context& ctx, const Observer& observer) {
  (void)ctx;
  // A step reads the value when it runs, not the one from its own Set: after Set 1 and Set 2 in
  // quick succession, both steps can store 2. Copying it out lets the receiver and the handler run
  // unlocked, so a handler may call Set itself.
  Stored current;
  {
    std::shared_lock lock(mu_);
    auto it = states_.find(observer.state_);
    if (it != states_.end()) current = it->second;
  }
  if (ExpiredTime(current.expires_at)) return;
  UIPtr source = observer.source_.lock();  // alive until the handler returns
  // If the source is gone, Observing is false as well, so source is never null past this branch.
  if (!observer.Observing()) {
    std::unique_lock lock(mu_);
    auto it = observers_.find(observer.state_);
    if (it == observers_.end()) return;
    auto entry = it->second.find(observer.source_key_);
    // Only this registration: a new element may since sit at the address.
    if (entry != it->second.end() && !entry->second.source_.owner_before(observer.source_) &&
        !observer.source_.owner_before(entry->second.source_)) {
      it->second.erase(entry);
    }
    return;
  }
  base::Result<void> stored = observer.receiver_.Store(current.value);
  if (!stored.ok()) {
    LogFailure(errors::New("storing state value into receiver failed")
                   .WithTag("state", observer.state_)
                   .WithTag("observer-type", source->TypeRef())
                   .WithTag("receiver-type", errors::TypeRef{observer.receiver_.TypeName()})
                   .Wrap(stored.error()));
    return;
  }
  // The handler comes after the store, so it finds the new value in the receiver, and it is
  // skipped when the store fails.
  if (observer.change_handler_) observer.change_handler_();
}

// Changes the handle and the entry in memory, but no persisted record. PersistState copies the
// expiration from the handle, so it has to be set first: ExpiresIn(1h) then Persist() stores it,
// while the reverse order writes a record without it.
State StateManager::SetExpiration(State state, TimePoint time) {
  std::unique_lock lock(mu_);
  state.expires_at_ = time;
  auto it = states_.find(state.name_);
  if (it != states_.end()) it->second.expires_at = time;
  return state;
}

// Writes the value the handle carries, even when a later Set has replaced it in memory. Failures
// are only logged; the handle comes back unchanged either way.
State StateManager::PersistState(State state, bool encrypt) {
  std::vector<errors::Error> failures;
  {
    std::unique_lock lock(mu_);
    StorableState record;
    record.ExpiresAt = state.expires_at_;
    base::Result<std::string> json = state.value_.ToJson();
    if (encrypt) {
      base::Result<std::vector<uint8_t>> sealed =
          json.ok() ? EncryptJson(*state.ctx_, *json)
                    : base::Result<std::vector<uint8_t>>(
                          errors::New("encoding value failed").Wrap(json.error()).ToError());
      if (!sealed.ok()) {
        failures.push_back(errors::New("persisting encrypted state failed")
                               .WithTag("state", state.name_)
                               .Wrap(sealed.error()));
      } else {
        record.EncryptedValue = std::move(*sealed);
      }
    } else if (!json.ok()) {
      failures.push_back(
          errors::New("persisting state failed").WithTag("state", state.name_).Wrap(json.error()));
    } else {
      record.Value.text = std::move(*json);
    }
    if (failures.empty()) {
      base::Result<void> written = state.ctx_->LocalStorage()->Set(state.name_, record);
      if (!written.ok()) {
        failures.push_back(errors::New("persisting state failed")
                               .WithTag("state", state.name_)
                               .Wrap(written.error()));
      }
    }
  }
  for (const errors::Error& failure : failures) LogFailure(failure);
  return state;
}

State StateManager::BroadcastState(State state) {
  if (state.ctx_) InitBroadcast(*state.ctx_);
  if (!has_broadcast_channel_) {
    LogFailure(errors::New("broadcast not supported").WithTag("state", state.name_));
  }
  return state;
}

void StateManager::InitBroadcast(const Context&) {
  // The server build has no browser to offer a broadcast channel, and the
  // question is asked once per manager.
  std::call_once(init_broadcast_once_, [this] { has_broadcast_channel_ = false; });
}

// The persisted record goes along with the entry in memory, or the next Get would read the value
// back from storage. Observers stay registered and are not told.
void StateManager::Delete(const Context& ctx, std::string_view name) {
  std::unique_lock lock(mu_);
  auto it = states_.find(name);
  if (it != states_.end()) states_.erase(it);
  ctx.LocalStorage()->Del(name);
}

void StateManager::Cleanup() {
  std::unique_lock lock(mu_);
  for (auto it = observers_.begin(); it != observers_.end();) {
    // Observing calls While conditions with the lock held here, so a condition must not call back
    // into the manager.
    std::erase_if(it->second, [](const auto& entry) { return !entry.second.Observing(); });
    it = it->second.empty() ? observers_.erase(it) : std::next(it);
  }
}

void StateManager::CleanupExpiredPersistedStates(const Context& ctx) {
  std::shared_ptr<BrowserStorage> storage = ctx.LocalStorage();
  storage->ForEach([&](const std::string& key) {
    StorableState record;
    // An entry that does not read as a StorableState is reset to blank, so fields filled before
    // the failure cannot get it deleted.
    if (!storage->Get(key, &record).ok()) record = StorableState{};
    bool holds_value = !record.Value.text.empty() || !record.EncryptedValue.empty();
    if (holds_value && ExpiredTime(record.ExpiresAt)) storage->Del(key);
  });
}

}  // namespace weft::app
