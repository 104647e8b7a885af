// The SQL history's writer: batches, busy retries, Sync, trimming and
// disposal.
#include <cstdio>
#include <random>

#include "base/format/format.h"
#include "base/task/task.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/history/sql/memory.h"

namespace morvex::history::sql {

namespace writer_detail {

bool SleepFor(const base::Context& ctx, std::chrono::nanoseconds delay) {
  return base::SleepFor(ctx, delay).ok();
}

// Half the delay plus a uniform extra of up to half of it, inclusive.
std::chrono::nanoseconds Jitter(std::chrono::nanoseconds delay) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  int64_t half = delay.count() / 2;
  std::uniform_int_distribution<int64_t> extra(0, half);
  return std::chrono::nanoseconds(half + extra(random));
}

base::Error Joined(base::Error first, base::Error second) {
  std::vector<base::Error> errors;
  if (first) errors.push_back(std::move(first));
  if (second) errors.push_back(std::move(second));
  if (errors.empty()) return {};
  if (errors.size() == 1) return errors[0];
  return base::Join(std::move(errors));
}

}  // namespace writer_detail

bool IsBusyErr(const base::Error& err) { return err && base::Is(err, base::ErrSqliteBusy); }

base::Error RetryBusy(const base::Context& ctx, const std::function<base::Error()>& op,
                      const std::function<void()>& on_retry, const Sleeper& sleep) {
  auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  std::chrono::nanoseconds delay = kBusyFirstDelay;
  for (int retries = 0;; ++retries) {
    base::Error err = op();
    if (!err) return {};
    if (!IsBusyErr(err) || retries >= kBusyRetries || std::chrono::steady_clock::now() > deadline) {
      return err;
    }
    if (on_retry) on_retry();
    std::chrono::nanoseconds wait = writer_detail::Jitter(delay);
    bool waited = sleep ? sleep(ctx, wait) : writer_detail::SleepFor(ctx, wait);
    if (!waited) return err;
    delay = std::min<std::chrono::nanoseconds>(delay * 2, kBusyMaxDelay);
  }
}

void Memory::Log(std::string_view text) const {
  if (!cfg_.Log) return;
  std::string line =
      base::FormatRfc3339(std::chrono::system_clock::now()) + " " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Memory::WriteDb(bool read_hold) {
  if (save_pending_.load() <= 0) {
    if (read_hold) sync_holds_.Done();
    return;
  }
  if (!mach_rec_) {
    save_pending_.fetch_sub(static_cast<int32_t>(queue_times_.size()));
    queue_times_.clear();
    queue_ticks_.clear();
    if (read_hold) sync_holds_.Done();
    return;
  }
  Batch batch;
  batch.row = *mach_rec_;
  batch.times = std::move(queue_times_);
  batch.ticks = std::move(queue_ticks_);
  batch.read_hold = read_hold;
  queue_times_.clear();
  queue_ticks_.clear();
  Log(base::Sprintf("writeDb for %d record", batch.times.size()));
  save_pending_.fetch_sub(static_cast<int32_t>(batch.times.size()));
  save_wg_.Add(1);
  Enqueue(std::move(batch));
}

void Memory::Enqueue(Batch job) {
  // One writer drains the batches in cut order; cutting never waits.
  bool start = false;
  {
    std::lock_guard lock(writer_mu_);
    batches_.push_back(std::move(job));
    start = !writer_running_;
    writer_running_ = true;
  }
  if (start) {
    std::shared_ptr<Memory> self = shared_from_this();
    base::Go("history-writer", [self] { self->RunWriter(); });
  }
}

void Memory::RunWriter() {
  std::vector<Batch> taken;
  while (true) {
    // The trimming pass in front, or the batches in front up to the next
    // pass (kMaxTransactionRecords at most, and at least one batch).
    taken.clear();
    {
      std::lock_guard lock(writer_mu_);
      if (batches_.empty()) {
        writer_running_ = false;
        return;
      }
      size_t records = 0;
      do {
        records += batches_.front().times.size();
        taken.push_back(std::move(batches_.front()));
        batches_.pop_front();
      } while (!taken.front().trim && !batches_.empty() && !batches_.front().trim &&
               records + batches_.front().times.size() <= kMaxTransactionRecords);
    }
    if (taken.front().trim) {
      // The pass runs here, between the batches cut before and after it:
      // it needs their connection's lock, so on a thread of its own it would
      // only wait for that lock, woken at every batch's end and mostly
      // finding it taken again by the next batch. After Dispose a pass asked
      // for trims nothing.
      if (!disposed_.load()) {
        if (base::Error err = TrimPass(Context(), taken.front().row.ID)) on_err_(err);
      }
      EndGc(taken.front().row.ID);
      continue;
    }
    if (!disposed_.load()) WriteBatches(taken);
    for (const Batch& batch : taken) FinishBatch(batch);
  }
}

void Memory::FinishBatch(const Batch& batch) {
  // The count Sync waits on last goes last: woken by it, Sync finds this
  // batch's write counted as ended, instead of waiting for that in turn.
  save_wg_.Done();
  if (batch.read_hold) sync_holds_.Done();
}

void Memory::WriteBatches(std::span<const Batch> batches) {
  auto failed = [&](const base::Error& err) {
    SetErr(err);
    on_err_(err);
  };
  if (batches.size() > 1) {
    base::Error err = RetryBusy(
        Context(), [&] { return WriteBatchOnce(batches); },
        [&] { metric_sqlite_busy_.fetch_add(1); });
    if (!err) return;
  }
  // A file still busy once the shared transaction has run out of retries
  // may be free before each batch has run out of its own: none is dropped
  // without them.
  for (const Batch& batch : batches) {
    if (base::Error err = WriteBatch(batch)) failed(err);
  }
}

base::Error Memory::WriteBatch(const Batch& batch) {
  base::Error err = RetryBusy(
      Context(), [&] { return WriteBatchOnce(std::span<const Batch>(&batch, 1)); },
      [&] { metric_sqlite_busy_.fetch_add(1); });
  if (err) metric_dropped_.fetch_add(static_cast<int32_t>(batch.times.size()));
  return err;
}

base::Error Memory::WriteBatchOnce(std::span<const Batch> batches) {
  // Not bound to the machine's context: the machine's disposal writes what
  // is pending, and a write once begun ends by itself (busy waits retry).
  base::Context ctx = base::Background();
  std::vector<std::span<const TimeRow>> times;
  std::vector<std::span<const TickRow>> ticks;
  times.reserve(batches.size());
  ticks.reserve(batches.size());
  for (const Batch& batch : batches) {
    times.emplace_back(batch.times);
    ticks.emplace_back(batch.ticks);
  }
  base::Result<void> written = [&]() -> base::Result<void> {
    base::SqlTx tx = TRY(db_->BeginImmediate(ctx));
    // The newest batch's copy of the row: what the older ones would have
    // saved before it, it overwrites.
    base::Result<void> saved = SaveMachine(ctx, tx, batches.back().row);
    if (!saved.ok()) return base::Errorf("failed to save: %w", saved.error());
    // Every times row before the ticks rows that refer to it.
    TRY(InsertTimes(ctx, tx, times));
    TRY(InsertTicks(ctx, tx, ticks));
    TRY(tx.Commit());
    return base::Ok();
  }();
  return written.ok() ? base::Error() : written.error();
}

void Memory::SetErr(base::Error err) {
  std::lock_guard lock(err_mx_);
  last_err_ = std::move(err);
}

base::Error Memory::TakeErr() {
  std::lock_guard lock(err_mx_);
  return std::exchange(last_err_, base::Error());
}

base::Error Memory::WaitSave(const base::Context& ctx) {
  base::Result<void> done = save_wg_.Wait(ctx);
  if (done.ok()) return ctx.Err();
  return writer_detail::Joined(ctx.Err(), Context().Err());
}

base::Error Memory::Sync(const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return err;
  Log("sync...");
  std::lock_guard lock(mx_);
  // Every batch the tracer cut, written.
  if (!sync_holds_.Wait(ctx).ok()) return writer_detail::Joined(ctx.Err(), Context().Err());
  WriteDb(false);
  if (base::Error err = WaitSave(ctx)) return err;
  Log("sync OK");
  return TakeErr();
}

void Memory::CheckGc() {
  std::lock_guard lock(gc_mu_);
  // A cut while a pass is in progress asks for one more after it: the
  // pass may have found its cutoff before this cut's rows were written.
  if (gc_in_progress_.load()) {
    gc_again_ = true;
    return;
  }
  gc_in_progress_.store(true);
  QueueGc(mach_rec_->ID);
}

void Memory::QueueGc(uint32_t machine_id) {
  // The pass starts once the batches cut so far are written, so it trims
  // what they added.
  gc_wg_.Add(1);
  Batch trim;
  trim.trim = true;
  trim.row.ID = machine_id;
  Enqueue(std::move(trim));
}

void Memory::EndGc(uint32_t machine_id) {
  {
    std::lock_guard lock(gc_mu_);
    if (std::exchange(gc_again_, false) && !disposed_.load()) {
      QueueGc(machine_id);  // still in progress
    } else {
      gc_in_progress_.store(false);
    }
  }
  gc_wg_.Done();
}

base::Error Memory::WaitGc(const base::Context& ctx) {
  base::Result<void> done = gc_wg_.Wait(ctx);
  return done.ok() ? base::Error() : done.error();
}

base::Error Memory::RunGc(const base::Context& ctx) {
  uint32_t machine_id = 0;
  {
    std::lock_guard lock(mx_);
    if (!mach_rec_) return {};
    machine_id = mach_rec_->ID;
  }
  return TrimPass(ctx, machine_id);
}

base::Error Memory::TrimPass(const base::Context& ctx, uint32_t machine_id) {
  base::Error err = RetryBusy(
      ctx, [&] { return GcOnce(ctx, machine_id); }, [&] { metric_sqlite_busy_.fetch_add(1); });
  return err ? base::Errorf("failed to GC history: %w", err) : base::Error();
}

base::Error Memory::GcOnce(const base::Context& ctx, uint32_t machine_id) {
  base::Result<void> done = [&]() -> base::Result<void> {
    // The ticks go before the times rows they refer to, so no reference is
    // ever left dangling; the check of every deleted times row (a probe of
    // ticks) is skipped.
    base::SqlTx tx = TRY(db_->BeginImmediate(ctx, {.foreign_keys = false}));
    base::Result<base::SqlRow> cutoff = tx.QueryRow(
        ctx, "SELECT id FROM times WHERE machine_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?",
        {int64_t{machine_id}, int64_t{cfg_.MaxRecords}});
    if (!cutoff.ok() && base::Is(cutoff.error(), base::ErrNoRows)) return tx.Commit();
    if (!cutoff.ok()) return base::Errorf("failed to find GC cutoff: %w", cutoff.error());
    int64_t last = (*cutoff)[0].Int();
    base::Result<int64_t> ticks =
        tx.Exec(ctx, "DELETE FROM ticks WHERE machine_id = ? AND time_id <= ?",
                {int64_t{machine_id}, last});
    if (!ticks.ok()) return base::Errorf("failed to GC ticks: %w", ticks.error());
    base::Result<int64_t> times = tx.Exec(ctx, "DELETE FROM times WHERE machine_id = ? AND id <= ?",
                                          {int64_t{machine_id}, last});
    if (!times.ok()) return base::Errorf("failed to GC times: %w", times.error());
    return tx.Commit();
  }();
  return done.ok() ? base::Error() : done.error();
}

base::Error Memory::Dispose() {
  if (disposed_.exchange(true)) return {};
  base::Error detached;
  std::shared_ptr<machine::Api> mach;
  {
    std::lock_guard lock(mx_);
    mach = Machine();
  }
  // Detached outside mx_: the machine's tracer lock is taken before mx_
  // (a transition records under it), never after.
  if (mach) detached = mach->TracerDetach(tracer_->TracerId());
  // The write and the trimming pass under way end before the database goes;
  // batches not begun write nothing now.
  save_wg_.Wait();
  gc_wg_.Wait();
  if (cfg_.KeepDb) return detached;
  base::Result<void> closed = db_->Close();
  return writer_detail::Joined(closed.ok() ? base::Error() : closed.error(), detached);
}

void Memory::DisposeWithMachine() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kDisposeSyncTimeout);
  if (!disposed_.load()) {
    if (base::Error err = Sync(ctx)) on_err_(err);
  }
  cancel();
  if (base::Error err = Dispose()) on_err_(err);
}

}  // namespace morvex::history::sql
