#pragma once
// Test helpers that read a rendered element tree as a browser user would:
// elements by tag, class and text, their attributes and text, and their
// click or change handlers called with a DOM event's data.
//
//   bot::web::testing::Node page(component.Render());
//   Node link = page.Find("a", "Web");
//   EXPECT_EQ(link.Attr("href"), "http://127.0.0.1:12858/");
//   page.Find("span", "Databases").Fire("click");
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "weft/pkg/app/component.h"
#include "weft/pkg/app/context.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace bot::web::testing {

class Node {
 public:
  Node() = default;
  // A component (a page's keyed part, say) reads as what it shows: its
  // mounted root, or else what it renders now.
  explicit Node(weft::app::UIPtr ui) : ui_(Shown(std::move(ui))) {}

  bool Valid() const { return ui_ != nullptr; }
  const weft::app::HtmlElement* Element() const {
    return ui_ && ui_->Kind() == weft::app::NodeKind::kElement
               ? static_cast<const weft::app::HtmlElement*>(ui_.get())
               : nullptr;
  }
  std::string Tag() const { return Element() ? Element()->Tag() : ""; }
  // The attribute's text; "" when absent.
  std::string Attr(std::string_view name) const {
    const weft::app::HtmlElement* element = Element();
    if (!element || !element->Attrs()) return "";
    const std::string* value = element->Attrs()->Find(name);
    return value ? *value : "";
  }
  bool HasAttr(std::string_view name) const {
    const weft::app::HtmlElement* element = Element();
    return element && element->Attrs() && element->Attrs()->Find(name) != nullptr;
  }
  std::string Class() const { return Attr("class"); }
  // The texts of every text node below, joined (raw markup left out).
  std::string Text() const {
    std::string out;
    AppendText(ui_, out, false);
    return out;
  }
  // The same with raw markup as it is.
  std::string TextAndMarkup() const {
    std::string out;
    AppendText(ui_, out, true);
    return out;
  }
  std::vector<Node> Children() const {
    std::vector<Node> out;
    if (const weft::app::HtmlElement* element = Element()) {
      for (const weft::app::UIPtr& child : element->Children()) out.emplace_back(child);
    }
    return out;
  }
  // Every element below (itself included) with the tag ("" any) whose
  // text contains `text` ("" any), in document order.
  std::vector<Node> FindAll(std::string_view tag, std::string_view text = "") const {
    std::vector<Node> out;
    Collect(ui_, tag, text, out);
    return out;
  }
  // The first such element whose text is exactly `text`; invalid (and the
  // test failed) when none is.
  Node Find(std::string_view tag, std::string_view text) const {
    for (const Node& node : FindAll(tag, text)) {
      if (node.Text() == text) return node;
    }
    ADD_FAILURE() << "no <" << tag << "> with text '" << text << "'";
    return Node();
  }
  // The elements whose class list holds every class of `classes`.
  std::vector<Node> ByClass(std::string_view classes) const {
    std::vector<Node> out;
    for (const Node& node : FindAll("")) {
      if (HasClasses(node.Class(), classes)) out.push_back(node);
    }
    return out;
  }
  bool Handles(std::string_view event) const {
    const weft::app::HtmlElement* element = Element();
    return element && element->Events() && element->Events()->Entries().count(event) != 0;
  }
  // Calls the element's handler of `event` with `data` as the DOM event's
  // fields; false when it has none.
  bool Fire(std::string_view event, std::map<std::string, std::string> data = {}) const {
    const weft::app::HtmlElement* element = Element();
    if (!element || !element->Events()) return false;
    auto found = element->Events()->Entries().find(event);
    if (found == element->Events()->Entries().end()) return false;
    weft::app::Context ctx;
    weft::app::Event dom_event;
    dom_event.data = std::move(data);
    found->second.handler(ctx, dom_event);
    return true;
  }

  static bool HasClasses(std::string_view have, std::string_view want) {
    std::string padded = " " + std::string(have) + " ";
    size_t start = 0;
    while (start < want.size()) {
      size_t end = want.find(' ', start);
      if (end == std::string_view::npos) end = want.size();
      std::string word(want.substr(start, end - start));
      if (!word.empty() && padded.find(" " + word + " ") == std::string::npos) return false;
      start = end + 1;
    }
    return true;
  }

 private:
  static weft::app::UIPtr Shown(weft::app::UIPtr ui) {
    while (ui && ui->Kind() == weft::app::NodeKind::kComponent) {
      auto& component = static_cast<weft::app::Composer&>(*ui);
      ui = component.Root() ? component.Root() : component.Render();
    }
    return ui;
  }
  static void AppendText(weft::app::UIPtr ui, std::string& out, bool markup) {
    ui = Shown(std::move(ui));
    if (!ui) return;
    switch (ui->Kind()) {
      case weft::app::NodeKind::kText:
        out += static_cast<const weft::app::TextNode*>(ui.get())->Text();
        break;
      case weft::app::NodeKind::kRaw:
        if (markup) out += static_cast<const weft::app::RawNode*>(ui.get())->Html();
        break;
      case weft::app::NodeKind::kElement:
        for (const weft::app::UIPtr& child :
             static_cast<const weft::app::HtmlElement*>(ui.get())->Children()) {
          AppendText(child, out, markup);
        }
        break;
      default:
        break;
    }
  }
  static void Collect(weft::app::UIPtr ui, std::string_view tag, std::string_view text,
                      std::vector<Node>& out) {
    ui = Shown(std::move(ui));
    if (!ui || ui->Kind() != weft::app::NodeKind::kElement) return;
    Node node(ui);
    if ((tag.empty() || node.Tag() == tag) &&
        (text.empty() || node.Text().find(text) != std::string::npos)) {
      out.push_back(node);
    }
    for (const weft::app::UIPtr& child :
         static_cast<const weft::app::HtmlElement*>(ui.get())->Children()) {
      Collect(child, tag, text, out);
    }
  }

  weft::app::UIPtr ui_;
};

}  // namespace bot::web::testing
