#include "bot/pagloom/inputs.h"

#include <boost/url/scheme.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/http/message.h"
#include "base/http/url.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "quoma/wire.h"

namespace bot::pagloom {

base::Result<std::string> GalleryBrowserUrl(std::string_view text) {
  std::string url(base::TrimSpace(text));
  if (url.empty()) return base::Errorf("%s", kUrlRequired);
  if (url.find("://") == std::string::npos) url = "https://" + url;
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  if (!parsed || parsed->host().empty()) return base::Errorf("%s", kUrlInvalid);
  // Scheme names compare without regard to case.
  boost::urls::scheme scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return base::Errorf("%s", kUrlNotHttp);
  }
  return std::string(parsed->buffer());
}

std::string TypedHost(std::string_view text) {
  std::string url(text);
  if (url.find("://") == std::string::npos) url = "https://" + url;
  boost::system::result<boost::urls::url> parsed = base::http::ParseUri(url);
  if (!parsed || !parsed->has_authority()) return "";
  return std::string(parsed->encoded_host_and_port());
}

std::optional<int64_t> ParseRowId(std::string_view text) {
  int64_t id = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, id, 10);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

std::string IndexIdSegment(std::string_view path) {
  if (path.starts_with(kRssPagePrefix)) path.remove_prefix(kRssPagePrefix.size());
  return std::string(path.substr(0, path.find('/')));
}

std::optional<std::string> ParseThemeEvent(const quoma::DomEvent* event) {
  if (!event || event->Type != "theme") return std::nullopt;
  if (event->Data.empty() || event->Data.size() > kMaxThemeEventBytes) return std::nullopt;
  nlohmann::json data = nlohmann::json::parse(event->Data, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return std::nullopt;
  // Member names without regard to case; the first match counts.
  for (const auto& [key, value] : data.items()) {
    if (!base::EqualFoldAscii(key, "theme")) continue;
    if (!value.is_string()) return std::nullopt;
    const std::string& theme = value.get_ref<const std::string&>();
    if (theme == "dark" || theme == "light") return theme;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace bot::pagloom
