// The SQL history's queries: one statement per FindLatest.
#include "base/format/format.h"
#include "morvex/pkg/history/sql/columns.h"
#include "morvex/pkg/history/sql/memory.h"

namespace morvex::history::sql {

namespace queries_detail {

// The separator goes only between parts, so an empty list gives an empty string and a single part
// comes back as it is.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Takes the row by value so that its texts and tick lists are moved into the record, not copied.
// Without the transition part, out.Transition stays unset, and callers have to expect that.
MemoryRecord ToRecord(TimeRow row, bool with_transition) {
  MemoryRecord out;
  TimeRecord& time = out.Time;
  time.MutType.value = row.MutType;
  time.MTimeSum = row.MTimeSum;
  time.MTimeTrackedSum = row.MTimeTrackedSum;
  time.MTimeDiffSum = row.MTimeDiffSum;
  time.MTimeTrackedDiffSum = row.MTimeTrackedDiffSum;
  time.MTimeRecordDiffSum = row.MTimeRecordDiffSum;
  time.HTime = row.HTime;
  time.MachTick = row.MachTick;
  time.MTimeTracked = std::move(row.MTimeTracked);
  time.MTimeTrackedDiff = std::move(row.MTimeTrackedDiff);
  if (!with_transition) return out;
  auto tx = std::make_shared<TransitionRecord>();
  tx->TransitionId = std::move(row.TxId);
  tx->IsAuto = row.TxIsAuto;
  tx->IsAccepted = row.TxIsAccepted;
  tx->IsCheck = row.TxIsCheck;
  tx->IsBroken = row.TxIsBroken;
  tx->QueueLen = row.TxQueueLen;
  // The source is a pair: a row with only one of the two columns set yields neither, so a reader
  // never sees half a source. The two times below follow the same rule.
  if (row.TxSourceTx && row.TxSourceMach) {
    tx->SourceTx = std::move(*row.TxSourceTx);
    tx->SourceMach = std::move(*row.TxSourceMach);
  }
  if (row.TxQueuedAt && row.TxExecutedAt) {
    tx->QueuedAt = *row.TxQueuedAt;
    tx->ExecutedAt = *row.TxExecutedAt;
  }
  if (row.TxCalled) tx->Called = std::move(*row.TxCalled);
  if (row.TxArguments) tx->Arguments = std::move(*row.TxArguments);
  out.Transition = std::move(tx);
  return out;
}

// "field >= ? AND field <= ?" when both bounds are given.
void Range(SqlQuery& query, std::string_view field, uint64_t low, uint64_t high) {
  // Zero stands for "not given", so both ends are needed: low 3 with high 0 adds no condition at
  // all, not an open range, and 0 to 5 adds none either.
  if (low == 0 || high == 0) return;
  query.conditions.push_back(base::Sprintf("%s >= ? AND %s <= ?", field, field));
  query.args.insert(query.args.end(), {Bits(low), Bits(high)});
}

}  // namespace queries_detail

// The path is meant to be bound as a value of json_extract; the callers here never splice it into
// the SQL text.
std::string Memory::TrackedPath(std::string_view state) const {
  return base::Sprintf("$[%d]", Index1(state));
}

// The alias number is the count of joins so far (j0, then j1), so it stays unique as long as joins
// are only appended. Each call adds one join and one join value, which keeps the placeholders and
// their values in step.
std::string Memory::JoinState(SqlQuery& query, std::string_view state) const {
  // Aliases are made here, never from state names: names come from remote
  // machines too, and are no SQL.
  std::string alias = base::Sprintf("j%d", query.joins.size());
  // Stays -1 for a state that is not in the cache. Generated ids are never negative, so the inner
  // join then matches nothing and the query returns no records instead of an error.
  int64_t state_id = -1;
  {
    std::lock_guard lock(mx_);
    if (auto found = cache_db_idxs_.find(state); found != cache_db_idxs_.end()) {
      state_id = Bits(found->second);
    }
  }
  query.joins.push_back(base::Sprintf(
      "INNER JOIN ticks AS %s ON %s.time_id = times.id AND %s.machine_id = times.machine_id "
      "AND %s.state_id = ?",
      alias, alias, alias, alias));
  query.join_args.push_back(state_id);
  return alias;
}

// Puts the statement together from fixed parts and whatever the builder appends, runs it, and
// turns each row into a shared immutable record. The builder runs on the caller's thread, before
// the query.
base::Result<Records> Memory::Match(const base::Context& ctx, int limit,
                                    const QueryBuilder& builder, bool with_transitions) {
  uint32_t machine_id = 0;
  {
    // The lock ends before the builder runs: JoinState takes mx_ too, and a std::mutex locked
    // twice by one thread would hang.
    std::lock_guard lock(mx_);
    if (mach_rec_) machine_id = mach_rec_->ID;
  }
  SqlQuery query;
  // Set before the builder runs, so the WHERE clause is never empty and other machines' rows in a
  // shared database stay out. The builder must append after it and leave it in place.
  query.conditions.push_back("times.machine_id = ?");
  query.args.push_back(int64_t{machine_id});
  machine::TimeIndex now;
  // When the machine is gone, `now` stays empty and the stored rows can still be queried.
  if (std::shared_ptr<machine::Api> mach = Machine()) now = {mach->Time(), mach->StateNames()};
  builder(now, query);

  std::string sql = "SELECT " + std::string(TimeColumns()) + " FROM times";
  if (!query.joins.empty()) sql += " " + queries_detail::Join(query.joins, " ");
  sql += " WHERE " + queries_detail::Join(query.conditions, " AND ");
  sql += " ORDER BY " + query.order;
  // Placeholders bind by position, and the joins come before WHERE in the text. One Activated
  // state with limit 5 binds state id, machine id, true, 5; with the two lists swapped, the
  // machine id would be compared with state_id.
  std::vector<base::SqlValue> args = std::move(query.join_args);
  args.insert(args.end(), query.args.begin(), query.args.end());
  // A limit of 0 or less means no LIMIT clause, so every matching row is loaded.
  if (limit > 0) {
    sql += " LIMIT ?";
    args.push_back(int64_t{limit});
  }
  base::Result<std::vector<base::SqlRow>> rows = db_->Query(ctx, sql, args);

  std::vector<base::Error> ended;
  // Checked before the query's own result: once the caller's or the history's context has ended,
  // its error is returned, even if rows arrived. When both have ended, both errors are joined.
  if (base::Error err = ctx.Err()) ended.push_back(err);
  if (base::Error err = Context().Err()) ended.push_back(err);
  if (!ended.empty()) return ended.size() == 1 ? ended[0] : base::Join(std::move(ended));
  if (!rows.ok()) return rows.error();

  Records out;
  out.reserve(rows->size());
  for (const base::SqlRow& row : *rows) {
    // One row that cannot be parsed fails the whole call; no partial list is returned.
    TimeRow time = TRY(TimeFromColumns(row));
    out.push_back(std::make_shared<const MemoryRecord>(
        queries_detail::ToRecord(std::move(time), with_transitions && cfg_.StoreTransitions)));
  }
  return out;
}

// Turns each part of the query into conditions joined by AND, so a record must meet all of them.
// Every condition is pushed together with its values, in the same order, because Match binds them
// by position.
base::Result<Records> Memory::FindLatest(const base::Context& ctx, bool include_transitions,
                                         int limit, const Query& q) {
  if (base::Error err = ValidateQuery(q)) return err;
  auto builder = [&](const machine::TimeIndex&, SqlQuery& query) {
    for (const std::string& state : q.Active) {
      // An odd tick means active: 3 passes here, while 4 passes the Inactive check below. A path
      // missing from the stored list gives NULL, which passes neither.
      query.conditions.push_back("(json_extract(times.m_time_tracked, ?) % 2) = 1");
      query.args.push_back(TrackedPath(state));
    }
    // The joined states, each once in first-seen order, with their aliases.
    std::vector<std::pair<std::string, std::string>> joined;
    // A state named in both Activated and Deactivated shares one join, so both conditions bear on
    // the same ticks row.
    auto alias_of = [&](const std::string& state) {
      for (const auto& [name, alias] : joined) {
        if (name == state) return alias;
      }
      joined.emplace_back(state, JoinState(query, state));
      return joined.back().second;
    };
    // Ends as the alias of the last state handled, Deactivated after Activated, and stays empty
    // when neither lists a state. It then picks the sort column below.
    std::string last_alias;
    for (const std::string& state : q.Activated) {
      last_alias = alias_of(state);
      query.conditions.push_back(last_alias + ".activated = ?");
      query.args.push_back(true);
    }
    for (const std::string& state : q.Inactive) {
      query.conditions.push_back("(json_extract(times.m_time_tracked, ?) % 2) = 0");
      query.args.push_back(TrackedPath(state));
    }
    for (const std::string& state : q.Deactivated) {
      last_alias = alias_of(state);
      query.conditions.push_back(last_alias + ".deactivated = ?");
      query.args.push_back(true);
    }
    // MTime[k] is the bound of MTimeStates[k], so MTime must be at least as long. Unlike in Range,
    // a zero is a real bound here, and Start and End work apart from each other.
    for (size_t k = 0; k < q.Start.MTimeStates.size(); ++k) {
      query.conditions.push_back("json_extract(times.m_time_tracked, ?) >= ?");
      query.args.insert(query.args.end(),
                        {TrackedPath(q.Start.MTimeStates[k]), Bits(q.Start.MTime[k])});
    }
    for (size_t k = 0; k < q.End.MTimeStates.size(); ++k) {
      query.conditions.push_back("json_extract(times.m_time_tracked, ?) <= ?");
      query.args.insert(query.args.end(),
                        {TrackedPath(q.End.MTimeStates[k]), Bits(q.End.MTime[k])});
    }
    // A wall-clock range needs both ends as well; one alone is ignored.
    if (q.Start.HTime != WallTime{} && q.End.HTime != WallTime{}) {
      query.conditions.push_back("times.h_time >= ? AND times.h_time <= ?");
      query.args.insert(query.args.end(), {FormatDbTime(q.Start.HTime), FormatDbTime(q.End.HTime)});
    }
    using queries_detail::Range;
    Range(query, "times.m_time_sum", q.Start.MTimeSum, q.End.MTimeSum);
    Range(query, "times.m_time_tracked_sum", q.Start.MTimeTrackedSum, q.End.MTimeTrackedSum);
    Range(query, "times.m_time_diff_sum", q.Start.MTimeDiff, q.End.MTimeDiff);
    Range(query, "times.m_time_tracked_diff_sum", q.Start.MTimeTrackedDiff, q.End.MTimeTrackedDiff);
    Range(query, "times.m_time_record_diff_sum", q.Start.MTimeRecordDiff, q.End.MTimeRecordDiff);
    Range(query, "times.mach_tick", q.Start.MachTick, q.End.MachTick);
    // The join makes time_id equal to times.id, so the records still come newest first, as with
    // the default order.
    if (!last_alias.empty()) query.order = last_alias + ".time_id DESC";
  };
  return Match(ctx, limit, builder, include_transitions);
}

}  // namespace morvex::history::sql
