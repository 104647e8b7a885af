/*
 * Holds the page setters that do more than store their argument: URLs pass through the resolver,
 * keywords are joined into one text, and a Twitter card is flattened into name and content pairs.
 * Resolving happens at the set call, so a resolver installed later leaves stored values as they
 * are.
 */
#include "weft/pkg/app/page.h"

namespace weft::app {

namespace {

std::string WithAtSign(const std::string& text) {
  return text.starts_with('@') ? text : "@" + text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TwitterCardToMap(const TwitterCard& card) {
  std::vector<std::pair<std::string, std::string>> entries;
  auto add = [&entries](std::string key, const std::string& value) {
    if (!value.empty()) entries.emplace_back(std::move(key), value);
  };
  add("twitter:card", card.Card);
  // The emptiness check comes first because WithAtSign turns an empty text into "@", which add
  // would then keep.
  if (!card.Site.empty()) add("twitter:site", WithAtSign(card.Site));
  if (!card.Creator.empty()) add("twitter:creator", WithAtSign(card.Creator));
  add("twitter:title", card.Title);
  add("twitter:description", card.Description);
  add("twitter:image", card.Image);
  add("twitter:image:alt", card.ImageAlt);
  return entries;
}

void RequestPage::SetCanonicalLinkText(std::string text) {
  if (text.empty()) return;
  canonical_link_ = Resolve(text);
}

// An empty url leaves the earlier image in place, so this setter cannot clear one.
void RequestPage::SetImage(std::string_view url) {
  if (url.empty()) return;
  image_ = Resolve(url);
}

void RequestPage::SetKeywords(const std::vector<std::string>& keywords) {
  std::string joined;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += keywords[i];
  }
  keywords_ = std::move(joined);
}

void RequestPage::SetPreloads(std::vector<Preload> preloads) {
  for (Preload& preload : preloads) preload.Href = Resolve(preload.Href);
  preloads_ = std::move(preloads);
}

void RequestPage::SetTwitterCard(const TwitterCard& card) {
  TwitterCard resolved = card;
  resolved.Image = Resolve(card.Image);  // also the empty text, which then drops out
  twitter_card_map_ = TwitterCardToMap(resolved);
}

}  // namespace weft::app
