/*
 * Writes DOM patch operations straight into one JSON text, with no intermediate JSON value. Every
 * string goes through one quoting helper with HTML-safe escaping. Path, name, value, html and hash
 * are left out when empty, so a reader must treat a missing key as an empty one.
 */
#include "base/json/escape.h"
#include "quoma/wire.h"
#include "weft/pkg/app/diff.h"

namespace quoma {
namespace {

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  base::AppendJsonString(out, text, base::kHtmlSafeJson);
  out += '"';
}

}  // namespace

std::string PatchMessage(const std::vector<weft::app::DiffOp>& ops, std::string_view hash) {
  std::string out = R"({"type":"patch","ops":[)";
  for (size_t i = 0; i < ops.size(); ++i) {
    const weft::app::DiffOp& op = ops[i];
    if (i > 0) out += ',';
    out += R"({"op":)";
    AppendString(out, op.op);
    if (!op.path.empty()) {
      out += R"(,"path":[)";
      for (size_t j = 0; j < op.path.size(); ++j) {
        if (j > 0) out += ',';
        base::AppendJsonInt(out, op.path[j]);
      }
      out += ']';
    }
    if (!op.name.empty()) {
      out += R"(,"name":)";
      AppendString(out, op.name);
    }
    if (!op.value.empty()) {
      out += R"(,"value":)";
      AppendString(out, op.value);
    }
    if (!op.html.empty()) {
      out += R"(,"html":)";
      AppendString(out, op.html);
    }
    out += '}';
  }
  out += ']';
  // With no operations and no hash the whole message is {"type":"patch","ops":[]}.
  if (!hash.empty()) {
    out += R"(,"hash":)";
    AppendString(out, hash);
  }
  out += '}';
  return out;
}

}  // namespace quoma
