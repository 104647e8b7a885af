#pragma once
// Typed argument records from plain text arguments, as a remote caller
// sends them: "<state>.<json name>" = text.
//
//   struct AConnect : ARpc {
//     std::string ArgsState() const { return "Connect"; }
//     std::string addr;
//     LARIMO_RECORD(AConnect, "rpc.AConnect", LARIMO_EMBED(ARpc),
//                   LARIMO_FIELD(addr, R"(json:"addr,omitempty")"))
//   };
//   auto names = ArgsNames({AConnect{.addr = "x"}});          // ["Connect.addr"]
//   auto decode = NewArgsUnmarshaller({AConnect{}, ADisconnect{}});
//   machine::A args = decode({{"Connect.addr", std::string("127.0.0.1:80")}});
//   auto [connect, ok] = machine::ParseArgsCheck<AConnect>(args);
//
// JSON names follow the records' `json` tags as an encoder of the record
// would write them: the tag's name (the field's name when the tag has
// none), fields tagged "-" left out, "omitempty" fields left out while they
// hold their zero value; embedded records contribute their fields. Only
// text fields (and optional texts, and Any) can take a text; a text aimed
// at a field of another type fails the whole record, as a JSON decoder
// does. Keys are matched exactly, else without regard to ASCII case.
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/record/record.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/args_log.h"
#include "morvex/pkg/machine/args.h"

namespace morvex::helpers {

// Wrapped by every failure to encode or decode a record's JSON form.
inline const base::Error ErrArgsJson = base::Error::New("json");

namespace internal {

// Where a JSON name goes: the field's JSON name and the setter of a text.
struct JsonField {
  std::string name;
  bool omit_empty = false;
  bool is_empty = false;    // holds its type's zero value
  base::Error unsupported;  // the encoder cannot write this field's type
  // Stores a text, or fails as a JSON decoder would.
  std::function<base::Error(std::string text)> set_text;
};

template <typename V>
base::Error EncodableError(const V& value);

template <typename V>
base::Error UnsupportedType() {
  return base::Errorf("%w: unsupported type: %s", ErrArgsJson, base::TypeName<V>());
}

template <typename V>
base::Error EncodableError(const V& value) {
  if constexpr (std::is_same_v<V, bool> || std::is_integral_v<V> ||
                std::is_same_v<V, std::string> || IsDuration<V>::value ||
                std::is_same_v<V, base::Error> || std::is_same_v<V, base::Any>) {
    return {};
  } else if constexpr (std::is_floating_point_v<V>) {
    if (std::isnan(value) || std::isinf(value)) {
      return base::Errorf("%w: unsupported value: %v", ErrArgsJson, value);
    }
    return {};
  } else if constexpr (kIsPointer<V>) {
    if (!value) return {};
    return EncodableError(*value);
  } else if constexpr (MapLike<V>) {
    using Key = typename V::key_type;
    if constexpr (!std::is_same_v<Key, std::string> && !std::is_integral_v<Key>) {
      return UnsupportedType<V>();
    } else {
      for (const auto& [key, item] : value) {
        if (base::Error err = EncodableError(item)) return err;
      }
      return {};
    }
  } else if constexpr (ListLike<V>) {
    for (const auto& item : value) {
      if (base::Error err = EncodableError(item)) return err;
    }
    return {};
  } else if constexpr (base::DescribedRecord<V>) {
    base::Error first;
    base::ForEachFlatField(value, [&](const base::FieldInfo& info, const auto& field) {
      if (first || info.tag.Get("json") == "-") return;
      first = EncodableError(field);
    });
    return first;
  } else {
    return UnsupportedType<V>();
  }
}

template <typename V>
bool IsZero(const V& value) {
  if constexpr (std::is_arithmetic_v<V>) {
    return value == V{};
  } else if constexpr (std::is_same_v<V, std::string>) {
    return value.empty();
  } else if constexpr (IsDuration<V>::value) {
    return value == V::zero();
  } else if constexpr (std::is_same_v<V, base::Error>) {
    return value.IsNil();
  } else if constexpr (std::is_same_v<V, base::Any>) {
    return value.IsNil();
  } else if constexpr (kIsPointer<V>) {
    return !value;
  } else if constexpr (MapLike<V> || ListLike<V>) {
    return value.size() == 0;
  } else {
    return false;  // records are never empty to an encoder
  }
}

template <typename V>
std::function<base::Error(std::string)> TextSetter(V& field, std::string_view name) {
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>) {
    return [&field](std::string text) {
      field = std::move(text);
      return base::Error();
    };
  } else if constexpr (std::is_same_v<V, base::Any>) {
    return [&field](std::string text) {
      field = base::Any(std::move(text));
      return base::Error();
    };
  } else {
    std::string field_name(name);
    return [field_name](std::string) {
      return base::Errorf("%w: cannot unmarshal string into field %s of type %s", ErrArgsJson,
                          field_name, base::TypeName<V>());
    };
  }
}

// The record's fields in the order an encoder meets them.
template <typename R>
std::vector<JsonField> JsonFields(R& record) {
  std::vector<JsonField> fields;
  base::ForEachFlatField(record, [&](const base::FieldInfo& info, auto& field) {
    using V = std::remove_cvref_t<decltype(field)>;
    std::string_view tag = info.tag.Get("json");
    if (tag == "-") return;
    JsonField json;
    std::string_view name = base::TagName(tag);
    json.name = std::string(name.empty() ? info.name : name);
    json.omit_empty = base::TagHasOption(tag, "omitempty");
    json.is_empty = IsZero(field);
    json.unsupported = EncodableError(static_cast<const V&>(field));
    json.set_text = TextSetter(field, info.name);
    fields.push_back(std::move(json));
  });
  return fields;
}

// The names an encoder writes for the fields, or its error.
base::Result<std::vector<std::string>> EncodedNames(const std::vector<JsonField>& fields);
// Stores each text in its field; fails on the first field that cannot
// take a text. Names without a field are ignored.
base::Error DecodeTexts(std::vector<JsonField>& fields,
                        const std::map<std::string, std::string>& texts);
// The "<state>." entries of `args` whose values are texts, by JSON name.
std::map<std::string, std::string> CollectTexts(const machine::A& args, std::string_view state);

}  // namespace internal

// A record template, of any typed argument record type.
class ArgsTemplate {
 public:
  template <machine::ArgsApi T>
  requires base::DescribedRecord<T> ArgsTemplate(T record)  // NOLINT: implicit
      : state_(record.ArgsState()),
        names_([record]() -> base::Result<std::vector<std::string>> {
          T copy = record;  // JsonFields hands out setters into its record
          return internal::EncodedNames(internal::JsonFields(copy));
        }),
        unmarshal_([record](const machine::A& args) -> machine::A {
          RegisterArgsType<T>();
          T decoded = record;  // the template itself never changes
          std::vector<internal::JsonField> fields = internal::JsonFields(decoded);
          if (internal::DecodeTexts(fields, internal::CollectTexts(args, record.ArgsState()))) {
            return {};
          }
          return machine::Pass(decoded);
        }) {}

  // The template's ArgsState.
  const std::string& State() const { return state_; }
  // The JSON names of the template's encoding.
  base::Result<std::vector<std::string>> JsonNames() const { return names_(); }
  // ArgsUnmarshal with this template.
  machine::A Unmarshal(const machine::A& args) const { return unmarshal_(args); }

 private:
  std::string state_;
  std::function<base::Result<std::vector<std::string>>()> names_;
  std::function<machine::A(const machine::A&)> unmarshal_;
};

// "<ArgsState>.<json name>" for every name each template's encoding writes;
// the first encoding error ends the call.
base::Result<std::vector<std::string>> ArgsNames(const std::vector<ArgsTemplate>& templates);

// A copy of the template filled from the texts of `args` keyed
// "<ArgsState>.<json name>", alone in a new map under its ArgIndex; an
// empty map when a text does not fit its field.
machine::A ArgsUnmarshal(const ArgsTemplate& tmpl, const machine::A& args);

// ArgsUnmarshal with every template over the same map, merged in template
// order (later keys win). Entries that fit no template are dropped. The
// function keeps no state between calls; any thread may call it.
std::function<machine::A(const machine::A&)> NewArgsUnmarshaller(
    std::vector<ArgsTemplate> templates);

}  // namespace morvex::helpers
