#include "vela/velalayouts/extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vela/velalayouts/layout_nested.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velalayouts {
namespace extraction_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

std::string Ids(const std::vector<velagraph::Object*>& objects) {
  std::string out;
  for (auto* o : objects) out += o->AbsID() + " ";
  return out;
}

std::string EndIds(const std::vector<EdgeIDs>& ids) {
  std::string out;
  for (const EdgeIDs& e : ids) out += e.src_id + ">" + e.dst_id + " ";
  return out;
}

std::string EdgeIds(const std::vector<velagraph::Edge*>& edges) {
  std::string out;
  for (auto* e : edges) out += e->AbsID() + " ";
  return out;
}

// A container's contents go out; an edge from the container to one of its
// children crosses out, and one between two children goes with them.
TEST(VelaExtraction, ExtractSubgraph) {
  auto g = SizedBoard("c: {x -> y}\nc -> c.x\nz -> c.y\nz\n");
  velagraph::Object* c = Find(*g, {"c"});
  Extracted out = ExtractSubgraph(c, false);
  EXPECT_EQ(Ids(out.nested->objects), "x y ");
  EXPECT_EQ(EdgeIds(out.nested->edges), "(x -> y)[0] ");
  ASSERT_EQ(out.cross_edges.size(), 2u);
  EXPECT_EQ(out.cross_edge_ids[0].src_id, "c");
  EXPECT_EQ(out.cross_edge_ids[0].dst_id, "c.x");
  EXPECT_EQ(out.cross_edge_ids[1].src_id, "z");
  EXPECT_TRUE(c->children_array().empty());
  EXPECT_EQ(Ids(g->objects), "c z ");
  EXPECT_TRUE(g->edges.empty());
  EXPECT_EQ(out.nested->root_level, 1);
  EXPECT_TRUE(out.nested->is_partial_layout);
  EXPECT_EQ(out.nested->root->attributes().label.value, "c");
  // Back in: the contents under the container again.
  InjectNested(c, out.nested, true);
  EXPECT_EQ(Ids(g->objects), "c z c.x c.y ");
  EXPECT_EQ(c->children_array().size(), 2u);
  EXPECT_EQ(Find(*g, {"c", "x"})->graph(), g.get());
}

// In one pass: an edge between two extracted containers belongs to the
// one collected first; an edge into a lifeline end follows its source.
TEST(VelaExtraction, Batch) {
  auto g = SizedBoard(
      "s1: {shape: sequence_diagram; a -> b}\n"
      "s2: {shape: sequence_diagram; c -> d}\n"
      "s1.a -> s2.c\n"
      "n: {near: top-left}\n"
      "k\n");
  velagraph::Object* a = Find(*g, {"s1", "a"});
  velagraph::Edge* lifeline = g->MakeEdge();
  lifeline->SetSrc(a);
  lifeline->SetDst(g->MakeObject());
  lifeline->dst()->SetGraph(nullptr);
  lifeline->dst()->SetId(velasequence::LifelineEndID("a"));
  g->edges.push_back(lifeline);
  std::vector<internal::ExtractionSpec> specs = internal::CollectNestedExtractions(*g);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[2].container->id(), "n");
  EXPECT_TRUE(specs[2].include_self);
  internal::ExtractionBatch batch = internal::ExtractSubgraphs(*g, specs);
  const internal::Extraction* s1 = batch.Find(Find(*g, {"s1"}));
  const internal::Extraction* s2 = batch.Find(Find(*g, {"s2"}));
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(EndIds(s1->out.cross_edge_ids), "s1.a>s2.c ");
  EXPECT_TRUE(s2->out.cross_edges.empty());
  EXPECT_EQ(s1->out.nested->edges.size(), 2u);  // a -> b and the lifeline
  EXPECT_EQ(Ids(g->objects), "s1 s2 k ");
  EXPECT_FALSE(g->root->HasChild({"n"}).second);
  // Undoing what follows the first: s2 and n come back, n at its place.
  batch.RollbackAfter(0);
  EXPECT_EQ(g->root->children_array().size(), 4u);
  EXPECT_EQ(g->root->children_array()[2]->id(), "n");
  EXPECT_TRUE(Find(*g, {"s2", "c"}) != nullptr);
  EXPECT_TRUE(Find(*g, {"s1"})->children_array().empty());
}

// Same boards extracted one by one and in one pass leave the same parts.
TEST(VelaExtraction, BatchMatchesOneByOne) {
  const char* text =
      "g1: {grid-rows: 1; a -> b}\n"
      "w: {s: {shape: sequence_diagram; p -> q}}\n"
      "g1.a -> w.s.p\n"
      "w.s.q -> z\n";
  auto one = SizedBoard(text);
  auto all = SizedBoard(text);
  std::vector<internal::ExtractionSpec> specs = internal::CollectNestedExtractions(*one);
  std::vector<std::string> parts_one;
  for (const auto& spec : specs) {
    Extracted out = ExtractSubgraph(spec.container, spec.include_self);
    parts_one.push_back(Ids(out.nested->objects) + "| " + EdgeIds(out.nested->edges) + "| " +
                        EndIds(out.cross_edge_ids));
  }
  internal::ExtractionBatch batch =
      internal::ExtractSubgraphs(*all, internal::CollectNestedExtractions(*all));
  std::vector<std::string> parts_all;
  for (const auto& spec : batch.specs) {
    const Extracted& out = batch.Find(spec.container)->out;
    parts_all.push_back(Ids(out.nested->objects) + "| " + EdgeIds(out.nested->edges) + "| " +
                        EndIds(out.cross_edge_ids));
  }
  EXPECT_EQ(parts_all, parts_one);
  EXPECT_EQ(Ids(all->objects), Ids(one->objects));
  EXPECT_EQ(EdgeIds(all->edges), EdgeIds(one->edges));
}

// Fitting a container: the nested root's box, else the objects' extent,
// with the spacing around; an unplaced object is an error naming it.
TEST(VelaExtraction, FitToGraphAndBoundingBox) {
  auto g = SizedBoard("c: {x; y}\n");
  velagraph::Object* c = Find(*g, {"c"});
  Extracted out = ExtractSubgraph(c, false);
  base::Error err = FitToGraph(c, *out.nested, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "object \"x\" has no position after layout");
  out.nested->objects[0]->box()->top_left = geo::NewPoint(10, 10);
  out.nested->objects[1]->box()->top_left = geo::NewPoint(200, 50);
  ASSERT_FALSE(FitToGraph(c, *out.nested, {1, 2, 3, 4}));
  double w = out.nested->objects[1]->box()->width, h = out.nested->objects[1]->box()->height;
  EXPECT_EQ(c->box()->width, 4 + 3 + (200 + w - 10));
  EXPECT_EQ(c->box()->height, 2 + 1 + (50 + h - 10));
  out.nested->root->box()->width = 30;
  out.nested->root->box()->height = 20;
  out.nested->root->SetContentAspectRatio(1.5);
  ASSERT_FALSE(FitToGraph(c, *out.nested, {}));
  EXPECT_EQ(c->box()->width, 30);
  EXPECT_EQ(c->content_aspect_ratio(), 1.5);
  auto empty = velagraph::NewGraph();
  velagraph::Object* lone = g->root->NewObject("lone");
  lone->SetBox(geo::NewBox(nullptr, 0, 0));
  ASSERT_FALSE(FitToGraph(lone, *empty, {5, 6, 7, 8}));
  EXPECT_EQ(lone->box()->width, 15);
  EXPECT_EQ(lone->box()->height, 11);
}

// Only the first bad position is reported; NaN is bad too.
TEST(VelaExtraction, ValidateObjectPositions) {
  auto g = SizedBoard("a\nb\nc\n");
  for (auto* o : g->objects) o->box()->top_left = geo::NewPoint(0, 0);
  EXPECT_FALSE(ValidateObjectPositions(g->objects));
  g->objects[1]->box()->top_left->y = -INFINITY;
  g->objects[2]->box()->top_left->x = INFINITY;
  base::Error err = ValidateObjectPositions(g->objects);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "object \"b\" has invalid position with infinity value: x=0.000000, y=-Inf");
  g->objects[0]->box()->top_left->x = NAN;
  err = ValidateObjectPositions(g->objects);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "object \"a\" has invalid position with NaN value: x=NaN, y=0.000000");
}

// Position: a container at the origin with its size kept moves nothing;
// elsewhere the contents move by its top-left.
TEST(VelaExtraction, PositionNested) {
  auto g = SizedBoard("c: {x}\n");
  velagraph::Object* c = Find(*g, {"c"});
  Extracted out = ExtractSubgraph(c, false);
  out.nested->objects[0]->box()->top_left = geo::NewPoint(5, 5);
  InjectNested(c, out.nested, false);
  c->box()->top_left = geo::NewPoint(0, 0);
  PositionNested(c, out.nested);
  EXPECT_EQ(Find(*g, {"c", "x"})->box()->top_left->ToString(), "(5, 5)");
  c->box()->top_left = geo::NewPoint(100, 10);
  PositionNested(c, out.nested);
  EXPECT_EQ(Find(*g, {"c", "x"})->box()->top_left->ToString(), "(105, 15)");
}

// The nested graph's data is a copy down to its nested maps and lists.
TEST(VelaExtraction, CloneGraphData) {
  std::map<std::string, base::Any> inner{{"k", base::Any(std::string("v"))}};
  std::map<std::string, base::Any> data{
      {"map", base::Any(inner)},
      {"list", base::Any(std::vector<base::Any>{base::Any(int64_t{1})})},
      {"n", base::Any(2.5)}};
  std::map<std::string, base::Any> copy = CloneGraphData(data);
  EXPECT_EQ(copy, data);
  using DataMap = std::map<std::string, base::Any>;
  EXPECT_NE(copy.at("map").Get<DataMap>(), data.at("map").Get<DataMap>());
  EXPECT_NE(copy.at("list").Get<std::vector<base::Any>>(),
            data.at("list").Get<std::vector<base::Any>>());
}

}  // namespace extraction_test
}  // namespace vela::velalayouts
