#pragma once
// `Page`: the metadata of the page an engine shows (title, language,
// description, preloads, social cards, ...) as user code reaches it through
// `Context::Page()`, and `RequestPage`, the record behind it.
//
//   ctx.Page()->SetTitle("Order %d", id);
//   ctx.Page()->SetImage("/web/cover.png");  // stored resolved
//
// The record lives on the engine's task: it has no lock.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "weft/pkg/app/url.h"

namespace weft::app {

struct Preload {
  std::string Type;
  std::string As;
  std::string Href;
  std::string FetchPriority;
  bool operator==(const Preload&) const = default;
};

struct TwitterCard {
  std::string Card;
  std::string Site;
  std::string Creator;
  std::string Title;
  std::string Description;
  std::string Image;
  std::string ImageAlt;
};

// The card's meta entries, in the order pages write them; empty fields are
// left out, and "@" is put in front of a site or creator that lacks it.
std::vector<std::pair<std::string, std::string>> TwitterCardToMap(const TwitterCard& card);

class Page {
 public:
  virtual ~Page() = default;
  virtual std::string Author() const = 0;
  virtual std::string Description() const = 0;
  virtual std::string Image() const = 0;
  virtual std::string Keywords() const = 0;
  virtual std::string Lang() const = 0;
  virtual std::vector<Preload> Preloads() const = 0;
  virtual void ReplaceURL(const Url& url) = 0;
  virtual void SetAuthorText(std::string text) = 0;
  virtual void SetCanonicalLinkText(std::string text) = 0;
  virtual void SetDescriptionText(std::string text) = 0;
  virtual void SetImage(std::string_view url) = 0;
  virtual void SetKeywords(const std::vector<std::string>& keywords) = 0;
  virtual void SetLang(std::string lang) = 0;
  virtual void SetLoadingLabelText(std::string text) = 0;
  virtual void SetPreloads(std::vector<Preload> preloads) = 0;
  virtual void SetTitleText(std::string text) = 0;
  virtual void SetTwitterCard(const TwitterCard& card) = 0;
  // Width and height; never set in the server build, so both are 0.
  virtual std::pair<int64_t, int64_t> Size() const = 0;
  virtual std::string Title() const = 0;
  virtual Url URL() const = 0;

  // The format setters: the text is formatted only when arguments follow.
  template <typename... Args>
  void SetTitle(std::string_view format, const Args&... args) {
    SetTitleText(FormatIfArgs(format, args...));
  }
  template <typename... Args>
  void SetDescription(std::string_view format, const Args&... args) {
    SetDescriptionText(FormatIfArgs(format, args...));
  }
  template <typename... Args>
  void SetAuthor(std::string_view format, const Args&... args) {
    SetAuthorText(FormatIfArgs(format, args...));
  }
  template <typename... Args>
  void SetLoadingLabel(std::string_view format, const Args&... args) {
    SetLoadingLabelText(FormatIfArgs(format, args...));
  }
  // An empty result is ignored; else the resolved URL is stored.
  template <typename... Args>
  void SetCanonicalLink(std::string_view format, const Args&... args) {
    SetCanonicalLinkText(FormatIfArgs(format, args...));
  }

 private:
  template <typename... Args>
  static std::string FormatIfArgs(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return std::string(format);
    } else {
      return base::Sprintf(format, args...);
    }
  }
};

class RequestPage final : public Page {
 public:
  RequestPage(Url url, std::function<std::string(std::string_view)> resolve_url)
      : url_(std::move(url)), resolve_url_(std::move(resolve_url)) {}

  std::string Author() const override { return author_; }
  std::string Description() const override { return description_; }
  std::string Image() const override { return image_; }
  std::string Keywords() const override { return keywords_; }
  std::string Lang() const override { return lang_; }
  std::vector<Preload> Preloads() const override { return preloads_; }
  void ReplaceURL(const Url& url) override { url_ = url; }
  void SetAuthorText(std::string text) override { author_ = std::move(text); }
  void SetCanonicalLinkText(std::string text) override;
  void SetDescriptionText(std::string text) override { description_ = std::move(text); }
  void SetImage(std::string_view url) override;
  void SetKeywords(const std::vector<std::string>& keywords) override;
  void SetLang(std::string lang) override { lang_ = std::move(lang); }
  void SetLoadingLabelText(std::string text) override { loading_label_ = std::move(text); }
  void SetPreloads(std::vector<Preload> preloads) override;
  void SetTitleText(std::string text) override { title_ = std::move(text); }
  void SetTwitterCard(const TwitterCard& card) override;
  std::pair<int64_t, int64_t> Size() const override { return {width_, height_}; }
  std::string Title() const override { return title_; }
  Url URL() const override { return url_; }

  const std::string& LoadingLabel() const { return loading_label_; }
  const std::string& CanonicalLink() const { return canonical_link_; }
  const std::vector<std::pair<std::string, std::string>>& TwitterCardMap() const {
    return twitter_card_map_;
  }
  void SetResolver(std::function<std::string(std::string_view)> resolve_url) {
    resolve_url_ = std::move(resolve_url);
  }

 private:
  std::string Resolve(std::string_view url) const {
    return resolve_url_ ? resolve_url_(url) : std::string(url);
  }

  Url url_;
  std::function<std::string(std::string_view)> resolve_url_;
  std::string title_;
  std::string lang_;
  std::string description_;
  std::string author_;
  std::string keywords_;
  std::vector<Preload> preloads_;
  std::string loading_label_;
  std::string image_;
  std::string canonical_link_;
  int64_t width_ = 0;
  int64_t height_ = 0;
  std::vector<std::pair<std::string, std::string>> twitter_card_map_;
};

}  // namespace weft::app
