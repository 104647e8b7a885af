#pragma once
// Shared states: named values that the components of one engine share. A
// component sets a state by name; every component observing that name gets
// the value copied into a variable of its own (its receiver) and is
// re-rendered. States can expire, be persisted to the engine's local storage
// (as JSON, optionally sealed with the device key) and, in a browser build,
// be broadcast; the server build has no broadcast channel.
//
//   ctx.SetState("user", user).ExpiresIn(std::chrono::minutes(5)).Persist();
//   ctx.ObserveState("user", &user_).While([this] { return open_; }).OnChange([] {...});
//   ctx.GetState("user", &user_);
//
// Reads and writes never return failures: they are logged.
//
// Lock order: mu_, then a storage's lock. mu_ is never held while a context
// dispatches work (the dispatch queue may be full and block; the step it
// queues takes mu_ itself), nor while a change handler runs. A `While`
// condition runs under mu_ during Cleanup and must not call the manager.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "weft/pkg/app/json_codec.h"
#include "weft/pkg/app/state_value.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

class Context;
class StateManager;

// What SetState returns; each operation returns the changed handle.
class State {
 public:
  // Expiry at now plus the duration, or at the time.
  State ExpiresIn(std::chrono::nanoseconds duration) const;
  State ExpiresAt(TimePoint time) const;
  // Persists to the local storage of the setting context, as JSON or sealed.
  State Persist() const;
  State PersistWithEncryption() const;
  // Logs "broadcast not supported" in the server build.
  State Broadcast() const;

  const StateValue& Value() const { return value_; }
  // The default TimePoint for none.
  TimePoint Expiry() const { return expires_at_; }
  const std::string& Name() const { return name_; }

 private:
  friend class StateManager;
  StateValue value_;
  TimePoint expires_at_{};
  std::shared_ptr<const Context> ctx_;  // the context of the SetState call
  std::string name_;
  // Weak: a component may keep the handle, and the manager (through its
  // observers) may lead back to that component.
  std::weak_ptr<StateManager> manager_;
};

// What ObserveState returns; each operation replaces the stored
// registration and returns the changed handle.
class Observer {
 public:
  // Keeps observing only while the condition answers true; once it answers
  // false at a notification or a frame, the observer is gone for good.
  Observer While(std::function<bool()> condition) const;
  // Called after each value that a notification copied into the receiver.
  Observer OnChange(std::function<void()> handler) const;
  Observer WithBroadcast() const;

  const std::string& StateName() const { return state_; }
  // Null once the observing element is gone.
  UIPtr Source() const { return source_.lock(); }

 private:
  friend class StateManager;
  // False when the source is gone or not mounted; else the condition's answer.
  bool Observing() const;

  // The registration refers to its element and its manager weakly: the
  // element (or what it holds, such as this handle) must not keep itself or
  // the engine alive through the manager.
  std::weak_ptr<UI> source_;
  const UI* source_key_ = nullptr;  // the element's address: the registration's key
  Receiver receiver_;
  std::function<bool()> condition_;
  std::function<void()> change_handler_;
  bool broadcast_ = false;
  std::string state_;
  std::weak_ptr<StateManager> manager_;
  // For opening the broadcast channel; kept by the handle only, never by
  // the stored registration.
  std::shared_ptr<const Context> ctx_;
};

// The record persisted under a state's name; exactly one of the two values
// is set by Persist.
struct StorableState {
  RawJson Value;
  std::vector<uint8_t> EncryptedValue;
  TimePoint ExpiresAt{};
  LARIMO_RECORD(StorableState, "app.storableState",
                LARIMO_FIELD(Value, R"(json:"Value,omitempty")"),
                LARIMO_FIELD(EncryptedValue, R"(json:"EncryptedValue,omitempty")"),
                LARIMO_FIELD(ExpiresAt, R"(json:"ExpiresAt")"))
};

// Created with std::make_shared: handles keep a reference to it.
class StateManager : public std::enable_shared_from_this<StateManager> {
 public:
  Observer Observe(const Context& ctx, std::string name, Receiver receiver);
  void Get(const Context& ctx, std::string_view name, Receiver receiver);
  State Set(const Context& ctx, std::string name, StateValue value);
  void Delete(const Context& ctx, std::string_view name);
  // Drops observers that no longer observe; run at the end of every frame.
  void Cleanup();
  // Deletes expired persisted states from the context's local storage.
  void CleanupExpiredPersistedStates(const Context& ctx);

  // For tests: registrations per state name.
  size_t ObserverCount(std::string_view name) const;

 private:
  friend class State;
  friend class Observer;
  struct Stored {
    StateValue value;
    TimePoint expires_at{};
  };

  Observer SetObserver(Observer observer);
  State SetExpiration(State state, TimePoint time);
  State PersistState(State state, bool encrypt);
  State BroadcastState(State state);
  void InitBroadcast(const Context& ctx);
  base::Result<void> GetStoredState(const Context& ctx, std::string_view name,
                                    const Receiver& receiver);
  void Notify(const Context& ctx, const Observer& observer);

  mutable std::shared_mutex mu_;
  std::map<std::string, Stored, std::less<>> states_;  // guarded by mu_
  // State name to source element to its one observer; guarded by mu_.
  std::map<std::string, std::map<const UI*, Observer>, std::less<>> observers_;
  std::once_flag init_broadcast_once_;
  bool has_broadcast_channel_ = false;  // never true in the server build
};

// Whether t is set and lies before now.
bool ExpiredTime(TimePoint t);

}  // namespace weft::app
