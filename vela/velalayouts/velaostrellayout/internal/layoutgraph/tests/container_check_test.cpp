/*
 * Builds small graphs, moves or resizes nodes, and checks which changes ContainerBad refuses. The
 * verdict tests share one order: place the nodes, construct Checked to record the baseline and its
 * existing overlaps, change the graph, then call Bad. A pair already too close when Checked is
 * built is tolerated later, so a test that wants a spacing refusal has to start with the nodes
 * apart. The last test drives the scratch marks and the descendant walk directly.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace container_check_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// A baseline of the graph as it stands, with its existing overlaps, and a
// check over it.
struct Checked {
  GraphFixture& f;
  base::Context ctx = base::Background();
  // Made from &ctx, and members initialise in declaration order, so ctx has to stay above it. The
  // large allowance keeps the work limit from deciding a verdict.
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Transaction", 1000000000);
  GraphState prior;
  TransactionOptions options;
  ContainerCheckScratch scratch;
  explicit Checked(GraphFixture& fixture) : f(fixture) {
    EXPECT_TRUE(prior.UpdateContext(&f.graph, &guard).ok());
    // The set must exist before the next statement dereferences it. It is filled once, from the
    // graph as it stands at construction.
    prior.existing_overlaps = std::make_shared<ExistingOverlapSet>();
    EXPECT_TRUE(BuildExistingOverlapSetInto(f.graph, *prior.existing_overlaps, &guard,
                                            kMaxOverlapReferences)
                    .ok());
  }
  // Nothing here refreshes prior, so repeated calls measure later edits against the same starting
  // point.
  Verdict Bad(Node* container) {
    scratch.pass.ready = false;  // the graph may have changed since the last check
    ContainerCheck check{f.graph, prior, options, guard, scratch};
    return ContainerBad(check, container, nullptr);
  }
};

TEST(ContainerCheck, AChildStickingOutMakesItsContainerBad) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  Node* child = f.Add(2, 10, 10, 20, 20, box);
  Checked c(f);
  EXPECT_FALSE(c.Bad(box).bad);
  // The right edge goes from 30 to 10 + 90.5 = 100.5 against the box edge at 100.
  child->SetWidth(90.5);  // 0.5 past the right edge
  EXPECT_TRUE(c.Bad(box).bad);
}

TEST(ContainerCheck, SiblingsAtExactlyTheirSpacing) {
  // Unconnected nodes keep 20 apart.
  for (double gap : {20.0, 19.5}) {
    SCOPED_TRACE(gap);
    GraphFixture f;
    Node* left = f.Add(1, 0, 0, 100, 100);
    f.Add(2, 10, 10, 20, 20, left);
    // Starts 200 further right so that the baseline sees the pair clear. Placed at its final gap
    // straight away, the 19.5 case would be recorded as an existing overlap and allowed.
    Node* right = f.Add(3, 100 + gap + 200, 0, 100, 100);
    f.Add(4, 100 + gap + 210, 10, 20, 20, right);
    Checked c(f);
    right->MoveWithChildren(-200, 0);
    // The left box ends at 100 and the right one now starts at 120 or 119.5. A gap equal to the
    // spacing passes; only a smaller one is refused.
    EXPECT_EQ(c.Bad(left).bad, gap < 20);
  }
}

TEST(ContainerCheck, OwnFamilyIsExemptACousinIsNot) {
  GraphFixture f;
  Node* grandparent = f.Add(1, 0, 0, 1000, 1000);
  Node* parent = f.Add(2, 100, 100, 300, 300, grandparent);
  Node* c = f.Add(3, 150, 150, 200, 200, parent);
  Node* grandchild_box = f.Add(4, 160, 160, 180, 180, c);
  Node* grandchild = f.Add(5, 170, 170, 20, 20, grandchild_box);
  Node* uncle = f.Add(6, 600, 100, 300, 300, grandparent);
  Node* cousin = f.Add(7, 610, 110, 30, 30, uncle);
  (void)grandchild;
  Checked check(f);
  // c lies inside parent and grandparent and encloses grandchild_box and grandchild. All four
  // intersect it, but ancestors and descendants do not count as overlaps.
  EXPECT_FALSE(check.Bad(c).bad);
  // The cousin moves onto c (leaving its own container is its own fault).
  cousin->MutableCorner().x = 300;
  cousin->MutableCorner().y = 200;
  // The cousin now covers x 300..330 and y 200..230, well within c's 150..350 on both axes.
  EXPECT_TRUE(check.Bad(c).bad);
  // The cousin has left uncle's 600..900 range. That must not surface as an error; whether uncle
  // is bad is deliberately not asserted.
  EXPECT_FALSE(check.Bad(uncle).error);
}

TEST(ContainerCheck, PairsThatAlreadyOverlappedStayAllowed) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  f.Add(2, 10, 10, 20, 20, box);
  Node* near = f.Add(3, 110, 0, 50, 50);  // 10 apart: already too close
  Checked c(f);
  EXPECT_FALSE(c.Bad(box).bad);
  // The gap shrinks from 10 to 5, yet the pair stays allowed because the baseline lists it.
  near->MutableCorner().x = 105;
  EXPECT_FALSE(c.Bad(box).bad);
  // A node that was clear before is not.
  Node* other = f.Add(4, 0, 300, 50, 50);
  // This leaves 10 below the box's bottom edge at 100, the same gap that was forgiven for near.
  // This node joined after the baseline, so no recorded overlap covers it.
  other->MutableCorner().y = 110;
  EXPECT_TRUE(c.Bad(box).bad);
}

TEST(ContainerCheck, ClusterMembersAndIncompleteContainers) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  f.Add(2, 10, 10, 20, 20, box);
  Node* other = f.Add(3, 500, 0, 100, 100);
  Checked c(f);
  other->MutableCorner().x = 0;  // now right on top of it
  Cluster* cluster = f.arena->NewCluster();
  // The exemption follows from this pointer alone: the cluster's node list is not filled in, and
  // the geometry is the same for both calls.
  box->cluster = cluster;
  EXPECT_FALSE(c.Bad(box).bad);
  box->cluster = nullptr;
  EXPECT_TRUE(c.Bad(box).bad);
  ContainerCheck check{f.graph, c.prior, c.options, c.guard, c.scratch};
  // A null container fails closed: the verdict is bad as well as carrying an error, so a caller
  // that looks only at bad still refuses.
  Verdict v = ContainerOverlapBad(check, nullptr);
  EXPECT_TRUE(v.bad);
  EXPECT_EQ(v.error.Message(),
            "layout invariant violated: transaction overlap check received an incomplete node");
}

TEST(ContainerCheck, MarksRestartAfterTheLargestGeneration) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* loose = f.arena->NewNode(3, 1, 1);  // no slot
  Checked c(f);
  SlotMarks& marks = c.scratch.marks;
  marks.Start(c.prior);
  marks.Mark(c.prior, a);
  marks.Mark(c.prior, loose);
  EXPECT_TRUE(marks.Has(c.prior, a));
  EXPECT_TRUE(marks.Has(c.prior, loose));
  EXPECT_FALSE(marks.Has(c.prior, b));
  // Forces the next Start to wrap. Counting restarts at 1, so old marks must be wiped at that
  // point; a stamp left from an earlier generation 1 would otherwise read as current.
  marks.generation = std::numeric_limits<uint32_t>::max();
  marks.Mark(c.prior, b);
  marks.Start(c.prior);
  EXPECT_EQ(marks.generation, 1u);
  EXPECT_FALSE(marks.Has(c.prior, a));
  EXPECT_FALSE(marks.Has(c.prior, b));
  EXPECT_FALSE(marks.Has(c.prior, loose));
  // The descendant walk marks the root and lists what lies below it.
  Node* box = f.Add(4, 0, 0, 100, 100);
  Node* inner = f.Add(5, 10, 10, 10, 10, box);
  ContainerCheck check{f.graph, c.prior, c.options, c.guard, c.scratch};
  marks.Start(c.prior);
  int64_t units = WalkDescendants(check, box);
  EXPECT_EQ(c.scratch.descendant_nodes, (std::vector<Node*>{inner}));
  EXPECT_EQ(units, 2);  // one pushed, one popped
  EXPECT_TRUE(marks.Has(c.prior, box));
}

}  // namespace container_check_test
}  // namespace vela::layoutgraph
