// Configuration: the settings of `vars.vela-config` checked where they are
// declared.
#include "base/text/quote.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/velair/compiler_internal.h"
#include "vela/velair/config.h"

namespace vela::velair::internal {

// Checks the settings of a `vela-config` field and adds an error for each one it refuses, leaving
// the map itself unchanged. ConfigOf finds the field in a `vars` map; ValidateConfigs then walks
// its settings and hands their text to the value parsers, going on after an error. Errors pass
// through AddAtField, which places them at the node LastRefNode picks and drops them when there is
// none.
template <typename... Args>
void Compiler::AddAtField(const Field* f, std::string_view tmpl, const Args&... args) {
  const velaast::Node* at = LastRefNode(f);
  if (at == nullptr) return;
  // Every board that holds the setting reports it, also a copy at the
  // same place in the source.
  errors_->errors.push_back(velaparser::Errorf(*at, tmpl, args...));
}

// The latest reference decides the place. One without a key path falls back to the scope of its
// context, then to the field's name, so the result is null only when that name is null too.
const velaast::Node* Compiler::LastRefNode(const Field* f) {
  if (f->references.empty()) return f->name.get();
  const FieldReference& r = f->references.back();
  if (r.key_path != nullptr) return r.string().get();
  if (r.context != nullptr && r.context->scope != nullptr) return r.context->scope.get();
  return f->name.get();
}

Field* Compiler::ConfigOf(Map* vars) {
  // Looked up as an unquoted key: any letter case, quoted or not.
  static const velaast::NodePtr kConfigName = velaast::RawString("vela-config", true);
  for (Field* c : vars->fields) {
    // Fields without a name are skipped first, because the comparison dereferences the name.
    if (c->name != nullptr && SameNameKey(*c->name, *kConfigName)) return c;
  }
  return nullptr;
}

void Compiler::ValidateConfigs(Field* c) {
  if (c == nullptr || c->map() == nullptr || sampling_) return;
  // One step up from the field is the `vars` map, the next is the map holding `vars`, which has to
  // be a board.
  Map* board = ParentMap(ParentMap(c));
  if (board == nullptr || !IsBoard(board)) {
    AddAtField(c, "\"%s\" can only appear at root vars", velaast::ScalarString(*c->name));
    return;
  }
  for (Field* f : c->map()->fields) {
    if (f->name == nullptr) continue;
    std::string name = velaast::ScalarString(*f->name);
    bool map_setting =
        name == "theme-overrides" || name == "dark-theme-overrides" || name == "data";
    if (f->primary == nullptr && !map_setting) {
      AddAtField(f, "\"%s\" needs a value", name);
      continue;
    }
    std::string value = f->primary == nullptr || f->primary->value == nullptr
                            ? ""
                            : velaast::ScalarString(*f->primary->value);
    // False when a map or array stands beside the value. Only the branches that test it refuse
    // that; `pad`, for one, lets it through.
    bool plain = f->composite == nullptr;
    if (name == "pad") {
      if (!ParseConfigInt(value).has_value()) {
        AddAtField(f, "expected an integer for \"%s\", got \"%s\"", name, value);
      }
    } else if (name == "scale") {
      auto v = ParseConfigFloat(value);
      // "0.5" and "-1" pass; "0" and "-2" do not, and "inf" parses but fails the finite test.
      bool ok = v.has_value() && ((std::isfinite(*v) && *v > 0) || *v == -1);
      if (!ok || !plain) {
        AddAtField(f, "expected a finite positive scale or -1 for automatic sizing, got %s",
                   base::Quote(value));
      }
    } else if (name == "center" || name == "sketch" || name == "force-appendix") {
      if (!ParseBoolFilter(value).has_value() || (name == "force-appendix" && !plain)) {
        AddAtField(f, "expected a boolean for \"%s\", got \"%s\"", name, value);
      }
    } else if (name == "theme-id" || name == "dark-theme-id") {
      auto theme = z2udaduzudizeza::Resolve(value);
      if (!theme.ok()) AddAtField(f, "%s: %s", name, theme.error().Message());
    } else if (name == "layout-engine") {
    } else if (name == "animate-interval") {
      // A bare integer counts as milliseconds: "1200" is read as "1200ms" and "1.5s" gives 1500,
      // while "1500us" is refused as it is not a whole millisecond.
      if (!ParseAnimateInterval(value).has_value() || !plain) {
        AddAtField(f,
                   "expected a non-negative whole number of milliseconds or a duration in "
                   "whole milliseconds for \"animate-interval\", got %s",
                   base::Quote(value));
      }
    } else if (name == "animate-duration") {
      // Tested before the value, so a misplaced setting gets this one error whatever it holds.
      if (!AnimateDurationPlaceOk(board, c, f)) {
        AddAtField(f,
                   "\"animate-duration\" can only be set in the diagram's root vars.vela-config");
        continue;
      }
      auto ms = ParseAnimateInterval(value);
      if (!ms.has_value() || *ms > kMaxAnimateDurationMS || !plain) {
        AddAtField(f,
                   "expected \"animate-duration\" between 0ms and 10m in whole milliseconds, "
                   "got %s",
                   base::Quote(value));
      }
    } else if (map_setting) {
      if (f->map() == nullptr) AddAtField(f, "\"%s\" needs a map", name);
    } else {
      // `layout-engine` has an empty branch above so that it does not end up here; its value is
      // not checked in this function.
      AddAtField(f, "\"%s\" is not a valid config", name);
    }
  }
}

// On a board below the root the setting passes only if it is the root's own. Copied fields keep
// their references, so an inherited setting has the same last node as the root's, whereas one
// written again on the board ends in another node and is refused.
bool Compiler::AnimateDurationPlaceOk(Map* board, Field* c, Field* f) {
  Map* root = RootMap(board);
  if (root == board) return true;
  Field* vars = FieldNamed(root, "vars");
  if (vars == nullptr || vars->map() == nullptr) return false;
  Field* rc = Lookup(vars->map(), *velaast::RawString(velaast::ScalarString(*c->name), true));
  if (rc == nullptr || rc->map() == nullptr) return false;
  Field* rf = Lookup(rc->map(), *velaast::RawString(velaast::ScalarString(*f->name), true));
  return rf != nullptr && LastRefNode(rf) == LastRefNode(f);
}

}  // namespace vela::velair::internal
