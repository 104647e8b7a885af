// Tables that gain or lose rows at their end, grown or shrunk row by row.
#include <cmath>

#include "base/json/codec.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace sql_rows_detail {

// A missing column list counts as zero rows.
size_t Rows(const v2irizoz::Shape& s) { return s.columns ? s.columns->size() : 0; }

bool SameConnections(const v2irizoz::Diagram& a, const v2irizoz::Diagram& b) {
  // A missing list and an empty one count as different.
  if (a.connections.has_value() != b.connections.has_value()) return false;
  if (!a.connections) return true;
  // Shared storage settles equality without encoding every connection.
  if (a.connections.SharesWith(b.connections)) return true;
  if (a.connections->size() != b.connections->size()) return false;
  for (size_t i = 0; i < a.connections->size(); ++i) {
    std::string ja = MUST(base::EncodeJson((*a.connections)[i]));
    std::string jb = MUST(base::EncodeJson((*b.connections)[i]));
    if (ja != jb) return false;
  }
  return true;
}

// The change at one index, or none when the pair does not qualify.
std::optional<SQLRowChange> Change(const v2irizoz::Shape& p, const v2irizoz::Shape& n) {
  // Position and width must match. Height is not compared here, because it changes with the rows.
  if (p.type != n.type || p.pos.x != n.pos.x || p.pos.y != n.pos.y || p.width != n.width ||
      n.width <= 0 || p.icon.has_value()) {
    return std::nullopt;
  }
  // Naming the tables by size lets one plan serve both directions: 3 to 5 rows adds, 5 to 3
  // removes, and the full table has 5 either way.
  bool removing = Rows(n) < Rows(p);
  const v2irizoz::Shape& short_table = removing ? n : p;
  const v2irizoz::Shape& full_table = removing ? p : n;
  if (Rows(short_table) == 0 && short_table.border_radius > 0) return std::nullopt;
  const v2irizoz::SQLTable& full_rows = full_table;
  const v2irizoz::SQLTable& short_rows = short_table;
  if (!full_rows.AppendsRowsTo(&short_rows, short_table.height, full_table.height)) {
    return std::nullopt;
  }
  return SQLRowChange{short_table, full_table, removing};
}

}  // namespace sql_rows_detail

std::shared_ptr<const SQLRowRevealPlan> PlanSQLRowReveal(const v2irizoz::Diagram& previous,
                                                         const v2irizoz::Diagram& board) {
  using sql_rows_detail::Rows;
  if (!previous.shapes || !board.shapes) return nullptr;
  const std::vector<v2irizoz::Shape>& before = *previous.shapes;
  const std::vector<v2irizoz::Shape>& after = *board.shapes;
  // Shapes are paired by index, so both boards need the same number of them.
  if (before.size() != after.size()) return nullptr;
  auto plan = std::make_shared<SQLRowRevealPlan>();
  for (size_t i = 0; i < after.size(); ++i) {
    const v2irizoz::Shape& n = after[i];
    if (n.type != "sql_table" || Rows(before[i]) == Rows(n)) continue;
    std::optional<SQLRowChange> change = sql_rows_detail::Change(before[i], n);
    // One table that does not qualify refuses the plan for the whole board.
    if (!change) return nullptr;
    plan->tables.emplace(i, std::move(*change));
  }
  // The connection test comes last because it may have to encode every connection.
  if (plan->tables.empty() || !SameBoardCanvas(previous, board) ||
      !sql_rows_detail::SameConnections(previous, board)) {
    return nullptr;
  }
  // Nothing but the rows may differ.
  for (size_t i = 0; i < after.size(); ++i) {
    auto it = plan->tables.find(i);
    if (it == plan->tables.end()) {
      if (!(before[i] == after[i])) return nullptr;
      continue;
    }
    // Puts the old rows and height into a copy of the new shape. If the copy equals the old shape,
    // nothing else changed.
    v2irizoz::Shape n = after[i];
    static_cast<v2irizoz::SQLTable&>(n) = before[i];
    n.height = before[i].height;
    if (!(before[i] == n)) return nullptr;
  }
  return plan;
}

void SQLRowRevealPlan::Apply(v2irizoz::Diagram& frame, double x) const {
  using sql_rows_detail::Rows;
  for (const auto& [index, change] : tables) {
    const v2irizoz::Diagram& read = frame;
    if (!read.shapes || index >= read.shapes->size()) continue;
    double added = static_cast<double>(Rows(change.full_table) - Rows(change.short_table));
    // Going from 3 to 5 rows at x = 0.75 gives 1.5 rows shown: one whole row, plus a half that
    // BoardStroke eases. When removing, the same x gives 0.5.
    double shown = (change.removing ? 1 - x : x) * added;
    double whole = std::trunc(shown);
    double row = v2irizoz::SQLRowHeight(change.full_table);
    // The extra 1 is the header, which takes the height of one row.
    double rows =
        static_cast<double>(Rows(change.short_table)) + 1 + whole + BoardStroke(shown - whole);
    auto height = static_cast<int64_t>(std::round(row * rows));
    // Once a removal has reached the short height, the frame keeps its own table.
    if (change.removing && height == change.short_table.height) continue;
    v2irizoz::Shape& s = (*frame.shapes)[index];
    // The full table's rows are used even while growing, so the row being revealed has content.
    // Only the table part is replaced; position and width stay.
    static_cast<v2irizoz::SQLTable&>(s) = change.full_table;
    s.height = height;
    // At full height no reveal is set, so the table is drawn as an ordinary one.
    if (height < change.full_table.height) {
      s.row_reveal = v2irizoz::SQLRowReveal{.full_height = change.full_table.height};
    }
  }
}

void ApplySQLRowReveal(const SQLRowRevealPlan& rows, v2irizoz::Diagram& frame, double x) {
  rows.Apply(frame, x);
}

}  // namespace vela::velalib::internal
