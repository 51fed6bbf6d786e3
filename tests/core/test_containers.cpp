/*
 * Unit tests pin down the behaviour of the container templates and of the record sort. They cover
 * the value array MY_TArrayAsVector (growth by a step, Flush, Reallocate, Resize, copying, and
 * exhausted memory), the pointer array MY_TIArrayAsVector (deletion of owned items and its
 * out-of-range dummy slot), and the linked TISimpleChain (merge of two ranks and cursor
 * iteration). Two helper types either count live objects or throw bad_alloc once a budget runs
 * out. The chain and the sort are checked against independent models: a vector of pointers and a
 * 1-based heapsort on a vector. The shared static counters are reset or snapshotted by each test
 * that reads them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "containers.h"
#include "globalDefs.h"
#include "my_cstring.h"
#include "support/log_capture.h"

namespace {

// Counts live instances, so ownership (who deletes what) can be checked.
struct Tracked {
  // Raised by every constructor and lowered by the destructor, so its value after a scope shows
  // whether a container deleted the items it held.
  static int live;
  char name;
  explicit Tracked(char n) : name(n) { ++live; }
  // Copies count too, so copies made by a container of Tracked values keep the count balanced.
  Tracked(const Tracked& other) : name(other.name) { ++live; }
  ~Tracked() { --live; }
};
int Tracked::live = 0;

// An item whose default construction and assignment fail with bad_alloc once
// a budget of operations is used up, to exercise exhausted memory.
struct Fragile {
  static int budget;  // operations left before failing; negative: never fail
  int value = 0;
  // At zero it throws before spending anything, and a positive budget drops by one per operation.
  // With budget 2, two operations succeed and the third throws.
  static void spend() {
    if (budget == 0) throw std::bad_alloc();
    if (budget > 0) --budget;
  }
  Fragile() { spend(); }
  // Copy construction spends from the budget as well as default construction and assignment, so
  // copies made while an array grows can fail too.
  Fragile(const Fragile& other) : value(other.value) { spend(); }
  Fragile& operator=(const Fragile& other) {
    spend();
    value = other.value;
    return *this;
  }
};
// Starts negative so that Fragile objects made outside a budgeted section never throw.
int Fragile::budget = -1;

using testsupport::LogCapture;

// ---------------------------------------------------------------------------
// Value array
// ---------------------------------------------------------------------------

TEST(ValueArray, DefaultConstructionHasElevenSlotsAndStepTen) {
  MY_TArrayAsVector<int> a;
  EXPECT_EQ(a.capacity, 11);
  EXPECT_EQ(a.initialSize, 11);
  EXPECT_EQ(a.delta, 10);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.spare, 0);
}

// Initial capacity is upper + 1, and an Add at a full array grows it by delta. For {10, 10, 12,
// 21}, 11 slots hold the first 11 items and the 12th grows the array to 21. For {0, 0, 3, 3},
// capacity goes 1, 2, 3.
TEST(ValueArray, AddGrowsByDeltaAtTheCapacityBoundaryAndKeepsItems) {
  struct Case {
    int upper, delta, adds, capacity;
  };
  const Case cases[] = {
      {10, 10, 11, 11}, {10, 10, 12, 21}, {10, 10, 21, 21}, {10, 10, 22, 31},
      {0, 10, 1, 1},    {0, 10, 2, 11},   {100, 100, 102, 201},
      {0, 0, 3, 3},  // a zero step still grows, one slot at a time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "upper " << c.upper << " delta " << c.delta << " adds "
                                      << c.adds);
    MY_TArrayAsVector<int> a(c.upper, c.delta);
    // Distinct values 7k + 1 make a misplaced or lost copy visible in the slot check below.
    for (int k = 0; k < c.adds; ++k) a.Add(7 * k + 1);
    EXPECT_EQ(a.capacity, c.capacity);
    EXPECT_EQ(a.count, c.adds);
    // initialSize stays upper + 1 however far the array has grown.
    EXPECT_EQ(a.initialSize, c.upper + 1);
    for (int k = 0; k < c.adds; ++k) ASSERT_EQ(a[k], 7 * k + 1) << "slot " << k;
  }
}

// Capacity 2 is full after two adds, so the third Add grows the array while a[0] still refers into
// the old storage. The item must be copied before that storage is released, or the new slot would
// be read from freed memory.
TEST(ValueArray, AddOfAnItemOfTheSameFullArrayCopiesItBeforeTheOldArrayGoes) {
  MY_TArrayAsVector<my_string> a(1, 3);
  a.Add(my_string("first"));
  a.Add(my_string("second"));
  a.Add(a[0]);
  ASSERT_EQ(a.count, 3);
  EXPECT_STREQ(a[2].c_str(), "first");
}

// 25 adds grow the capacity 11, 21, 31. Flush then returns the capacity to initialSize and the
// count to 0.
TEST(ValueArray, FlushReallocateAndResizeSizes) {
  MY_TArrayAsVector<int> a;
  for (int k = 0; k < 25; ++k) a.Add(k);
  ASSERT_EQ(a.capacity, 31);
  a.Flush();
  EXPECT_EQ(a.capacity, 11);
  EXPECT_EQ(a.count, 0);
  a.Add(42);
  EXPECT_EQ(a[0], 42);

  // Reallocate sets the capacity and empties the array without touching initialSize, so the next
  // Flush goes back to 11.
  a.Reallocate(5);
  EXPECT_EQ(a.capacity, 5);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.initialSize, 11);
  a.Flush();
  EXPECT_EQ(a.capacity, 11);
}

// upper 4 gives exactly 5 slots, which the five adds fill.
TEST(ValueArray, ResizeKeepsItemsAndCountAndRefusesEmptySizes) {
  MY_TArrayAsVector<int> a(4, 10);
  for (int k = 0; k < 5; ++k) a.Add(k + 10);
  ASSERT_EQ(a.capacity, 5);

  EXPECT_EQ(a.Resize(9), 9);
  EXPECT_EQ(a.capacity, 9);
  EXPECT_EQ(a.count, 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(a[k], k + 10);
  // Slots that Resize adds to an int array read as zero.
  for (int k = 5; k < 9; ++k) EXPECT_EQ(a[k], 0);

  // Shrinking copies only what fits and cuts the count.
  EXPECT_EQ(a.Resize(3), 3);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(a.count, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], k + 10);

  const int* before = a.data;
  // Zero and negative sizes return 0 and leave the storage pointer, capacity and count unchanged.
  EXPECT_EQ(a.Resize(0), 0);
  EXPECT_EQ(a.Resize(-4), 0);
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(a.count, 3);
}

// upper 0 gives one slot. Record 0 is written through operator[], then the count is set by hand.
TEST(ValueArray, ResizeOfRecordsFillsNewSlotsWithFreshRecords) {
  MY_TArrayAsVector<TDescNode> a(0, 10);
  a[0].key = 4;
  a[0].aux = 9;
  a.count = 1;
  ASSERT_EQ(a.Resize(6), 6);
  EXPECT_EQ(a[0].key, 4);
  EXPECT_EQ(a[0].aux, 9);
  for (int k = 1; k < 6; ++k) {
    // Slots added by Resize hold records with key -1, a null node and aux -1.
    EXPECT_EQ(a[k].key, -1);
    EXPECT_EQ(a[k].node, nullptr);
    EXPECT_EQ(a[k].aux, -1);
  }
}

TEST(ValueArray, ExhaustedMemoryLeavesTheArrayAsItWas) {
  // upper 2 gives three slots, which the three adds fill exactly.
  MY_TArrayAsVector<Fragile> a(2, 4);
  for (int k = 0; k < 3; ++k) {
    Fragile f;
    f.value = k + 1;
    a.Add(f);
  }
  const Fragile* before = a.data;

  // Resize fails while copying the old items: result 0, nothing changed.
  Fragile::budget = 6 + 2;  // six new slots, then two of the three copies
  EXPECT_EQ(a.Resize(6), 0);
  Fragile::budget = -1;
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(a.count, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k].value, k + 1);

  // Add on a full array fails while growing: the standard exception, and the
  // array keeps its items.
  Fragile extra;
  extra.value = 99;
  // The grown array would need 3 + 4 new slots but only two operations are allowed. The bad_alloc
  // reaches the caller, and the array must still hold its old storage and items.
  Fragile::budget = 2;
  EXPECT_THROW(a.Add(extra), std::bad_alloc);
  Fragile::budget = -1;
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(a.count, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k].value, k + 1);

  // Flush never fails: it keeps the current array, emptied.
  Fragile::budget = 0;
  a.Flush();
  Fragile::budget = -1;
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 3);
}

// Step 1 makes every Add after the first grow the array, copying all items 29 times in total. Each
// stored text must stay a separate buffer with its original contents after the source strings
// change.
TEST(ValueArray, GrowingAStringArrayCopiesTheTexts) {
  MY_TArrayAsVector<my_string> a(0, 1);
  std::vector<my_string> sources;
  for (int k = 0; k < 30; ++k) {
    my_string s("sample_");
    s += my_string(std::to_string(k).c_str());
    sources.push_back(s);
    a.Add(sources.back());
  }
  ASSERT_EQ(a.capacity, 30);
  for (int k = 0; k < 30; ++k) {
    sources[k] += "_changed";
    ASSERT_NE(a[k].c_str(), sources[k].c_str());
    EXPECT_EQ(std::string(a[k].c_str()), "sample_" + std::to_string(k));
  }
}

// Assignment takes the source's capacity, count and delta but keeps the target's own initialSize
// (11, not the source's 1). So the Flush below returns the target to 11.
TEST(ValueArray, AssignmentCopiesDeeplyAndKeepsItsOwnInitialSize) {
  MY_TArrayAsVector<my_string> source(0, 5);
  source.Add(my_string("alpha"));
  source.Add(my_string("beta"));
  MY_TArrayAsVector<my_string> target;  // initialSize 11
  target.Add(my_string("old"));

  target = source;
  EXPECT_EQ(target.capacity, source.capacity);
  EXPECT_EQ(target.count, 2);
  EXPECT_EQ(target.delta, 5);
  EXPECT_EQ(target.initialSize, 11);
  EXPECT_NE(target[0].c_str(), source[0].c_str());
  source[0] += "_changed";
  EXPECT_STREQ(target[0].c_str(), "alpha");
  EXPECT_STREQ(target[1].c_str(), "beta");

  // Self-assignment must not release the items before copying them.
  target = target;  // self-assignment keeps the items
  EXPECT_EQ(target.count, 2);
  EXPECT_STREQ(target[1].c_str(), "beta");

  target.Flush();
  EXPECT_EQ(target.capacity, 11);

  // Copy construction, unlike assignment, takes the source's initialSize. copy[0] reads the
  // changed text because source[0] was changed before the copy.
  MY_TArrayAsVector<my_string> copy(source);
  EXPECT_EQ(copy.initialSize, source.initialSize);
  EXPECT_NE(copy[1].c_str(), source[1].c_str());
  EXPECT_STREQ(copy[0].c_str(), "alpha_changed");
}

// ---------------------------------------------------------------------------
// Pointer array
// ---------------------------------------------------------------------------

TEST(PointerArray, HistorySizedArrayGrowsAtTheThousandAndSecondRecord) {
  // upper 1000 gives 1001 slots. Add returns the new count, and the 1002nd add grows the array by
  // the step of 500. A new pointer array owns its items unless told otherwise.
  MY_TIArrayAsVector<Tracked> a(1000, 500);
  EXPECT_EQ(a.capacity, 1001);
  EXPECT_EQ(a.initialSize, 1001);
  EXPECT_NE(a.ownsElements, 0u);
  for (int k = 0; k < 1001; ++k) ASSERT_EQ(a.Add(new Tracked('x')), k + 1);
  EXPECT_EQ(a.capacity, 1001);
  Tracked* last = new Tracked('y');
  EXPECT_EQ(a.Add(last), 1002);
  EXPECT_EQ(a.capacity, 1501);
  EXPECT_EQ(a[1001], last);
  EXPECT_EQ(a[1002], nullptr);  // raises count, slot never written
}

TEST(PointerArray, IndexOperationRaisesCountInsideCapacityAndReadsDummyOutside) {
  // Ownership is switched off because the items are stack objects the array must not delete.
  MY_TIArrayAsVector<Tracked> a(10, 10);
  a.ownsElements = 0;
  Tracked t0('a'), t1('b'), t2('c');
  a.Add(&t0);
  a.Add(&t1);
  a.Add(&t2);

  struct Case {
    std::int64_t index;
    bool isDummy;
    std::int64_t countAfter;
  };
  // Index 1 is inside the count. 11 (the capacity) and -1 fall outside the array and give the
  // dummy. 5 is inside capacity but past the count, so the count rises to 6. 40 gives the dummy
  // again with the count left at 6.
  const Case cases[] = {{1, false, 3}, {11, true, 3}, {-1, true, 3}, {5, false, 6}, {40, true, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index);
    Tracked*& slot = a[c.index];
    EXPECT_EQ(&slot == &a.dummy, c.isDummy);
    EXPECT_EQ(a.count, c.countAfter);
    if (c.isDummy) {
      EXPECT_EQ(slot, nullptr);
      slot = &t0;  // a write through the dummy must not show up later
    }
  }
  // Slots 3 and 4 were taken into the count by the access at index 5 and were never written, so
  // they read null. a[20] is another out-of-range read that must come back null after the earlier
  // writes through the dummy.
  EXPECT_EQ(a[3], nullptr);
  EXPECT_EQ(a[4], nullptr);
  EXPECT_EQ(a[20], nullptr);
}

TEST(PointerArray, OwningArrayDeletesItsItemsOnFlushAndDestruction) {
  // Reset so the counts below are absolute.
  Tracked::live = 0;
  {
    // Capacity 2 grows to 4 and then 6 over five items plus a null pointer. Flush deletes the
    // items and returns the capacity to initialSize 2.
    MY_TIArrayAsVector<Tracked> owning(1, 2);
    for (int k = 0; k < 5; ++k) owning.Add(new Tracked('o'));
    owning.Add(nullptr);
    EXPECT_EQ(owning.capacity, 6);
    owning.Flush();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(owning.capacity, 2);
    EXPECT_EQ(owning.count, 0);
    owning.Add(new Tracked('p'));
    owning.Add(new Tracked('q'));
    EXPECT_EQ(Tracked::live, 2);
  }
  EXPECT_EQ(Tracked::live, 0);

  // kept is the one live object left. The borrowing array stores it three times, and neither its
  // Flush nor its destructor may delete it, so the count stays 1.
  Tracked kept('k');
  {
    // Zero step: capacity goes from 1 to 2 on the second add.
    MY_TIArrayAsVector<Tracked> borrowing(0, 0);
    borrowing.ownsElements = 0;
    borrowing.Add(&kept);
    borrowing.Add(&kept);  // a zero step still grows
    EXPECT_EQ(borrowing.capacity, 2);
    borrowing.Flush();
    borrowing.Add(&kept);
  }
  EXPECT_EQ(Tracked::live, 1);
}

TEST(PointerArray, AddThatCannotGrowKeepsTheSlots) {
  Tracked::live = 0;
  {
    // A step so large that the new slot array cannot be had.
    MY_TIArrayAsVector<Tracked> a(0, std::int64_t{1} << 62);
    Tracked* first = new Tracked('f');
    ASSERT_EQ(a.Add(first), 1);
    Tracked second('s');
    EXPECT_EQ(a.Add(&second), 0);
    EXPECT_EQ(a.capacity, 1);
    EXPECT_EQ(a.count, 1);
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(a.data[0], first);
  }
  EXPECT_EQ(Tracked::live, 0);  // the stored item was still owned and deleted
}

// ---------------------------------------------------------------------------
// Chain
// ---------------------------------------------------------------------------

class ChainTest : public ::testing::Test {
 protected:
  ChainTest() {
    // Reserving first means emplace_back never reallocates. Reallocating would move the Tracked
    // objects and leave the chain pointing at freed storage.
    items_.reserve(5);
    for (char c : std::string("ABCDE")) items_.emplace_back(c);
    for (Tracked& t : items_) chain_.append(&t);
  }

  // The chain read by walking its links, checking count and tail on the way.
  static std::string names(const TISimpleChain<Tracked>& chain) {
    // Walks from head to null and checks the walk against count and tail, so every test that reads
    // the names also checks the chain's bookkeeping.
    std::string out;
    std::int64_t links = 0;
    const TISimpleChain<Tracked>::Link* last = nullptr;
    for (auto* l = chain.head; l != nullptr; l = l->next) {
      out += l->item->name;
      last = l;
      ++links;
    }
    EXPECT_EQ(links, chain.count);
    EXPECT_EQ(chain.tail, last);
    return out;
  }

  // Collects the messages the chain logs for rejected ranks.
  LogCapture log_;
  std::vector<Tracked> items_;
  Tracked newItem_{'N'};
  TISimpleChain<Tracked> chain_;
};

TEST_F(ChainTest, CoalescenceStepByRanks) {
  struct Case {
    int i, j;
    char first, second;
    const char* after;
  };
  // Ranks are 0-based and their order does not matter. The item at the lower rank goes to first
  // and is replaced in place by fresh, and the item at the higher rank goes to second and its link
  // is removed. For {3, 1} on ABCDE, B is returned first, D second, and the chain reads ANCE.
  const Case cases[] = {
      {3, 1, 'B', 'D', "ANCE"}, {1, 3, 'B', 'D', "ANCE"}, {2, 4, 'C', 'E', "ABND"},
      {4, 2, 'C', 'E', "ABND"}, {0, 1, 'A', 'B', "NCDE"}, {1, 0, 'A', 'B', "NCDE"},
      {0, 4, 'A', 'E', "NBCD"}, {3, 4, 'D', 'E', "ABCN"}, {4, 3, 'D', 'E', "ABCN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ranks " << c.i << " and " << c.j);
    // A fresh chain for each case, since every successful call shortens the chain.
    TISimpleChain<Tracked> chain;
    for (Tracked& t : items_) chain.append(&t);
    Tracked* first = nullptr;
    Tracked* second = nullptr;
    Tracked* fresh = &newItem_;
    ASSERT_EQ(chain.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, c.i, c.j), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->name, c.first);
    EXPECT_EQ(second->name, c.second);
    EXPECT_EQ(names(chain), c.after);
    EXPECT_EQ(chain.count, 4);
  }
}

TEST_F(ChainTest, InvalidRanksAreLoggedAndChangeNothing) {
  struct Case {
    int i, j;
    const char* reason;
  };
  // A rank at or beyond the count (5), a negative rank, and equal ranks are each rejected. {9, 9}
  // is both too high and equal, yet reports the rank error, so the range is checked before
  // equality.
  const Case cases[] = {
      {0, 5, "Error: object with a rank higher than the size of the chain list"},
      {5, 0, "Error: object with a rank higher than the size of the chain list"},
      {-1, 2, "Error: object with a negative rank in the chain list"},
      {2, -3, "Error: object with a negative rank in the chain list"},
      {2, 2, "Error: two objects with the same rank in the chain list"},
      {9, 9, "Error: object with a rank higher than the size of the chain list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ranks " << c.i << " and " << c.j);
    Tracked* first = &items_[3];  // what the caller held before: kept
    Tracked* second = nullptr;
    Tracked* fresh = &newItem_;
    EXPECT_EQ(chain_.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, c.i, c.j), 0);
    EXPECT_EQ(first, &items_[3]);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(fresh, &newItem_);
    EXPECT_EQ(names(chain_), "ABCDE");
    // The log holds the two ranks on one line, then the reason.
    const std::string expected = std::to_string(c.i) + " " + std::to_string(c.j) + "\n" + c.reason;
    EXPECT_NE(log_.text().find(expected), std::string::npos) << log_.text();
  }
}

// Ranks 1 and 0 on a two-item chain replace A with N and unlink B, the tail. The one remaining
// link must become both head and tail.
TEST_F(ChainTest, TwoItemChainLeavesTheNewItemAsHeadAndTail) {
  TISimpleChain<Tracked> chain;
  chain.append(&items_[0]);
  chain.append(&items_[1]);
  Tracked* first = nullptr;
  Tracked* second = nullptr;
  Tracked* fresh = &newItem_;
  ASSERT_EQ(chain.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, 1, 0), 1);
  EXPECT_EQ(names(chain), "N");
  EXPECT_EQ(chain.head, chain.tail);
}

TEST_F(ChainTest, NewItemPassedInTheFirstOutputStillTakesTheLowerRank) {
  Tracked* inOut = &newItem_;
  Tracked* second = nullptr;
  // The same pointer is passed as the fresh item and as the first output. The chain still gets N
  // at rank 0 and inOut ends up holding A, so fresh must be read before first is written.
  ASSERT_EQ(chain_.returnTwoElemsAndReplaceFirstByNewElem(inOut, second, inOut, 2, 0), 1);
  EXPECT_EQ(names(chain_), "NBDE");
  EXPECT_EQ(inOut->name, 'A');
  EXPECT_EQ(second->name, 'C');
}

TEST_F(ChainTest, OwningChainDeletesTheSecondItemAndTheRestWithIt) {
  // A snapshot rather than a reset, because the fixture itself holds six live Tracked objects.
  const int base = Tracked::live;
  Tracked* first = nullptr;
  {
    TISimpleChain<Tracked> owning;
    owning.ownsElements = true;
    for (char c : std::string("VWXYZ")) owning.append(new Tracked(c));
    Tracked* second = nullptr;
    Tracked* fresh = new Tracked('N');
    // Ranks 1 and 3 in VWXYZ: W is handed back, and Y is deleted by the owning chain, leaving
    // second null. Of the six objects made, five remain live.
    ASSERT_EQ(owning.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, 1, 3), 1);
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, 'W');         // handed back to the caller, not deleted
    EXPECT_EQ(Tracked::live, base + 5);  // V N X Z in the chain, W with the caller
    EXPECT_EQ(names(owning), "VNXZ");
    // deleteChain deletes the four items and clears head, tail and count, after which the chain
    // takes new items.
    owning.deleteChain();
    EXPECT_EQ(Tracked::live, base + 1);
    EXPECT_EQ(owning.count, 0);
    EXPECT_EQ(owning.head, nullptr);
    EXPECT_EQ(owning.tail, nullptr);
    owning.append(new Tracked('R'));
    owning.append(nullptr);
  }
  EXPECT_EQ(Tracked::live, base + 1);  // the destructor deleted R
  delete first;
  EXPECT_EQ(Tracked::live, base);

  {
    TISimpleChain<Tracked> borrowing;
    for (Tracked& t : items_) borrowing.append(&t);
    // On a non-owning chain, deleteChain unlinks the items without deleting them.
    borrowing.deleteChain();
    borrowing.append(&items_[0]);
  }
  EXPECT_EQ(Tracked::live, base);  // the fixture's items are untouched
}

TEST_F(ChainTest, IterationVisitsItemsInOrderAndStopsAtTheTail) {
  TISimpleChain<Tracked> empty;
  // nextItem before any firstItem gives null, and on an empty chain firstItem returns defaultItem.
  EXPECT_EQ(empty.nextItem(), nullptr);
  EXPECT_EQ(empty.firstItem(), empty.defaultItem);
  EXPECT_EQ(empty.nextItem(), nullptr);

  EXPECT_EQ(chain_.nextItem(), nullptr);  // no iteration started
  std::string seen;
  for (Tracked* t = chain_.firstItem(); t != nullptr; t = chain_.nextItem()) seen += t->name;
  EXPECT_EQ(seen, "ABCDE");
  EXPECT_EQ(chain_.nextItem(), nullptr);
  // After the last item the cursor rests on the tail instead of moving past it.
  EXPECT_EQ(chain_.cursor, chain_.tail);
}

TEST_F(ChainTest, IterationGoesOnAfterTheCursorLinkIsTakenOut) {
  // Four steps leave the cursor on D at rank 3. The merge of ranks 1 and 3 then unlinks D's link,
  // and nextItem must still continue to E.
  chain_.firstItem();
  chain_.nextItem();
  chain_.nextItem();
  ASSERT_EQ(chain_.nextItem()->name, 'D');
  Tracked* first = nullptr;
  Tracked* second = nullptr;
  Tracked* fresh = &newItem_;
  ASSERT_EQ(chain_.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, 1, 3), 1);
  Tracked* next = chain_.nextItem();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->name, 'E');
  EXPECT_EQ(chain_.nextItem(), nullptr);
}

// Merges random pairs down to one lineage, as a deme does, against a vector
// that models the rank order directly.
TEST(ChainModel, RandomMergersMatchAVectorModel) {
  // A fixed seed makes the rank sequence repeatable.
  std::mt19937 gen(20240611u);
  for (int n : {2, 3, 10, 57}) {
    std::vector<Tracked> pool;
    // n starting items plus n - 1 fresh ones fit in 2n, so the pool never reallocates under the
    // chain. Names repeat after 26, so the checks compare pointers.
    pool.reserve(2 * n);
    for (int k = 0; k < 2 * n; ++k) pool.emplace_back(static_cast<char>('a' + k % 26));
    TISimpleChain<Tracked> chain;
    std::vector<Tracked*> model;
    for (int k = 0; k < n; ++k) {
      chain.append(&pool[k]);
      model.push_back(&pool[k]);
    }
    int nextNew = n;
    // Each merger shortens both chain and model by one. After each step the walked links, count
    // and tail must match the model.
    while (model.size() > 1) {
      const int size = static_cast<int>(model.size());
      std::uniform_int_distribution<int> rank(0, size - 1);
      const int i = rank(gen);
      int j = rank(gen);
      while (j == i) j = rank(gen);
      Tracked* fresh = &pool[nextNew++];
      Tracked* first = nullptr;
      Tracked* second = nullptr;
      ASSERT_EQ(chain.returnTwoElemsAndReplaceFirstByNewElem(first, second, fresh, i, j), 1);
      const int lo = std::min(i, j), hi = std::max(i, j);
      EXPECT_EQ(first, model[lo]);
      EXPECT_EQ(second, model[hi]);
      model[lo] = fresh;
      model.erase(model.begin() + hi);

      std::vector<Tracked*> walked;
      for (auto* l = chain.head; l != nullptr; l = l->next) walked.push_back(l->item);
      ASSERT_EQ(walked, model);
      ASSERT_EQ(chain.count, static_cast<std::int64_t>(model.size()));
      ASSERT_EQ(chain.tail->item, model.back());
      ASSERT_EQ(chain.tail->next, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Sorting the multiple-merger records
// ---------------------------------------------------------------------------

// Distinct fake lineage addresses; the sort never dereferences them.
char lineageAnchors[2048];
// Offsets into one char array give distinct, stable addresses.
TNode* lineage(int k) { return reinterpret_cast<TNode*>(&lineageAnchors[k]); }

// Record k holds key k's value, lineage(k) and aux k, so aux tracks the original position and node
// must stay paired with it.
MY_TArrayAsVector<TDescNode> recordsWithKeys(const std::vector<int>& keys) {
  MY_TArrayAsVector<TDescNode> a(0, 10);
  // Size + 1 keeps the request positive for an empty key list, which Resize would refuse.
  a.Resize(static_cast<int>(keys.size()) + 1);
  for (size_t k = 0; k < keys.size(); ++k) {
    a[static_cast<int>(k)] = TDescNode{keys[k], lineage(static_cast<int>(k)), static_cast<int>(k)};
  }
  a.count = static_cast<int>(keys.size());
  return a;
}

std::vector<int> auxOrder(const MY_TArrayAsVector<TDescNode>& a) {
  std::vector<int> out;
  for (int k = 0; k < a.count; ++k) out.push_back(a[k].aux);
  return out;
}

// The same procedure written independently, 1-based on a vector, so that
// the placing of equal keys can be compared on many random inputs.
std::vector<TDescNode> referenceSort(std::vector<TDescNode> v) {
  // Fewer than two records need no sorting.
  if (v.size() < 2) return v;
  size_t smallest = 0;
  for (size_t k = 1; k < v.size(); ++k)
    if (v[k].key < v[smallest].key) smallest = k;
  std::swap(v[0], v[smallest]);
  const int n = static_cast<int>(v.size()) - 1;  // v[1..n]
  // Slot 0 now holds a smallest key, and slots 1..n are heap-sorted as a 1-based array. With one
  // such slot nothing remains.
  if (n < 2) return v;
  // Sifts r down a max-heap, moving to the right child only when its key is strictly larger and
  // stopping once r is not smaller than that child.
  auto siftDown = [&v](TDescNode r, int i, int last) {
    int j = 2 * i;
    while (j <= last) {
      if (j < last && v[j].key < v[j + 1].key) ++j;
      if (!(r.key < v[j].key)) break;
      v[i] = v[j];
      i = j;
      j = 2 * j;
    }
    v[i] = r;
  };
  for (int l = n / 2; l >= 1; --l) siftDown(v[l], l, n);
  // Moves the heap's top to position ir, shrinks the heap, and re-sifts the displaced record. At
  // ir == 1 the last record is placed directly.
  for (int ir = n; ir > 1;) {
    TDescNode r = v[ir];
    v[ir] = v[1];
    --ir;
    if (ir == 1) {
      v[1] = r;
      break;
    }
    siftDown(r, 1, ir);
  }
  return v;
}

TEST(DescNodeSort, HandTracedKeysPlaceEqualKeysAsTheProcedureLeavesThem) {
  // Keys 5 3 3 9 1: slots 0 and 4 swap, then slots 1 to 4 are heap-sorted;
  // the two 3s come out in the reverse of their input order.
  auto a = recordsWithKeys({5, 3, 3, 9, 1});
  a.quickSortArray();
  std::vector<int> keys;
  for (int k = 0; k < a.count; ++k) keys.push_back(a[k].key);
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 3, 5, 9}));
  EXPECT_EQ(auxOrder(a), (std::vector<int>{4, 2, 1, 0, 3}));
  // node must still match aux, so whole records moved together.
  for (int k = 0; k < a.count; ++k) EXPECT_EQ(a[k].node, lineage(a[k].aux));
}

TEST(DescNodeSort, FirstOfTheEqualSmallestKeysGoesToSlotZero) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> aux;
  };
  // {2, 1, 1}: the first 1 (aux 1) swaps with slot 0, giving aux order 1, 2, 0. One record and no
  // records leave the order as given.
  const Case cases[] = {
      {{1, 1}, {0, 1}},
      {{2, 1, 1}, {1, 2, 0}},
      {{4}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    auto a = recordsWithKeys(c.keys);
    a.quickSortArray();
    EXPECT_EQ(auxOrder(a), c.aux);
  }
}

TEST(DescNodeSort, HeapsortLeavesRecordZeroAlone) {
  TDescNode a[6] = {{100, lineage(0), 0}, {7, lineage(1), 1}, {2, lineage(2), 2},
                    {9, lineage(3), 3},   {2, lineage(4), 4}, {1, lineage(5), 5}};
  // heapsort sorts slots 1..5 as a 1-based array, so record 0 stays even though its key 100 is the
  // largest.
  MY_TArrayAsVector<TDescNode>::heapsort(5, a);
  EXPECT_EQ(a[0].key, 100);
  EXPECT_EQ(a[0].aux, 0);
  for (int k = 1; k < 5; ++k) EXPECT_LE(a[k].key, a[k + 1].key);
}

TEST(DescNodeSort, RandomKeysSortLikeStdSortWithPayloadAndProcedureOrder) {
  std::mt19937 gen(12345u);
  // Key ranges 2 and 5 give many ties, and range 1000 gives few.
  for (int n : {2, 3, 4, 7, 16, 64, 301, 1000}) {
    for (int range : {2, 5, 1000}) {
      SCOPED_TRACE(::testing::Message() << n << " records, keys below " << range);
      std::uniform_int_distribution<int> draw(0, range - 1);
      std::vector<int> keys(n);
      for (int& k : keys) k = draw(gen);

      auto a = recordsWithKeys(keys);
      // The input order is copied before sorting, for the reference below.
      std::vector<TDescNode> input(a.data, a.data + n);
      a.quickSortArray();

      std::vector<int> expectedKeys = keys;
      std::sort(expectedKeys.begin(), expectedKeys.end());
      std::vector<int> seenAux;
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(a[k].key, expectedKeys[k]) << "slot " << k;
        ASSERT_EQ(a[k].key, keys[a[k].aux]) << "payload left its key at slot " << k;
        ASSERT_EQ(a[k].node, lineage(a[k].aux));
        seenAux.push_back(a[k].aux);
      }
      std::sort(seenAux.begin(), seenAux.end());
      for (int k = 0; k < n; ++k) ASSERT_EQ(seenAux[k], k);

      const std::vector<TDescNode> reference = referenceSort(input);
      // Matching the reference slot by slot fixes where equal keys land, which the std::sort
      // comparison above cannot check.
      for (int k = 0; k < n; ++k) ASSERT_EQ(a[k].aux, reference[k].aux) << "slot " << k;
    }
  }
}

}  // namespace
