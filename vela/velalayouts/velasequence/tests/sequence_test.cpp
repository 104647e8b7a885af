#include "vela/velalayouts/velasequence/sequence.h"

#include <gtest/gtest.h>

#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::velasequence {
namespace sequence_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

std::shared_ptr<velagraph::Graph> LaidOut(std::string_view text) {
  auto g = SizedBoard(std::string("shape: sequence_diagram\n") + std::string(text));
  if (!g) return nullptr;
  base::Error err = Layout(base::Context(), *g, nullptr);
  EXPECT_FALSE(err) << err.Message();
  return g;
}

double CentreX(const velagraph::Object* o) { return o->box()->top_left->x + o->box()->width / 2; }

// Actors stand at least 150 apart, centre to centre, and further when they
// are wide; narrow actors grow to 100, round ones keep their ratio.
TEST(VelaSequence, ActorSpacing) {
  auto g = LaidOut("a: \"\"\nb: \"\"\na -> b\n");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(CentreX(Find(*g, {"b"})) - CentreX(Find(*g, {"a"})), 150);
  auto wide = LaidOut("a: \"\" {width: 200}\nb: \"\" {width: 200}\na -> b\n");
  EXPECT_EQ(CentreX(Find(*wide, {"b"})) - CentreX(Find(*wide, {"a"})), 240);
  auto round = LaidOut(
      "a: \"\" {shape: circle; width: 60; height: 60}\nb: \"\" {width: 60; height: 40}\na -> b\n");
  EXPECT_EQ(Find(*round, {"a"})->box()->width, 100);
  EXPECT_EQ(Find(*round, {"a"})->box()->height, 100);
  EXPECT_EQ(Find(*round, {"b"})->box()->width, 100);
  EXPECT_EQ(Find(*round, {"b"})->box()->height, 40);
  // A 300-wide label between ranks 0 and 2 widens both steps to 210.
  auto label = SizedBoard(
      "shape: sequence_diagram\na: \"\"\nb: \"\"\nc: \"\"\na -> c: "
      "\"______________________________\"\n");
  ASSERT_FALSE(Layout(base::Context(), *label, nullptr));
  EXPECT_EQ(CentreX(Find(*label, {"b"})) - CentreX(Find(*label, {"a"})), 210);
  EXPECT_EQ(CentreX(Find(*label, {"c"})) - CentreX(Find(*label, {"b"})), 210);
}

// Messages run 70 apart from yStep + maxActorHeight, moved by the margin;
// a self message is a loop to the right at least 80 wide and 45 high.
TEST(VelaSequence, Messages) {
  auto g = LaidOut("a: \"\"\nb: \"\"\na -> b\nb -> a\na -> a\n");
  ASSERT_EQ(g->edges.size(), 5u);  // three messages, two lifelines
  double max_actor_height = 100 + 40;
  EXPECT_EQ(g->edges[0]->route()[0]->y, 70 + max_actor_height + 12);
  EXPECT_EQ(g->edges[1]->route()[0]->y - g->edges[0]->route()[0]->y, 70);
  const geo::Route& loop = g->edges[2]->route();
  ASSERT_EQ(loop.size(), 4u);
  EXPECT_EQ(loop[1]->x - loop[0]->x, 80);
  EXPECT_EQ(loop[2]->y - loop[1]->y, 45);
  // Lifelines: one per actor, dashed, ending yStep below the last message.
  const velagraph::Edge& lifeline = *g->edges[3];
  EXPECT_TRUE(IsLifelineEnd(lifeline.dst()));
  EXPECT_EQ(lifeline.attributes().style.stroke_dash->value, "6");
  EXPECT_EQ(lifeline.route().back()->y, loop.back()->y + 70);
  EXPECT_EQ(lifeline.z_index, 1);
  EXPECT_EQ(g->edges[0]->z_index, 4);
  // The diagram's box holds everything with the margin.
  EXPECT_EQ(g->root->box()->height, lifeline.route().back()->y - 12 + 24);
}

// A note between messages pushes the later ones down by its height and
// yStep; spans cover their messages.
TEST(VelaSequence, NotesAndSpans) {
  auto g = LaidOut("a: \"\"\nb: \"\"\na -> b\na.note: \"\" {height: 50}\na.t -> b\n");
  velagraph::Object* note = Find(*g, {"a", "note"});
  velagraph::Object* span = Find(*g, {"a", "t"});
  EXPECT_EQ(note->attributes().shape.value, "Page");
  EXPECT_EQ(span->attributes().shape.value, "Square");
  EXPECT_EQ(note->z_index, 5);
  double first = g->edges[0]->route()[0]->y;
  double second = g->edges[1]->route()[0]->y;
  EXPECT_EQ(second - first, 70 + 70 + 50);
  EXPECT_EQ(span->box()->width, 12);
  EXPECT_EQ(span->box()->top_left->y, second - 10);
  EXPECT_EQ(span->box()->height, 30);
  // The message leaves the span's right side.
  EXPECT_EQ(g->edges[1]->route()[0]->x, CentreX(span) + 6);
}

// A group is a frame around its messages, grown by its label.
TEST(VelaSequence, Groups) {
  auto g = LaidOut("a: \"\"\nb: \"\"\ngrp: {a -> b}\na -> b\n");
  velagraph::Object* grp = Find(*g, {"grp"});
  ASSERT_EQ(grp->label_position(), std::optional<std::string>("INSIDE_TOP_LEFT"));
  EXPECT_EQ(grp->z_index, 3);
  const velagraph::Edge& inside = *g->edges[0];
  // 15 above the message, then the label (16 high) and 10 more.
  EXPECT_EQ(grp->box()->top_left->y, inside.route()[0]->y - 26 - 15);
  EXPECT_EQ(grp->box()->top_left->x, inside.route()[0]->x - 40);
  // The root keeps actors first, then groups.
  ASSERT_EQ(g->root->children_array().size(), 3u);
  EXPECT_EQ(g->root->children_array()[2], grp);
}

TEST(VelaSequence, Errors) {
  auto none = SizedBoard("shape: sequence_diagram\n");
  base::Error err = Layout(base::Context(), *none, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no actors declared in sequence diagram");
  auto nested = SizedBoard("shape: sequence_diagram\na: {shape: sequence_diagram}\n");
  err = Layout(base::Context(), *nested, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "actors in sequence diagrams cannot themselves be sequence diagrams: a");
}

TEST(VelaSequence, LifelineEnds) {
  EXPECT_EQ(LifelineEndID("a").substr(0, 15), "a-lifeline-end-");
  velagraph::Object end;
  end.SetId(LifelineEndID("actor"));
  EXPECT_TRUE(IsLifelineEnd(&end));
  end.SetId(end.id() + "0");
  EXPECT_FALSE(IsLifelineEnd(&end));
  auto g = velagraph::NewGraph();
  velagraph::Object* in_graph = g->root->NewObject(LifelineEndID("x"));
  EXPECT_FALSE(IsLifelineEnd(in_graph));
  EXPECT_FALSE(IsLifelineEnd(nullptr));
}

}  // namespace sequence_test
}  // namespace vela::velasequence
