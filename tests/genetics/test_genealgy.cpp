// Gene-tree nodes and trees: the marginal-tree descent, descendant counts,
// node numbering, histories and the resets between trees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deme.h"
#include "genealgy.h"
#include "globalDefs.h"
#include "support/log_capture.h"

namespace {

// Saves the class-wide members a test of nodes changes.
class GeneTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCount_ = TNode::node_count;
    savedLoci_ = TNode::num_linked_loci;
    savedLayers_ = NbDemePerCell;
    TNode::node_count = 0;
    TNode::num_linked_loci = 2;
    NbDemePerCell = 1;
  }
  void TearDown() override {
    nodes_.clear();
    TNode::node_count = savedCount_;
    TNode::num_linked_loci = savedLoci_;
    NbDemePerCell = savedLayers_;
  }

  // A node carrying the listed loci of two (1 = carried).
  TNode* node(int carries0, int carries1, TNode* d1 = nullptr, TNode* d2 = nullptr) {
    nodes_.push_back(std::make_unique<TNode>());
    TNode* n = nodes_.back().get();
    n->carries[0] = static_cast<unsigned char>(carries0);
    n->carries[1] = static_cast<unsigned char>(carries1);
    n->desc1 = d1;
    n->desc2 = d2;
    return n;
  }

  std::vector<std::unique_ptr<TNode>> nodes_;
  testsupport::LogCapture log_;

 private:
  int savedCount_ = 0;
  int savedLoci_ = 0;
  int savedLayers_ = 1;
};

// ---------------------------------------------------------------------------
// Marginal-tree descent and descendant counts
// ---------------------------------------------------------------------------

TEST_F(GeneTreeTest, MarginalDescentOverHandMadeGraphs) {
  // Tips a, b, c carry both loci. m (coalescence of a and b) carries both.
  // The lineage of c recombined between locus 0 and locus 1: its left part
  // p1 carries locus 0, its right part p2 locus 1. x joins m and p2: only
  // its desc2 carries locus 1... and only desc1 carries locus 0 once p2 is
  // seen from locus 0.
  TNode* a = node(1, 1);
  TNode* b = node(1, 1);
  TNode* c = node(1, 1);
  TNode* m = node(1, 1, a, b);
  TNode* p1 = node(1, 0, c);
  TNode* p2 = node(0, 1, c);
  TNode* x = node(1, 1, p1, m);   // both children carry locus 0, only m carries locus 1
  TNode* y = node(1, 1, p2, x);   // only x carries locus 0; both carry locus 1

  struct Case {
    const char* what;
    TNode* from;
    int locus;
    TNode* expected;
  };
  const Case cases[] = {
      {"a tip is its own marginal child", a, 0, a},
      {"a recombination parent is passed through to its child", p1, 0, c},
      {"the right part is passed through for its locus", p2, 1, c},
      {"a node whose two children carry the locus stops the walk", m, 1, m},
      {"a node of which only desc2 carries the locus goes to desc2", x, 1, m},
      {"both children of x carry locus 0", x, 0, x},
      {"a node of which only desc2 carries locus 0", y, 0, x},
      {"both children of y carry locus 1", y, 1, y},
  };
  for (const Case& k : cases) EXPECT_EQ(marginalChild(k.from, k.locus), k.expected) << k.what;
}

TEST_F(GeneTreeTest, CountDescFollowsEachLocusTree) {
  TNode* a = node(1, 1);
  TNode* b = node(1, 1);
  TNode* c = node(1, 1);
  TNode* m = node(1, 1, a, b);
  TNode* p1 = node(1, 0, c);
  TNode* p2 = node(0, 1, c);
  TNode* x = node(1, 1, p1, m);  // locus 0: (c, (a, b))
  TNode* y = node(1, 1, p2, x);  // locus 1: (c, (a, b)) through p2 and x

  EXPECT_EQ(a->count_desc(0), 1);
  EXPECT_EQ(a->numDesc[0], 1);

  EXPECT_EQ(m->count_desc(0), 2);
  EXPECT_EQ(m->numLeftDesc, 1);
  EXPECT_EQ(m->numRightDesc, 1);

  EXPECT_EQ(x->count_desc(0), 3);
  EXPECT_EQ(x->numLeftDesc, 1);   // c through p1
  EXPECT_EQ(x->numRightDesc, 2);  // a and b

  EXPECT_EQ(y->count_desc(1), 3);
  EXPECT_EQ(y->numLeftDesc, 1);   // c through p2
  EXPECT_EQ(y->numRightDesc, 2);  // m through x
  EXPECT_EQ(m->numDesc[1], 2);
  // p1 does not carry locus 1: nothing of c reaches locus 1's tree through it.
  EXPECT_EQ(x->count_desc(1), 2);
}

// ---------------------------------------------------------------------------
// Numbering, histories, resets
// ---------------------------------------------------------------------------

TEST_F(GeneTreeTest, NodesAreNumberedInCreationOrderAndRenumberedAfterDeletions) {
  TTree tree(static_cast<TDemeCollection*>(nullptr));
  ASSERT_EQ(tree.allocate_tree(3), 1);
  EXPECT_EQ(TNode::node_count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(tree.nodeAt(k)->number, k + 1);
    EXPECT_EQ(tree.nodeAt(k)->treeIndex, k);
    EXPECT_EQ(tree.nodeAt(k)->kind, 0);
  }
  TNode* first = tree.newInternalNode(1);
  TNode* second = tree.newInternalNode(2);
  EXPECT_EQ(first->number, 4);
  EXPECT_EQ(second->number, 5);
  EXPECT_EQ(second->treeIndex, 4);
  EXPECT_EQ(second->kind, 2);

  // A new tree gives the internal numbers back: they start again at n + 1.
  tree.ResetMigrations(10, 0);
  EXPECT_EQ(tree.nodeCount(), 3);
  EXPECT_EQ(TNode::node_count, 3);
  TNode* again = tree.newInternalNode(1);
  EXPECT_EQ(again->number, 4);
  EXPECT_EQ(again->carries[0], 1);
  EXPECT_EQ(again->desc1, nullptr);
  EXPECT_EQ(again->historyLength(), 0);

  // allocate_tree deletes every node first: new tips number from 1.
  ASSERT_EQ(tree.allocate_tree(2), 1);
  EXPECT_EQ(tree.nodeCount(), 2);
  EXPECT_EQ(tree.nodeAt(0)->number, 1);
  EXPECT_EQ(tree.nodeAt(1)->number, 2);
  EXPECT_EQ(TNode::node_count, 2);

  ASSERT_EQ(tree.allocate_tree(0), 1);
  EXPECT_EQ(tree.numTips, 0);
  EXPECT_EQ(tree.nodeCount(), 0);
}

TEST_F(GeneTreeTest, DestroyingATreeGivesBackEveryNumber) {
  {
    TTree tree(static_cast<TDemeCollection*>(nullptr));
    tree.allocate_tree(4);
    tree.newInternalNode(1);
    tree.ResetMigrations(1, 0);  // one node in the pool
    tree.newInternalNode(1);
    tree.newInternalNode(1);
    EXPECT_EQ(TNode::node_count, 6);
  }
  EXPECT_EQ(TNode::node_count, 0);
}

TEST_F(GeneTreeTest, ResetMigrationsLeavesEachTipOneEntryInItsOwnSampleLayer) {
  NbDemePerCell = 2;
  TTree tree(static_cast<TDemeCollection*>(nullptr));
  tree.allocate_tree(2);
  for (int k = 0; k < 2; ++k) {
    TNode* tip = tree.nodeAt(k);
    tip->create_LocationAndTime_Vectors();
    tip->sampleDeme = 7 + k;
    tip->sampleLayer = k;
    tip->Store_Node_Migration(3, 3, 0);
    tip->Store_Node_Migration(4, 2, 1);
  }
  tree.newInternalNode(1);
  tree.ResetMigrations(50, 0);
  tree.ResetMigrations(50, 1);
  EXPECT_EQ(tree.nodeCount(), 2);
  for (int k = 0; k < 2; ++k) {
    const TNode* tip = tree.nodeAt(k);
    ASSERT_EQ(tip->historyLength(), 1);
    EXPECT_EQ(tip->locationVector->data[0], 7 + k);
    EXPECT_EQ(tip->timeVector->data[0], 50);
    ASSERT_NE(tip->layerVector, nullptr);
    EXPECT_EQ(tip->layerVector->data[0], k) << "whichever layer argument the call received";
  }
}

TEST_F(GeneTreeTest, HistoriesGrowByOneHundredAndIgnoreTheLayerWithOneLayer) {
  TNode n;
  n.create_LocationAndTime_Vectors();
  EXPECT_EQ(n.layerVector, nullptr);
  for (int k = 0; k < 101; ++k) EXPECT_EQ(n.Store_Node_Migration(k, -k, 1), 1);
  EXPECT_EQ(n.locationVector->capacity, 101);
  n.Store_Node_Migration(101, -101, 1);
  EXPECT_EQ(n.locationVector->capacity, 201);
  EXPECT_EQ(n.historyLength(), 102);
  EXPECT_EQ(n.timeVector->data[101], -101);

  TNode bare;
  log_.clear();
  EXPECT_EQ(bare.Store_Node_Migration(1, 9, 0), 0);
  EXPECT_NE(log_.text().find("TNode::Store_Node_Migration: Impossible to add migration into the DB :" +
                             std::to_string(bare.number) + " at time 9"),
            std::string::npos);
}

TEST_F(GeneTreeTest, ResetNodeFlagsSizesTipsForTheNextChromosome) {
  TTree tree(static_cast<TDemeCollection*>(nullptr));
  tree.allocate_tree(2);
  tree.nodeAt(0)->carries[1] = 0;
  TNode::num_linked_loci = 5;
  tree.ResetNodeFlags();
  for (int k = 0; k < 2; ++k) {
    const TNode* tip = tree.nodeAt(k);
    for (int l = 0; l < 5; ++l) {
      EXPECT_EQ(tip->carries[l], 1);
      ASSERT_NE(tip->numDesc, nullptr);
      EXPECT_EQ(tip->numDesc[l], 0);
    }
  }
  tree.resetNodeMaxPos(5);
  EXPECT_EQ(tree.nodeAt(1)->minPos, 0);
  EXPECT_EQ(tree.nodeAt(1)->maxPos, 4);
}

TEST_F(GeneTreeTest, AssignedNodeOwnsItsCopies) {
  TNode a;
  a.create_LocationAndTime_Vectors();
  a.Store_Node_Migration(2, 3, 0);
  a.carries[1] = 0;
  a.time = 12;
  {
    TNode b;
    b = a;
    EXPECT_EQ(b.time, 12);
    EXPECT_EQ(b.carries[1], 0);
    EXPECT_NE(b.carries, a.carries);
    EXPECT_NE(b.locationVector, a.locationVector);
    EXPECT_EQ(b.locationVector->data[0], 2);
  }
  // a's arrays outlive the copy.
  EXPECT_EQ(a.carries[0], 1);
  EXPECT_EQ(a.locationVector->data[0], 2);
}

TEST_F(GeneTreeTest, ListOverNodesResetsTheirTimesAndChildren) {
  std::vector<TNode> block(3);
  block[1].time = 5;
  block[1].desc1 = &block[0];
  TListNode list(3, block.data());
  ASSERT_EQ(list.size, 3);
  EXPECT_EQ(list.list[1], &block[1]);
  EXPECT_EQ(block[1].time, 0);
  EXPECT_EQ(block[1].desc1, nullptr);

  TListNode empty(3, nullptr);
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(empty.list, nullptr);
  EXPECT_EQ(empty.allocate_list(4), 1);
  EXPECT_EQ(empty.allocated, 4);
}

}  // namespace
