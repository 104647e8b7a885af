#include "morvex/pkg/telemetry/otel/sdk.h"

#include <algorithm>
#include <iterator>

#include "base/format/format.h"
#include "base/signal/signal.h"

namespace morvex::telemetry::otel {

namespace sdk_detail {

struct Globals {
  std::mutex mu;
  std::shared_ptr<TracerProvider> provider;   // guarded by mu
  Propagator propagator = Propagator::kNone;  // guarded by mu
};

Globals& TheGlobals() {
  static Globals* globals = new Globals();
  return *globals;
}

}  // namespace sdk_detail

void SpanProcessor::OnEndPooled(SpanDataPtr span) {
  ListAttributes(*span);
  OnEnd(std::move(*span));
  // Moved from: only the storage itself is left to reuse, holding nothing.
  span->held_heap_bytes = 0;
  span->ended_bytes = 0;
  thread_local std::vector<SpanDataPtr> spent;
  spent.push_back(std::move(span));
  RecycleSpanData(spent);
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Resource resource,
                                       BatchOptions options)
    : exporter_(std::move(exporter)), resource_(std::move(resource)), options_(options) {
  worker_ = base::StartTask("otel-batch", [this] { Run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() { (void)Shutdown(base::Background()); }

void BatchSpanProcessor::OnEnd(SpanData&& span) {
  span.ended_bytes = 0;  // weighed, if at all, before its attributes were listed
  OnEndPooled(std::make_unique<SpanData>(std::move(span)));
}

void BatchSpanProcessor::OnEndPooled(SpanDataPtr span) {
  // Empty between calls; it trades buffers with exported_.
  thread_local std::vector<SpanDataPtr> dead;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    size_t waiting = queue_.size() + held_;
    if (stopping_ || waiting >= options_.max_queue_size) {
      if (!stopping_) ++dropped_;
      // Turned away, the data is still this thread's and in its cache: the
      // next span it starts reuses it, as it would an exported one.
      dead.swap(exported_);
      dead.push_back(std::move(span));
    } else {
      queue_.push_back(std::move(span));
      // A napping worker comes back on its own; it is woken only for a queue
      // filling up faster than it naps.
      wake = waiting + 1 == (napping_ ? WakeMark() : options_.max_export_batch_size);
      dead.swap(exported_);
    }
  }
  if (wake) wake_.notify_one();
  // Back where they were most likely made: the spans this thread starts
  // next reuse their storage, or the allocator's per-thread cache takes
  // the memory back.
  if (!dead.empty()) RecycleSpanData(dead);
}

void BatchSpanProcessor::Run() {
  const size_t batch_size = std::max<size_t>(options_.max_export_batch_size, 1);
  // The spans taken from the queue; a partial batch left at its front waits
  // for more (or for the delay) as if still queued. Under mu_ buffers are
  // only swapped, so an ending span never waits for spans being moved.
  std::vector<SpanDataPtr> taken, fresh, rest, idle;
  // Exported spans not handed back yet: the ending threads had not taken
  // the ones before (they go with the next hand-over).
  std::vector<SpanDataPtr> returning;
  while (true) {
    uint64_t flushing = 0;
    bool stop = false;
    bool napped = false;  // this round's wait was a nap
    size_t count = 0;
    {
      std::unique_lock lock(mu_);
      napped = napping_;
      size_t enough = napping_ ? WakeMark() : batch_size;
      wake_.wait_for(lock, napping_ ? kNap : options_.schedule_delay, [&] {
        return stopping_ || requested_ > finished_ || queue_.size() + held_ >= enough;
      });
      stop = stopping_;
      flushing = requested_;
      fresh.swap(queue_);
      // A flush or the end takes everything; otherwise whole batches, or
      // what waited out the delay (never what a nap found).
      bool everything = stop || flushing > finished_;
      size_t waiting = taken.size() + fresh.size();
      if (everything) {
        count = waiting;
      } else if (waiting >= batch_size) {
        count = waiting - waiting % batch_size;
      } else {
        count = napping_ ? 0 : waiting;
      }
      // Whole batches waiting: spans are coming fast, so the next round
      // comes after a nap, and the ending threads need not wake this one.
      napping_ = !everything && waiting >= batch_size;
      // Taken spans count against the queue's bound until their batch goes
      // out, as if they were still queued.
      held_ = waiting;
    }
    if (taken.empty()) {
      taken.swap(fresh);
    } else {
      std::move(fresh.begin(), fresh.end(), std::back_inserter(taken));
      fresh.clear();
    }
    for (size_t start = 0; start < count; start += batch_size) {
      size_t size = std::min(batch_size, count - start);
      {
        std::lock_guard lock(mu_);
        held_ -= size;
      }
      ExportBatch(std::span<const SpanDataPtr>(taken).subspan(start, size));
    }
    std::move(taken.begin() + static_cast<long>(count), taken.end(), std::back_inserter(rest));
    taken.resize(count);
    if (returning.empty()) {
      returning.swap(taken);
    } else {
      std::move(taken.begin(), taken.end(), std::back_inserter(returning));
    }
    // The exported spans go back for the next ending span's thread to free
    // or reuse; once spans stop coming (a whole delay passed with nothing
    // to export), this thread frees them. A round after a nap with nothing
    // to export is no such sign: the ending thread may just have been
    // preempted. Spans wait in `returning` only while a hand-over is not
    // taken, and any span queued since took it: at most a queue's worth.
    bool stopped_coming = count == 0 && !napped;
    {
      std::lock_guard lock(mu_);
      finished_ = std::max(finished_, flushing);
      if (stopped_coming) {
        idle.swap(exported_);
      } else if (exported_.empty()) {
        exported_.swap(returning);
      }
    }
    idle.clear();
    if (stopped_coming) returning.clear();
    taken.clear();
    taken.swap(rest);
    done_.notify_all();
    if (stop) return;
  }
}

void BatchSpanProcessor::ExportBatch(std::span<const SpanDataPtr> batch) {
  if (batch.empty()) return;
  // The exporter reads the spans where they are.
  thread_local std::vector<const SpanData*> spans;
  spans.clear();
  for (const SpanDataPtr& span : batch) spans.push_back(span.get());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), options_.export_timeout);
  base::Error err = exporter_->Export(ctx, resource_, spans);
  cancel();
  std::lock_guard lock(mu_);
  if (err) last_error_ = err;
}

base::Error BatchSpanProcessor::ForceFlush(const base::Context& ctx) {
  // The context's end wakes the wait. The callback may still be running on
  // another thread when this returns, so it reaches the processor only
  // through `waker`, which is emptied first.
  struct Waker {
    std::mutex mu;
    BatchSpanProcessor* processor = nullptr;  // guarded by mu
  };
  auto waker = std::make_shared<Waker>();
  waker->processor = this;
  base::Subscription woken = ctx.Done().OnClose([waker] {
    std::lock_guard hold(waker->mu);
    if (waker->processor == nullptr) return;
    std::lock_guard lock(waker->processor->mu_);
    waker->processor->done_.notify_all();
  });
  base::Error err;
  {
    std::unique_lock lock(mu_);
    if (!stopping_) {
      // Errors of exports before this flush are not its own.
      last_error_ = {};
      uint64_t target = ++requested_;
      wake_.notify_one();
      done_.wait(lock, [&] { return finished_ >= target || ctx.Err(); });
      err = finished_ < target ? ctx.Err() : std::exchange(last_error_, base::Error());
    }
  }
  woken.Cancel();
  std::lock_guard hold(waker->mu);
  waker->processor = nullptr;
  return err;
}

base::Error BatchSpanProcessor::Shutdown(const base::Context&) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.Join();
  return exporter_->Shutdown();
}

uint64_t BatchSpanProcessor::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

base::Error BatchSpanProcessor::LastError() const {
  std::lock_guard lock(mu_);
  return last_error_;
}

TracerProvider::TracerProvider(Resource resource, std::shared_ptr<SpanProcessor> processor)
    : resource_(std::move(resource)), processor_(std::move(processor)) {}

std::shared_ptr<Tracer> TracerProvider::GetTracer(std::string name, std::string version) {
  auto scope = std::make_shared<const InstrumentationScope>(
      InstrumentationScope{std::move(name), std::move(version)});
  return std::make_shared<Tracer>(std::move(scope), processor_);
}

base::Error TracerProvider::ForceFlush(const base::Context& ctx) {
  return processor_->ForceFlush(ctx);
}

base::Error TracerProvider::Shutdown(const base::Context& ctx) { return processor_->Shutdown(ctx); }

void SetGlobalTracerProvider(std::shared_ptr<TracerProvider> provider) {
  sdk_detail::Globals& globals = sdk_detail::TheGlobals();
  std::lock_guard lock(globals.mu);
  globals.provider = std::move(provider);
}

std::shared_ptr<TracerProvider> GlobalTracerProvider() {
  sdk_detail::Globals& globals = sdk_detail::TheGlobals();
  std::lock_guard lock(globals.mu);
  return globals.provider;
}

void SetGlobalPropagator(Propagator propagator) {
  sdk_detail::Globals& globals = sdk_detail::TheGlobals();
  std::lock_guard lock(globals.mu);
  globals.propagator = propagator;
}

Propagator GlobalPropagator() {
  sdk_detail::Globals& globals = sdk_detail::TheGlobals();
  std::lock_guard lock(globals.mu);
  return globals.propagator;
}

}  // namespace morvex::telemetry::otel
