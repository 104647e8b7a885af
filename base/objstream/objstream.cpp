/*
 * Keeps the process-wide table of types that may travel inside an Any, and holds the parts of the
 * encoder and decoder that need no template. The encoder part numbers record types and writes
 * their descriptions. The decoder part reads those descriptions back, finds the next value behind
 * them and matches their fields to local records. Both directions rest on one rule: type ids count
 * up from 1 without gaps, so an id less 1 is the place of its type in a list.
 */
#include "base/objstream/objstream.h"

#include <deque>
#include <mutex>
#include <shared_mutex>

namespace base {

namespace {

// The deque owns the entries and both maps point into it. Adding at a deque's end leaves the
// addresses of older entries alone, which a vector would not do.
struct ObjRegistry {
  std::shared_mutex mu;
  std::deque<ObjType> types;                                   // guarded by mu
  std::map<std::string, const ObjType*, std::less<>> by_name;  // guarded by mu
  std::map<std::type_index, const ObjType*> by_type;           // guarded by mu
};

Result<void> Store(ObjRegistry& registry, ObjType type) {
  std::unique_lock lock(registry.mu);
  // The type is checked before the name, so a second registration succeeds and changes nothing
  // even under another name. A new type under a taken name is an error.
  if (registry.by_type.count(std::type_index(*type.type)) != 0) return Ok();
  if (registry.by_name.count(type.name) != 0) {
    return Errorf("objstream: type name %s already registered", type.name);
  }
  const ObjType& stored = registry.types.emplace_back(std::move(type));
  // The keys come from the stored entry because the argument has been moved from.
  registry.by_name.emplace(stored.name, &stored);
  registry.by_type.emplace(std::type_index(*stored.type), &stored);
  return Ok();
}

// Plain values that argument maps and payloads commonly hold, under the
// names other implementations use for them.
template <typename T>
void StoreBuiltin(ObjRegistry& registry, std::string name) {
  ObjType type;
  type.name = std::move(name);
  type.type = &typeid(T);
  type.encode = [](ObjEncoder& encoder, const Any& value) { encoder.Write(*value.Get<T>()); };
  type.decode = [](ObjDecoder& decoder, int depth) -> Result<Any> {
    // The size is charged before the object is made, so a value over the budget stops here.
    TRY(decoder.Charge(sizeof(T)));
    T inner{};
    TRY(decoder.Read(inner, depth));
    return Any(std::move(inner));
  };
  (void)Store(registry, std::move(type));
}

// Built-ins go in while the static is being initialized, before a caller can register anything, so
// their names are already taken. They are stored through the pointer because calling this function
// again from its own initializer would not work.
ObjRegistry& TheRegistry() {
  static ObjRegistry* registry = [] {
    auto* made = new ObjRegistry();  // never destroyed: encoders may run at exit
    StoreBuiltin<std::string>(*made, "string");
    StoreBuiltin<bool>(*made, "bool");
    StoreBuiltin<int>(*made, "int");
    StoreBuiltin<int64_t>(*made, "int64");
    StoreBuiltin<uint64_t>(*made, "uint64");
    StoreBuiltin<double>(*made, "float64");
    StoreBuiltin<std::vector<std::string>>(*made, "[]string");
    StoreBuiltin<std::map<std::string, std::string>>(*made, "map[string]string");
    return made;
  }();
  return *registry;
}

}  // namespace

Result<void> RegisterObjType(ObjType type) { return Store(TheRegistry(), std::move(type)); }

// The returned pointer outlives the lock: entries are not removed or changed once stored.
const ObjType* FindObjType(std::string_view name) {
  ObjRegistry& registry = TheRegistry();
  std::shared_lock lock(registry.mu);
  auto found = registry.by_name.find(name);
  return found == registry.by_name.end() ? nullptr : found->second;
}

const ObjType* FindObjType(const std::type_info& type) {
  ObjRegistry& registry = TheRegistry();
  std::shared_lock lock(registry.mu);
  auto found = registry.by_type.find(std::type_index(type));
  return found == registry.by_type.end() ? nullptr : found->second;
}

namespace objstream_internal {

// Peels one list or map layer off both kinds at a time and compares what is left. "[]int" and
// "[]uint" come down to "int" and "uint" and match; "[]int" and "int" differ in their prefix and
// fail at once.
bool KindsCompatible(std::string_view have, std::string_view want) {
  auto numeric = [](std::string_view kind) { return kind == "int" || kind == "uint"; };
  for (std::string_view prefix : {std::string_view("[]"), std::string_view("map[string]")}) {
    bool have_prefix = have.substr(0, prefix.size()) == prefix;
    bool want_prefix = want.substr(0, prefix.size()) == prefix;
    if (have_prefix != want_prefix) return false;
    if (have_prefix) return KindsCompatible(have.substr(prefix.size()), want.substr(prefix.size()));
  }
  if (have == want) return true;
  if (numeric(have) && numeric(want)) return true;
  return !have.empty() && !want.empty() && have.front() == '{' && want.front() == '{';
}

}  // namespace objstream_internal

// ---- encoder ----

uint32_t ObjEncoder::TypeIdSlow(std::string_view name,
                                std::vector<std::pair<std::string, std::string>> (*describe)()) {
  // Reached when the short list of recent ids has no match. A new type's description is appended
  // to defs_, which must be set by then.
  auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  uint32_t id = static_cast<uint32_t>(order_.size() + 1);
  ids_.emplace(std::string(name), id);
  order_.emplace_back(name);
  auto fields = describe();
  MsgWriter item(*defs_);
  item.ArrayHeader(4);
  item.Uint(0);
  item.Uint(id);
  item.Str(name);
  // Names and kinds lie flat in one array, so three fields give a count of 6.
  item.ArrayHeader(static_cast<uint32_t>(fields.size() * 2));
  for (const auto& [field, kind] : fields) {
    item.Str(field);
    item.Str(kind);
  }
  return id;
}

void ObjEncoder::ForgetTypesAfter(size_t count) {
  // The recent ids may include forgotten ones, and a stale hit would write an id whose description
  // never went out.
  if (order_.size() > count) recent_ids_ = {};
  // Removal from the back keeps the ids dense: with four types and a count of 2, ids 4 and 3 go,
  // and the next new type gets 3.
  while (order_.size() > count) {
    ids_.erase(order_.back());
    order_.pop_back();
  }
}

// ---- decoder ----

Error ObjDecoder::OverBudget() const {
  return ObjStreamError(ErrObjStreamBudget,
                        Sprintf("value decodes to more than %d bytes", max_decoded_bytes_));
}

// Takes in descriptions until a value comes up, and returns with the reader just past the item's
// kind, at the value itself.
Result<void> ObjDecoder::NextValue() {
  while (true) {
    TRY(reader_.BeginItem());
    if (TRY(ReadItemKind(reader_))) return Ok();
    TRY(ReadDescription());
  }
}

Result<bool> ObjDecoder::ReadItemKind(MsgReader& reader) {
  uint32_t count = TRY(reader.ReadArrayHeader());
  if (count == 0) return ObjStreamError("empty item");
  uint64_t kind = TRY(reader.ReadUint());
  if (kind == 1 && count == 2) return true;
  if (kind == 0 && count == 4) return false;
  return ObjStreamError(Sprintf("unknown item kind %d of %d elements", kind, count));
}

// Returns false when more bytes are needed and keeps walk_, so the next call goes on from there.
// On true, the value is whole but still unread, and walk_ holds its length.
Result<bool> ObjDecoder::WalkToValue() {
  const size_t max_item_bytes = reader_.MaxItemBytes();
  while (true) {
    if (walk_ == nullptr) {
      // The item's count and kind, from a reader of their own: nothing is
      // consumed before the item is whole. They take a few bytes, read
      // again only while they are not all here.
      MsgReader head(reader_.Unread(), max_item_bytes);
      Result<bool> value = [&]() -> Result<bool> {
        TRY(head.BeginItem());
        return ReadItemKind(head);
      }();
      if (!value.ok()) {
        // Running out of bytes here only means the head has not fully arrived; other errors are
        // final.
        if (Is(value.error(), ErrObjStreamTruncated) || Is(value.error(), ErrObjStreamEnd)) {
          return false;
        }
        return value.error();
      }
      size_t head_bytes = max_item_bytes - head.BudgetLeft();
      // A value, or a description's id, name and fields.
      walk_ = std::make_unique<ItemWalk>(
          ItemWalk{MsgSkip(max_item_bytes, head_bytes, 0, *value ? 1 : 3), head_bytes, *value});
    }
    // Skips what earlier calls covered: with a head of 2 bytes and 10 walked, it resumes at byte
    // 12.
    std::string_view rest = reader_.Unread().substr(walk_->head_bytes + walk_->walk.Walked());
    const auto* at = reinterpret_cast<const uint8_t*>(rest.data());
    MsgCursor in{at, at + rest.size()};
    Result<bool> whole = walk_->walk.Walk(in);
    walked_bytes_ += static_cast<size_t>(in.at - at);
    if (!TRY(std::move(whole))) return false;
    if (walk_->value) return true;
    // A description, whole: read as NextValue reads it.
    walk_.reset();
    TRY(reader_.BeginItem());
    TRY(ReadItemKind(reader_));
    TRY(ReadDescription());
  }
}

Result<bool> ObjDecoder::TrySkipValue() {
  if (!TRY(WalkToValue())) return false;
  size_t bytes = walk_->head_bytes + walk_->walk.Walked();
  walk_.reset();
  TRY(reader_.BeginItem());
  reader_.Drop(bytes);
  return true;
}

Result<void> ObjDecoder::ReadDescription() {
  uint64_t id = TRY(reader_.ReadUint());
  // After two descriptions only id 3 is accepted, which lets later lookups index by id.
  if (id != descriptions_.size() + 1) {
    return ObjStreamError(Sprintf("type id %d out of order", id));
  }
  if (descriptions_.size() >= kObjMaxTypes) {
    return ObjStreamError(Sprintf("more than %d types", kObjMaxTypes));
  }
  Description description;
  description.name = TRY(reader_.ReadStr());
  if (description.name.size() > kObjMaxNameBytes) return ObjStreamError("type name too long");
  size_t bytes = sizeof(Description) + description.name.size();
  uint32_t count = TRY(reader_.ReadArrayHeader());
  if (count % 2 != 0) return ObjStreamError("odd field list");
  if (count / 2 > kObjMaxFields) {
    return ObjStreamError(Sprintf("more than %d fields", kObjMaxFields));
  }
  for (uint32_t i = 0; i < count / 2; ++i) {
    std::string name = TRY(reader_.ReadStr());
    std::string kind = TRY(reader_.ReadStr());
    if (name.size() > kObjMaxNameBytes || kind.size() > kObjMaxNameBytes) {
      return ObjStreamError("field name or kind too long");
    }
    bytes += sizeof(description.fields[0]) + name.size() + kind.size();
    if (bytes > kObjMaxDescriptionBytes - description_bytes_) {
      return ObjStreamError(ErrObjStreamBudget,
                            Sprintf("descriptions larger than %d bytes", kObjMaxDescriptionBytes));
    }
    description.fields.emplace_back(std::move(name), std::move(kind));
  }
  description_bytes_ += bytes;
  // Added only once every field has passed, so a failed description leaves no partial entry.
  descriptions_.push_back(std::move(description));
  return Ok();
}

const ObjDecoder::FieldMap* ObjDecoder::BuildFieldMap(
    uint64_t type_id, const std::type_info& type,
    const std::vector<std::pair<std::string, std::string>>& local,
    const std::vector<objstream_internal::FlatField>& flat) {
  using objstream_internal::FieldForm;
  // Entry n - 1 of the map serves key n of a record value. If the description lists y, x, z and
  // the local record has x, y, the positions are 1, 0, -1.
  FieldMap map;
  map.description = &descriptions_[type_id - 1];
  for (const auto& [name, kind] : map.description->fields) {
    int position = -1;
    for (size_t i = 0; i < local.size(); ++i) {
      if (local[i].first != name) continue;
      // The first field of that name decides: -2 marks a kind that does not fit, as against -1 for
      // an unknown name.
      position =
          objstream_internal::KindsCompatible(kind, local[i].second) ? static_cast<int>(i) : -2;
      break;
    }
    map.local.push_back(position);
    objstream_internal::FlatField field;
    if (position == -1) {
      field.form = FieldForm::kSkip;
    } else if (position == -2) {
      field.form = FieldForm::kMismatch;
    } else if (static_cast<size_t>(position) >= flat.size()) {
      field.form = FieldForm::kAbsent;
    } else {
      field = flat[static_cast<size_t>(position)];
    }
    map.fields.push_back(field);
  }
  // The key holds both types, since one described type may be read into different local records.
  auto [it, inserted] =
      field_maps_.emplace(std::make_pair(type_id, std::type_index(type)), std::move(map));
  return &it->second;
}

}  // namespace base
