#include <gtest/gtest.h>

#include <string>

#include "vela/velagraph/graph.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {
namespace {

// A sequence diagram as the compiler leaves it: objects named in the
// diagram's scope or in a group's, messages as edges named there.
struct SequenceFixture {
  std::shared_ptr<Graph> g = NewGraph();
  velaast::Ptr<velaast::Key> message_statement;
  velaast::Ptr<velaast::Key> plain_statement;
  Object* seq = nullptr;

  SequenceFixture() {
    auto parsed = velaparser::ParseContext(base::Context(), "s.vela", "a -> b\nn\n");
    EXPECT_FALSE(parsed.err);
    message_statement = parsed.map->nodes[0].As<velaast::Key>();
    plain_statement = parsed.map->nodes[1].As<velaast::Key>();
    seq = g->root->NewObject("seq");
    seq->MutableAttributes().shape.value = "sequence_diagram";
  }
  // An object named by a statement in `scope`'s map.
  Object* Named(Object* parent, const char* id, Object* scope, bool in_message) {
    Object* o = parent->NewObject(id);
    o->AddReference({.map_key = in_message ? message_statement : plain_statement}, scope);
    return o;
  }
  Edge* Message(Object* src, Object* dst, Object* scope) {
    Edge* e = g->MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->AddReference({.map_key = message_statement}, scope);
    g->edges.push_back(e);
    return e;
  }
};

TEST(VelaGraphSequence, GroupsAndNotes) {
  SequenceFixture d;
  Object* alice = d.Named(d.seq, "alice", d.seq, true);
  Object* bob = d.Named(d.seq, "bob", d.seq, true);
  d.Message(alice, bob, d.seq);
  // A group: an object holding a message statement in its own scope.
  Object* group = d.Named(d.seq, "group", d.seq, false);
  Edge* in_group = d.Message(alice, bob, group);
  // A note: declared only inside the diagram, in no message, no children.
  Object* note = d.Named(d.seq, "note", d.seq, false);
  // An empty object outside any sequence diagram.
  Object* outside = d.Named(d.g->root, "outside", d.g->root, false);

  struct Case {
    const char* name;
    Object* o;
    bool group, note;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"message source", alice, false, false},
           {"message target", bob, false, false},
           {"group", group, true, false},
           {"note", note, false, true},
           {"outside", outside, false, false},
           {"the diagram itself", d.seq, false, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.o->IsSequenceDiagramGroup(), c.group);
    EXPECT_EQ(c.o->IsSequenceDiagramNote(), c.note);
  }
  EXPECT_EQ(in_group->GetGroup(), group);
  EXPECT_EQ(d.g->edges[0]->GetGroup(), nullptr);
  EXPECT_TRUE(group->ContainsAnyEdge(d.g->edges));
  EXPECT_TRUE(d.seq->ContainsAnyObject(d.g->objects));
  EXPECT_FALSE(note->ContainsAnyObject(d.g->objects));
  // The diagram itself is one, but has none around it.
  EXPECT_TRUE(d.seq->IsSequenceDiagram());
  EXPECT_EQ(d.seq->OuterSequenceDiagram(), nullptr);
  EXPECT_EQ(note->OuterSequenceDiagram(), d.seq);
}

// A group's children must each hold a message or be groups themselves.
TEST(VelaGraphSequence, GroupChildrenHoldMessages) {
  SequenceFixture d;
  Object* alice = d.Named(d.seq, "alice", d.seq, true);
  Object* bob = d.Named(d.seq, "bob", d.seq, true);
  Object* outer = d.Named(d.seq, "outer", d.seq, false);
  Object* inner = d.Named(outer, "inner", outer, false);
  d.Message(alice, bob, inner);
  EXPECT_TRUE(inner->IsSequenceDiagramGroup());
  EXPECT_TRUE(outer->IsSequenceDiagramGroup());
  // A child that holds nothing makes its parent no group.
  d.Named(outer, "empty", outer, false);
  EXPECT_FALSE(outer->IsSequenceDiagramGroup());
}

}  // namespace
}  // namespace vela::velagraph
