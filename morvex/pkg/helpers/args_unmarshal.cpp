#include "morvex/pkg/helpers/args_unmarshal.h"

#include <cctype>
#include <set>

#include "base/text/ascii.h"

namespace morvex::helpers {
namespace internal {
namespace {

using base::EqualFoldAscii;

JsonField* FindField(std::vector<JsonField>& fields, std::string_view name) {
  for (JsonField& field : fields) {
    if (field.name == name) return &field;
  }
  for (JsonField& field : fields) {
    if (EqualFoldAscii(field.name, name)) return &field;
  }
  return nullptr;
}

}  // namespace

base::Result<std::vector<std::string>> EncodedNames(const std::vector<JsonField>& fields) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const JsonField& field : fields) {
    if (field.unsupported) return field.unsupported;
    if (field.omit_empty && field.is_empty) continue;
    if (seen.insert(field.name).second) names.push_back(field.name);
  }
  return names;
}

base::Error DecodeTexts(std::vector<JsonField>& fields,
                        const std::map<std::string, std::string>& texts) {
  for (const auto& [name, text] : texts) {
    JsonField* field = FindField(fields, name);
    if (field == nullptr) continue;
    if (base::Error err = field->set_text(text)) return err;
  }
  return {};
}

std::map<std::string, std::string> CollectTexts(const machine::A& args, std::string_view state) {
  std::string prefix = std::string(state) + ".";
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : args) {
    if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string* text = value.Get<std::string>();
    if (text == nullptr) continue;
    texts.insert_or_assign(key.substr(prefix.size()), *text);
  }
  return texts;
}

}  // namespace internal

base::Result<std::vector<std::string>> ArgsNames(const std::vector<ArgsTemplate>& templates) {
  std::vector<std::string> out;
  for (const ArgsTemplate& tmpl : templates) {
    std::vector<std::string> names = TRY(tmpl.JsonNames());
    for (const std::string& name : names) out.push_back(tmpl.State() + "." + name);
  }
  return out;
}

machine::A ArgsUnmarshal(const ArgsTemplate& tmpl, const machine::A& args) {
  return tmpl.Unmarshal(args);
}

std::function<machine::A(const machine::A&)> NewArgsUnmarshaller(
    std::vector<ArgsTemplate> templates) {
  return [templates = std::move(templates)](const machine::A& args) {
    machine::A merged;
    for (const ArgsTemplate& tmpl : templates) {
      for (auto& [key, value] : tmpl.Unmarshal(args)) merged.insert_or_assign(key, value);
    }
    return merged;
  };
}

}  // namespace morvex::helpers
