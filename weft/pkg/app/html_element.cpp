/*
 * Merges attribute text into an element's map, shapes it for the HTML or the browser, and builds
 * the records behind event handlers. Setters reach SetText, which checks the name, combines the
 * new text with what is stored and writes the result back; the URL and browser helpers take a name
 * and text without touching that map. Handler registration runs from HtmlElement through
 * EventHandlers to MakeEventHandler, and a later registration under the same event name replaces
 * the earlier one.
 */
#include "weft/pkg/app/html_element.h"

#include <array>

namespace weft::app {

namespace {

// Attributes whose empty value is stored rather than ignored.
bool StoresEmpty(std::string_view name) {
  // An empty text for these names overwrites an earlier one, so a "value" of "abc" can be cleared
  // again.
  return name == "src" || name == "cite" || name == "data" || name == "href" || name == "value" ||
         name == "download";
}

}  // namespace

bool ValidAttributeName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Unsigned, because where char is signed a byte of 0x80 or above would be negative and fail
    // the control test below, refusing every non-ASCII name.
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte <= 0x20 || byte == 0x7f) return false;  // controls and space
    switch (byte) {
      case '"':
      case '\'':
      case '<':
      case '>':
      case '/':
      case '=':
        return false;
      default:
        break;
    }
    // C1 controls: U+0080 to U+009F, two bytes in UTF-8.
    if (byte == 0xc2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// Works on a local result and touches the map last, so a refused name changes nothing. Setting
// "style" to "a:1" and then "b:2" gives ";a:1", cut to "a:1", then "a:1;b:2".
void Attributes::SetText(std::string_view name, std::string text) {
  if (!ValidAttributeName(name)) {
    throw errors::Panic(errors::New("invalid attribute name").WithTag("name", std::string(name)));
  }
  // The text itself when trimming leaves it whole: most values need no
  // copy.
  auto trimmed = [](std::string& value) {
    // The view points into value, so equal sizes mean nothing was cut and the string can be moved
    // out.
    std::string_view kept = TrimSpace(value);
    return kept.size() == value.size() ? std::move(value) : std::string(kept);
  };
  std::string merged;
  if (name == "class") {
    const std::string* old = Find(name);
    if (old == nullptr) {
      merged = trimmed(text);
    } else {
      // The outer trim drops the joining space when the new text is blank: "a" plus "" stays "a".
      merged = std::string(TrimSpace(*old + " " + std::string(TrimSpace(text))));
    }
  } else if (name == "style" || name == "allow") {
    const std::string* old = Find(name);
    merged = (old ? *old : std::string()) + ";" + std::string(TrimSpace(text));
    merged.erase(0, merged.find_first_not_of(';') == std::string::npos
                        ? merged.size()
                        : merged.find_first_not_of(';'));
  } else if (name == "srcset") {
    const std::string* old = Find(name);
    merged = (old ? *old : std::string()) + ", " + std::string(TrimSpace(text));
    // With no earlier entry the text begins with the joining ", ", which is stripped here.
    size_t first = merged.find_first_not_of(", ");
    merged.erase(0, first == std::string::npos ? merged.size() : first);
  } else if (name == "value") {
    merged = std::move(text);
  } else {
    merged = trimmed(text);
  }
  // For other names an empty result leaves an earlier entry in place; it does not remove it.
  if (merged.empty() && !StoresEmpty(name)) return;
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    entries_.emplace(std::string(name), std::move(merged));
  } else {
    it->second = std::move(merged);
  }
}

// The pointer refers into the map and stays good until that entry is erased; overwriting the entry
// changes the text it shows.
const std::string* Attributes::Find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string ResolveAttributeURLValue(std::string_view name, const std::string& value,
                                     const UrlResolver& resolver) {
  if (!resolver) return value;
  if (name == "src" || name == "cite" || name == "data" || name == "href") {
    return resolver(value);
  }
  if (name != "srcset") return value;
  std::string result;
  size_t start = 0;
  while (true) {
    // Splits on the same ", " that SetText joins with. In "a.png 1x, b.png 2x" the separator is at
    // 8, so the next part starts at 10; the resolver receives each part with its size descriptor.
    size_t separator = value.find(", ", start);
    std::string_view part = std::string_view(value).substr(
        start, separator == std::string::npos ? std::string::npos : separator - start);
    if (start > 0) result += ", ";
    result += resolver(part);
    if (separator == std::string::npos) break;
    start = separator + 2;
  }
  return result;
}

namespace {
constexpr std::array<std::string_view, 17> kBooleanAttributes = {
    "async",    "autofocus", "autoplay", "checked",  "default",  "defer",
    "disabled", "hidden",    "ismap",    "loop",     "multiple", "muted",
    "open",     "readonly",  "required", "reversed", "selected"};
}  // namespace

bool IsBooleanAttribute(std::string_view name) {
  for (std::string_view flag : kBooleanAttributes) {
    if (name == flag) return true;
  }
  return false;
}

// Boolean attributes are set as properties, since setAttribute with "false" would still turn them
// on.
void SetJSAttribute(const Value& element, std::string_view name, std::string_view value) {
  for (std::string_view flag : kBooleanAttributes) {
    if (name != flag) continue;
    bool on = value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
              value == "True";
    // JavaScript property names are case-sensitive, so these two differ from their attribute
    // names.
    std::string_view property = name == "ismap" ? "isMap" : name == "readonly" ? "readOnly" : name;
    element.Set(property, on);
    return;
  }
  if (name == "value") {
    // The property changes what a form control shows now; the attribute gives just its default.
    element.Set("value", value);
  } else if (name == "contenteditable") {
    element.Set("contentEditable", value);
  } else {
    element.Call("setAttribute", name, value);
  }
}

bool EventHandlerRecord::Equal(const EventHandlerRecord& other) const {
  auto listened = [](const EventHandlerRecord& record) -> const std::string& {
    // A record without a listened name counts as listening to its registered event.
    return record.dom_event.empty() ? record.event : record.dom_event;
  };
  return event == other.event && listened(*this) == listened(other) && scope == other.scope &&
         passive == other.passive && capture == other.capture && handler.SameCode(other.handler);
}

EventHandlerRecord MakeEventHandler(std::string_view event, EventHandler handler,
                                    const std::vector<EventOption>& options) {
  EventHandlerRecord record;
  record.event = std::string(event);
  record.dom_event = record.event;
  // The registered name stays "clickcapture", so it has its own map key and can sit beside a
  // "click" handler.
  if (event == "clickcapture") {
    record.dom_event = "click";
    record.capture = true;
  }
  for (const EventOption& option : options) {
    if (option.name == "scope") {
      record.scope = option.value;
    } else if (option.name == "capture") {
      record.capture = true;
    } else if (option.name == "passive") {
      record.passive = true;
    }
  }
  record.handler = std::move(handler);
  return record;
}

void EventHandlers::Set(std::string_view event, EventHandler handler,
                        const std::vector<EventOption>& options) {
  // Tested before the handler is moved into the record.
  if (!handler) return;
  EventHandlerRecord record = MakeEventHandler(event, std::move(handler), options);
  auto it = entries_.find(event);
  if (it == entries_.end()) {
    entries_.emplace(std::string(event), std::move(record));
  } else {
    it->second = std::move(record);
  }
}

void HtmlElement::SetEventHandler(std::string_view event, EventHandler handler,
                                  const std::vector<EventOption>& options) {
  // Created even when the handler turns out to be missing, so Events() can be non-null with no
  // entries.
  if (!event_handlers_) event_handlers_ = std::make_unique<EventHandlers>();
  event_handlers_->Set(event, std::move(handler), options);
}

}  // namespace weft::app
