#include "quoma/ws_mux.h"

#include <algorithm>
#include <cstring>

#include "base/task/task.h"

namespace quoma {

using SteadyTime = std::chrono::steady_clock::time_point;

bool WsMuxBudget::TryTake(size_t bytes) {
  size_t held = held_.load();
  do {
    if (bytes > max_bytes_ - std::min(held, max_bytes_)) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void WsMuxBudget::Give(size_t bytes) { held_.fetch_sub(bytes); }

WsStream::WsStream(PassKey, std::weak_ptr<WsMux> mux, std::shared_ptr<WsMuxBudget> budget,
                   uint8_t id)
    : mux_(std::move(mux)), budget_(std::move(budget)), id_(id) {}

WsStream::~WsStream() {
  // Wakes timer threads still waiting; they hold only a weak reference.
  read_timer_.Close();
  write_timer_.Close();
  std::lock_guard lock(mu_);
  ReleaseLocked();
}

void WsStream::ReleaseLocked() {
  budget_->Give(unread_bytes_);
  chunks_.clear();
  read_offset_ = 0;
  unread_bytes_ = 0;
}

base::Result<size_t> WsStream::Read(std::span<char> buffer) {
  std::unique_lock lock(mu_);
  readable_.wait(lock, [&] { return !chunks_.empty() || closed_.load() || err_; });
  if (err_) return err_;
  if (chunks_.empty()) return ErrStreamEnd;
  std::string& front = chunks_.front();
  size_t n = std::min(buffer.size(), front.size() - read_offset_);
  if (n > 0) std::memcpy(buffer.data(), front.data() + read_offset_, n);
  read_offset_ += n;
  size_t released = n;
  if (read_offset_ == front.size()) {
    chunks_.pop_front();
    read_offset_ = 0;
    released += kFrameOverheadBytes;
  }
  unread_bytes_ -= released;
  budget_->Give(released);
  return n;
}

base::Result<size_t> WsStream::Write(std::string_view data) {
  if (closed_.load()) return ErrClosedPipe;
  std::shared_ptr<WsMux> mux = mux_.lock();
  if (!mux) return ErrClosedPipe;
  return mux->Send(id_, data);
}

void WsStream::Close() {
  std::call_once(close_once_, [&] {
    std::lock_guard lock(mu_);
    closed_.store(true);
    // A closed stream hands out no more data: a later Read reports the end.
    ReleaseLocked();
    read_timer_.Close();
    write_timer_.Close();
    has_read_timer_ = has_write_timer_ = false;
    readable_.notify_all();
  });
}

void WsStream::Fail(base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::move(err);
    // Closed with the error, under one lock: a reader that gets the error
    // finds the stream closed too.
    closed_.store(true);
  }
  Close();
}

void WsStream::Feed(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) return;
    // An empty frame only tells a waiting reader "0 bytes": one queued is
    // enough, and with data queued the reader is not waiting.
    if (data.empty() && !chunks_.empty()) return;
    size_t charge = data.size() + kFrameOverheadBytes;
    // A frame always fits a stream that holds nothing: the largest message
    // a socket takes is a little larger than the limit with its overhead,
    // and a reader that keeps up must never fail.
    bool fits = unread_bytes_ == 0 || unread_bytes_ + charge <= kMaxUnreadStreamBytes;
    if (fits && budget_->TryTake(charge)) {
      chunks_.emplace_back(data);
      unread_bytes_ += charge;
      readable_.notify_all();
      return;
    }
  }
  Fail(ErrStreamOverflow);
}

void WsStream::StartTimer(base::Signal& timer, SteadyTime when) {
  // mu_ is held by the caller.
  timer = base::Signal();
  WsMux::DeadlineWait wait;
  if (std::shared_ptr<WsMux> mux = mux_.lock()) wait = mux->deadline_wait_;
  base::Go("quoma-stream-deadline", [weak = weak_from_this(), stop = timer, when, wait] {
    bool stopped = wait ? wait(stop, when) : stop.WaitUntil(when);
    if (stopped) return;  // cleared or replaced
    if (std::shared_ptr<WsStream> stream = weak.lock()) stream->Fail(base::ErrDeadlineExceeded);
  });
}

void WsStream::SetDeadline(SteadyTime when) {
  SetReadDeadline(when);
  SetWriteDeadline(when);
}

void WsStream::SetReadDeadline(SteadyTime when) {
  std::lock_guard lock(mu_);
  read_timer_.Close();
  has_read_timer_ = false;
  if (when == SteadyTime() || closed_.load()) return;
  StartTimer(read_timer_, when);
  has_read_timer_ = true;
}

void WsStream::SetWriteDeadline(SteadyTime when) {
  std::lock_guard lock(mu_);
  write_timer_.Close();
  has_write_timer_ = false;
  if (when == SteadyTime() || closed_.load()) return;
  StartTimer(write_timer_, when);
  has_write_timer_ = true;
}

WsMux::WsMux(base::Context ctx, FrameWriter writer, std::shared_ptr<WsMuxBudget> budget)
    : ctx_(std::move(ctx)),
      writer_(std::move(writer)),
      budget_(budget ? std::move(budget) : std::make_shared<WsMuxBudget>()) {}

std::shared_ptr<WsStream> WsMux::OpenLocked(uint8_t id) {
  std::shared_ptr<WsStream>& slot = streams_[id];
  if (!slot) slot = std::make_shared<WsStream>(WsStream::PassKey{}, weak_from_this(), budget_, id);
  return slot;
}

std::shared_ptr<WsStream> WsMux::Open(uint8_t id) {
  std::shared_ptr<WsStream> stream;
  bool closed;
  {
    std::lock_guard lock(mu_);
    stream = OpenLocked(id);
    closed = closed_;
  }
  // Nothing would ever feed or close a stream made after the multiplexer
  // closed: it is handed out closed.
  if (closed) stream->Close();
  return stream;
}

void WsMux::Feed(std::string_view message) {
  if (message.empty()) return;
  uint8_t id = static_cast<uint8_t>(message[0]);
  std::shared_ptr<WsStream> stream;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;  // every stream is closed and would drop it
    if (!streams_[id]) {
      if (peer_streams_ >= kMaxPeerStreams) return;
      ++peer_streams_;
    }
    stream = OpenLocked(id);
  }
  stream->Feed(message.substr(1));
}

base::Result<size_t> WsMux::Send(uint8_t id, std::string_view data) {
  std::string frame;
  frame.reserve(data.size() + 1);
  frame += static_cast<char>(id);
  frame.append(data);
  base::Result<void> written = writer_(ctx_, std::move(frame));
  if (!written.ok()) return written.error();
  return data.size();
}

void WsMux::Close() {
  std::array<std::shared_ptr<WsStream>, 256> streams;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    streams = streams_;
  }
  for (const std::shared_ptr<WsStream>& stream : streams) {
    if (stream) stream->Close();
  }
}

}  // namespace quoma
