// Writes the DOM diff stream of seeded random re-renders as JSON lines, for
// the jsdom check in tests/js/diff_check.js:
//   {"seed":S,"initial":HTML}                       once per seed
//   {"seed":S,"batch":N,"ops":[...],"html":HTML}    once per re-render
// "ops" are the operations that one Update and ConsumeAll emitted; "html" is
// a fresh encoding of the page after them. Each re-render mutates a random
// model of the page: children inserted, removed and replaced, texts, raw
// markup, attributes and handlers changed, element kinds swapped, and
// nested components (some with an identity that forces a remount) given new
// fields.
//
//   weft_diff_stream [first_seed [seed_count [renders_per_seed]]]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "weft/pkg/app/engine.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {
namespace {

constexpr int kMaxDepth = 4;
constexpr size_t kMaxChildren = 6;

// Values chosen to exercise escaping; "true" is left out on purpose: the
// encoder writes it as a bare attribute, which a browser reads back as "".
const std::vector<std::string> kAttrNames = {"class", "title", "data-k", "id", "lang"};
const std::vector<std::string> kAttrValues = {"a",    "b c",   "x&y", "<q>",      "\"quoted\"",
                                              "it's", "false", "",    " padded ", "&amp;"};
const std::vector<std::string> kTexts = {"hello", "", " ", "a & b", "<tag>", "it's \"so\"",
                                         "two  spaces", "\n", "x",
                                         // U+00A0 and U+3000 are blank, U+FEFF is not
                                         "\xC2\xA0", "\xE3\x80\x80", "\xEF\xBB\xBF"};
const std::vector<std::string> kRaw = {"<i>raw</i>", "<div class=\"r\">r<span>s</span></div>",
                                       "<em>&amp; more</em>", "not markup", "<b> </b>"};
const std::vector<std::string> kEvents = {"click", "input"};

void HandlerA(Context&, Event&) {}
void HandlerB(Context&, Event&) {}

struct ModelNode {
  enum Kind { kElement, kText, kRaw, kChild, kEnforcedChild } kind = kElement;
  int tag = 0;  // Div, Section, Span, B, Img
  std::map<std::string, std::string> attrs;
  std::map<std::string, int> handlers;  // event to HandlerA (0) or HandlerB (1)
  std::vector<ModelNode> children;
  std::string text;
  int raw = 0;
  int seed = 0;
  int version = 0;
};

using Rng = std::mt19937;
int Pick(Rng& rng, size_t n) { return static_cast<int>(rng() % n); }

ModelNode RandomNode(Rng& rng, int depth);

ModelNode RandomElement(Rng& rng, int depth) {
  ModelNode node;
  node.kind = ModelNode::kElement;
  node.tag = Pick(rng, 5);
  for (int i = Pick(rng, 3); i > 0; --i) {
    node.attrs[kAttrNames[Pick(rng, kAttrNames.size())]] =
        kAttrValues[Pick(rng, kAttrValues.size())];
  }
  if (Pick(rng, 3) == 0) node.handlers[kEvents[Pick(rng, kEvents.size())]] = Pick(rng, 2);
  if (depth < kMaxDepth) {
    for (int i = Pick(rng, 4); i > 0; --i) node.children.push_back(RandomNode(rng, depth + 1));
  }
  return node;
}

ModelNode RandomNode(Rng& rng, int depth) {
  int roll = Pick(rng, 10);
  ModelNode node;
  if (roll < 4 && depth < kMaxDepth) return RandomElement(rng, depth);
  if (roll < 7) {
    node.kind = ModelNode::kText;
    node.text = kTexts[Pick(rng, kTexts.size())];
  } else if (roll < 8) {
    node.kind = ModelNode::kRaw;
    node.raw = Pick(rng, kRaw.size());
  } else if (depth < kMaxDepth) {
    node.kind = Pick(rng, 2) == 0 ? ModelNode::kChild : ModelNode::kEnforcedChild;
    node.seed = static_cast<int>(rng() % 1000);
  } else {
    node.kind = ModelNode::kText;
    node.text = "leaf";
  }
  return node;
}

UIPtr Build(const ModelNode& node, int depth);

template <typename Builder>
UIPtr FillElement(Builder builder, const ModelNode& node, int depth) {
  for (const auto& [name, value] : node.attrs) builder.Attr(name, value);
  for (const auto& [event, variant] : node.handlers) {
    builder.On(event, variant == 0 ? EventHandler(&HandlerA) : EventHandler(&HandlerB));
  }
  std::vector<UIPtr> children;
  for (const ModelNode& child : node.children) children.push_back(Build(child, depth + 1));
  builder.Node()->SetChildren(FilterUIElems(std::move(children)));
  return builder;
}

// A nested component: renders a random subtree of its own from its fields.
struct Nested : Component<Nested> {
  int seed = 0;
  int version = 0;
  int depth = 0;
  LARIMO_RECORD(Nested, "difftest.Nested", LARIMO_FIELD(seed), LARIMO_FIELD(version),
                LARIMO_FIELD(depth))
  UIPtr Render() override {
    Rng rng(static_cast<unsigned>(seed * 7919 + version));
    // Mostly an element, sometimes a bare text or raw root.
    ModelNode root = Pick(rng, 5) == 0 ? RandomNode(rng, depth) : RandomElement(rng, depth);
    return Build(root, depth);
  }
};

// The same, with an identity that forces a remount when its seed changes.
struct EnforcedNested : Component<EnforcedNested>, DismountEnforcer {
  int seed = 0;
  int version = 0;
  int depth = 0;
  LARIMO_RECORD(EnforcedNested, "difftest.EnforcedNested", LARIMO_FIELD(seed),
                LARIMO_FIELD(version), LARIMO_FIELD(depth))
  std::string CompoID() const override { return std::to_string(seed % 3); }
  UIPtr Render() override {
    Rng rng(static_cast<unsigned>(seed * 104729 + version));
    return Build(RandomElement(rng, depth), depth);
  }
};

UIPtr Build(const ModelNode& node, int depth) {
  switch (node.kind) {
    case ModelNode::kText:
      return Text(node.text);
    case ModelNode::kRaw:
      return Raw(kRaw[node.raw]);
    case ModelNode::kChild: {
      auto child = std::make_shared<Nested>();
      child->seed = node.seed;
      child->version = node.version;
      child->depth = depth + 1;
      return child;
    }
    case ModelNode::kEnforcedChild: {
      auto child = std::make_shared<EnforcedNested>();
      child->seed = node.seed;
      child->version = node.version;
      child->depth = depth + 1;
      return child;
    }
    case ModelNode::kElement:
      break;
  }
  switch (node.tag) {
    case 0:
      return FillElement(Div(), node, depth);
    case 1:
      return FillElement(Section(), node, depth);
    case 2:
      return FillElement(Span(), node, depth);
    case 3:
      return FillElement(B(), node, depth);
    default:
      return FillElement(Img(), node, depth);  // a void element; children are not written
  }
}

struct RandomPage : Compo, Mounter {
  ModelNode model;
  Context ctx;
  UIPtr Render() override { return Build(model, 0); }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

void CollectElements(ModelNode& node, std::vector<ModelNode*>& out) {
  if (node.kind != ModelNode::kElement) return;
  out.push_back(&node);
  for (ModelNode& child : node.children) CollectElements(child, out);
}

int DepthOf(const ModelNode& root, const ModelNode* target, int depth = 0) {
  if (&root == target) return depth;
  for (const ModelNode& child : root.children) {
    int found = DepthOf(child, target, depth + 1);
    if (found >= 0) return found;
  }
  return -1;
}

void Mutate(ModelNode& root, Rng& rng) {
  std::vector<ModelNode*> elements;
  CollectElements(root, elements);
  ModelNode& element = *elements[Pick(rng, elements.size())];
  int depth = DepthOf(root, &element);
  std::vector<ModelNode>& children = element.children;
  switch (Pick(rng, 10)) {
    case 0:
      if (children.size() < kMaxChildren) {
        children.insert(children.begin() + Pick(rng, children.size() + 1),
                        RandomNode(rng, depth + 1));
      }
      break;
    case 1:
      if (!children.empty()) children.erase(children.begin() + Pick(rng, children.size()));
      break;
    case 2:
      if (!children.empty()) children[Pick(rng, children.size())] = RandomNode(rng, depth + 1);
      break;
    case 3:
      for (ModelNode& child : children) {
        if (child.kind == ModelNode::kText) child.text = kTexts[Pick(rng, kTexts.size())];
        if (child.kind == ModelNode::kRaw) child.raw = Pick(rng, kRaw.size());
        if (child.kind == ModelNode::kChild || child.kind == ModelNode::kEnforcedChild) {
          if (Pick(rng, 2) == 0) {
            ++child.version;
          } else {
            child.seed = static_cast<int>(rng() % 1000);
          }
        }
      }
      break;
    case 4:
    case 5:
      element.attrs[kAttrNames[Pick(rng, kAttrNames.size())]] =
          kAttrValues[Pick(rng, kAttrValues.size())];
      break;
    case 6:
      if (!element.attrs.empty()) element.attrs.erase(element.attrs.begin());
      break;
    case 7:
      element.handlers[kEvents[Pick(rng, kEvents.size())]] = Pick(rng, 2);
      break;
    case 8:
      if (!element.handlers.empty()) element.handlers.erase(element.handlers.begin());
      break;
    default:
      element.tag = Pick(rng, 5);
      break;
  }
}

std::string Quote(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs one seed; false (with a message on stderr) when the engine failed.
bool RunSeed(int seed, int renders) {
  auto engine = std::dynamic_pointer_cast<DiffEngine>(NewTestEngine());
  int next_id = 0;
  engine->SetHandlerBridge([&next_id](HtmlElement&, std::string_view event, const EventHandler&) {
    return HandlerAttribute{"data-h-" + std::string(event), std::to_string(++next_id)};
  });
  Rng rng(static_cast<unsigned>(seed));
  auto page = std::make_shared<RandomPage>();
  page->model = RandomElement(rng, 0);
  page->model.tag = 0;  // the page's root is a div
  base::Result<void> loaded = engine->Load(page);
  if (!loaded.ok()) {
    std::cerr << "seed " << seed << ": load failed: " << loaded.error().Message() << "\n";
    return false;
  }
  engine->ConsumeNext();
  std::vector<std::string> ops;
  engine->SetDiffRoot(page);
  engine->SetDiffSink([&ops](const DiffOp& op) {
    ops.push_back(op.ToJson());
    return base::Error();
  });
  std::cout << "{\"seed\":" << seed << ",\"initial\":" << Quote(HTMLStringWithEvents(page))
            << "}\n";
  for (int batch = 0; batch < renders; ++batch) {
    for (int changes = 1 + Pick(rng, 3); changes > 0; --changes) Mutate(page->model, rng);
    ops.clear();
    page->ctx.Update();
    engine->ConsumeAll();
    if (base::Error err = engine->DiffError()) {
      std::cerr << "seed " << seed << " batch " << batch << ": " << err.Message() << "\n";
      return false;
    }
    std::cout << "{\"seed\":" << seed << ",\"batch\":" << batch << ",\"ops\":[";
    for (size_t i = 0; i < ops.size(); ++i) std::cout << (i ? "," : "") << ops[i];
    std::cout << "],\"html\":" << Quote(HTMLStringWithEvents(page)) << "}\n";
  }
  return true;
}

}  // namespace
}  // namespace weft::app

int main(int argc, char** argv) {
  int first_seed = argc > 1 ? std::atoi(argv[1]) : 1;
  int seeds = argc > 2 ? std::atoi(argv[2]) : 4;
  int renders = argc > 3 ? std::atoi(argv[3]) : 250;
  for (int seed = first_seed; seed < first_seed + seeds; ++seed) {
    if (!weft::app::RunSeed(seed, renders)) return 1;
  }
  return 0;
}
