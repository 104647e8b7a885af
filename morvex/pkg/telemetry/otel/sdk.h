#pragma once
// The export side of our small OpenTelemetry SDK: span processors, the
// batching processor, exporters, the resource, and the tracer provider that
// ties a resource and a processor to named tracers; one provider may be
// installed for the whole process.
//
//   auto exporter = TRY(NewOtlpGrpcExporter(OtlpOptionsFromEnv()));
//   auto processor = std::make_shared<BatchSpanProcessor>(exporter, BatchOptions{
//       .max_export_batch_size = 50, .schedule_delay = std::chrono::milliseconds(100)});
//   auto provider = std::make_shared<TracerProvider>(
//       Resource{{{"service.name", std::string("svc")}}, kSemConvSchema}, processor);
//   std::shared_ptr<Tracer> tracer = provider->GetTracer("svc");
//   TRY(provider->ForceFlush(ctx));
//
// The batching processor never makes a span's End wait for the network: it
// queues (up to max_queue_size, dropping beyond) and one worker exports a
// batch when max_export_batch_size spans wait or schedule_delay passed.
// While whole batches keep coming, the worker comes back for them after a
// short nap instead of being woken by the thread that filled one: a wake
// costs that thread a system call.
//
// Lock: the processor's mu_ guards its queue and flush requests; it is a
// leaf and never held while exporting.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/task/task.h"
#include "morvex/pkg/telemetry/otel/trace.h"

namespace morvex::telemetry::otel {

// The schema of OpenTelemetry semantic conventions 1.25.0.
inline constexpr std::string_view kSemConvSchema = "https://opentelemetry.io/schemas/1.25.0";

struct Resource {
  Attributes attributes;
  std::string schema_url;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  // An ended span; must not block on the network.
  virtual void OnEnd(SpanData&& span) = 0;
  // The same, with the span's own storage: by default the data goes to
  // OnEnd and the storage back to this thread's spent spans. A processor
  // that keeps the pointer moves none of the data.
  virtual void OnEndPooled(SpanDataPtr span);
  // Exports everything handed over so far, within `ctx`.
  virtual base::Error ForceFlush(const base::Context& ctx) = 0;
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
};

// Spans as they are exported, in end order; the data stays the processor's.
using SpanBatch = std::span<const SpanData* const>;

// Spans grouped as they are exported: with the resource of their provider.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual base::Error Export(const base::Context& ctx, const Resource& resource,
                             SpanBatch spans) = 0;
  virtual base::Error Shutdown() { return {}; }
};

// Drops every span: for measuring the tracing itself.
class NoopExporter final : public SpanExporter {
 public:
  base::Error Export(const base::Context&, const Resource&, SpanBatch) override { return {}; }
};

struct BatchOptions {
  size_t max_queue_size = 2048;
  std::chrono::nanoseconds schedule_delay = std::chrono::milliseconds(5000);
  std::chrono::nanoseconds export_timeout = std::chrono::milliseconds(30000);
  size_t max_export_batch_size = 512;
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Resource resource,
                     BatchOptions options);
  ~BatchSpanProcessor() override;

  void OnEnd(SpanData&& span) override;
  void OnEndPooled(SpanDataPtr span) override;
  base::Error ForceFlush(const base::Context& ctx) override;
  base::Error Shutdown(const base::Context& ctx) override;

  // Spans dropped because the queue was full.
  uint64_t Dropped() const;
  // The last export error, if any (exports are not retried).
  base::Error LastError() const;

 private:
  // How long the worker waits between rounds while whole batches keep
  // coming: far below any batch delay, and a wake it needs from nobody.
  // Each round it runs may preempt a thread that ends spans, on a machine
  // with few cores: long enough that such rounds are a few thousand a
  // second at most.
  static constexpr std::chrono::microseconds kNap{500};
  // Spans waiting that wake a napping worker: many batches, so one that
  // naps is rarely woken (the waking thread pays a system call), but at
  // most half the queue, so spans coming faster than it naps still leave
  // half of it free.
  static constexpr size_t kWakeBatches = 16;
  size_t WakeMark() const {
    return std::max(
        options_.max_export_batch_size,
        std::min(options_.max_export_batch_size * kWakeBatches, options_.max_queue_size / 2));
  }
  void Run();
  // Exports `batch`; called by the worker only.
  void ExportBatch(std::span<const SpanDataPtr> batch);

  const std::shared_ptr<SpanExporter> exporter_;
  const Resource resource_;
  const BatchOptions options_;

  mutable std::mutex mu_;
  std::condition_variable wake_;  // the worker waits here
  std::condition_variable done_;  // flushers wait here
  // Ended spans in order, by pointer; the worker swaps or moves them out,
  // so both buffers keep their capacity and a queued span costs no
  // allocation.
  std::vector<SpanDataPtr> queue_;  // guarded by mu_
  // Exported spans, given back to the next thread that ends one (the thread
  // that most likely started them, whose next spans reuse the storage), or
  // freed by the worker once spans stop coming.
  std::vector<SpanDataPtr> exported_;  // guarded by mu_
  size_t held_ = 0;                    // guarded by mu_: taken by the worker, not yet exported
  uint64_t requested_ = 0;             // guarded by mu_: flushes asked for
  uint64_t finished_ = 0;              // guarded by mu_: flushes carried out
  bool stopping_ = false;              // guarded by mu_
  // Set while whole batches keep coming: the worker waits kNap, not
  // schedule_delay, and ending threads wake it only at WakeMark().
  bool napping_ = false;    // guarded by mu_
  uint64_t dropped_ = 0;    // guarded by mu_
  base::Error last_error_;  // guarded by mu_
  base::Task worker_;
};

class TracerProvider {
 public:
  TracerProvider(Resource resource, std::shared_ptr<SpanProcessor> processor);
  // A tracer whose spans carry the scope `name` (and `version`).
  std::shared_ptr<Tracer> GetTracer(std::string name, std::string version = "");
  base::Error ForceFlush(const base::Context& ctx);
  base::Error Shutdown(const base::Context& ctx);
  const Resource& GetResource() const { return resource_; }

 private:
  const Resource resource_;
  const std::shared_ptr<SpanProcessor> processor_;
};

// The process-wide provider (none at start) and text-map propagator.
void SetGlobalTracerProvider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> GlobalTracerProvider();
enum class Propagator { kNone, kW3CTraceContext };
void SetGlobalPropagator(Propagator propagator);
Propagator GlobalPropagator();

}  // namespace morvex::telemetry::otel
