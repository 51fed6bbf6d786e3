// The three collection templates of the system.
//
// MY_TArrayAsVector holds values (ints, doubles, strings, loci, sort records),
// MY_TIArrayAsVector holds pointers and may own what they point to (history
// records, candidate nodes), and TISimpleChain is the singly linked chain of
// gene-tree nodes and deme lineages. Their fields are public on purpose: the
// sample reader appends to a value array by hand and the deme code walks and
// unlinks chain links itself, so the layout is part of the interface.
#ifndef KESTRAVA2_CORE_CONTAINERS_H
#define KESTRAVA2_CORE_CONTAINERS_H

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <utility>

#include "descnode.h"
#include "globalDefs.h"
#include "my_cstring.h"

// ---------------------------------------------------------------------------
// Growable array of values.
// ---------------------------------------------------------------------------
template <class T>
class MY_TArrayAsVector {
 public:
  T* data;          // `capacity` items
  int capacity;     // slots of data
  int initialSize;  // the capacity Flush restores
  int count;        // slots in use: 0 .. count - 1
  int spare;        // always 0
  int delta;        // growth step of Add

  MY_TArrayAsVector() : MY_TArrayAsVector(10, 10) {}

  MY_TArrayAsVector(const int& upper, const int& growth)
      : data(nullptr),
        capacity(upper + 1),
        initialSize(upper + 1),
        count(0),
        spare(0),
        delta(growth) {
    data = newItems(capacity);
  }

  // Deep, like the assignment; a shallow copy would free the items twice.
  MY_TArrayAsVector(const MY_TArrayAsVector& other)
      : data(nullptr),
        capacity(other.capacity),
        initialSize(other.initialSize),
        count(other.count),
        spare(other.spare),
        delta(other.delta) {
    std::unique_ptr<T[]> fresh(newItems(capacity));
    std::copy(other.data, other.data + other.count, fresh.get());
    data = fresh.release();
  }

  ~MY_TArrayAsVector() { delete[] data; }

  // Takes the other array's capacity, count, spare and growth step but keeps
  // this array's initialSize, so a later Flush returns to this array's size.
  // Exhausted memory throws std::bad_alloc and leaves this array unchanged.
  MY_TArrayAsVector& operator=(const MY_TArrayAsVector& other) {
    if (this == &other) return *this;
    std::unique_ptr<T[]> fresh(newItems(other.capacity));
    std::copy(other.data, other.data + other.count, fresh.get());
    delete[] data;
    data = fresh.release();
    capacity = other.capacity;
    count = other.count;
    spare = other.spare;
    delta = other.delta;
    return *this;
  }

  // No range test in release builds: callers stay below capacity.
  T& operator[](int i) {
    assert(i >= 0 && i < capacity);
    return data[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && i < capacity);
    return data[i];
  }

  // Appends a copy of item, growing by delta slots when full (by one slot
  // when delta is not positive, so that a full array is never written past).
  // Exhausted memory throws std::bad_alloc and leaves the array unchanged.
  void Add(const T& item) {
    assert(count <= capacity);
    if (count < capacity) {
      data[count] = item;
    } else {
      const int grown = capacity + growthStep();
      std::unique_ptr<T[]> fresh(newItems(grown));
      std::copy(data, data + capacity, fresh.get());
      fresh[count] = item;  // before the old array goes: item may live in it
      delete[] data;
      data = fresh.release();
      capacity = grown;
    }
    ++count;
  }

  // Empties the array back to initialSize slots. Never fails: when memory
  // for a new array cannot be had, the current one is kept, emptied.
  void Flush() {
    T* fresh = nullptr;
    try {
      fresh = newItems(initialSize);
    } catch (const std::bad_alloc&) {
      fresh = nullptr;
    }
    if (fresh != nullptr) {
      delete[] data;
      data = fresh;
      capacity = initialSize;
    }
    count = 0;
    spare = 0;
  }

  // Replaces the items by n default items; initialSize is kept. Exhausted
  // memory (or a negative n) throws std::bad_alloc, the array unchanged.
  void Reallocate(int n) {
    T* fresh = newItems(n);
    delete[] data;
    data = fresh;
    capacity = n;
    count = 0;
    spare = 0;
  }

  // Gives the array n slots, keeping the items that fit (never reading past
  // the old capacity). Returns n, or 0 with the array unchanged when n is
  // below 1 or the memory cannot be had. Meant for growing; when it does
  // shrink, count is cut to n.
  int Resize(int n) {
    if (n < 1) return 0;
    try {
      std::unique_ptr<T[]> fresh(newItems(n));
      const int kept = std::min(n, capacity);
      std::copy(data, data + kept, fresh.get());
      delete[] data;
      data = fresh.release();
    } catch (const std::bad_alloc&) {
      return 0;
    }
    capacity = n;
    count = std::min(count, n);
    return n;
  }

  // Sorts slots 0 .. count - 1 by ascending key: the first record of the
  // smallest key goes to slot 0, then slots 1 .. count - 1 are heap-sorted.
  // Equal keys end in the order this procedure leaves them, which fixes the
  // merger order of the multiple-merger step; keep it exactly.
  void quickSortArray()
    requires std::same_as<T, TDescNode>
  {
    if (count < 2) return;
    int smallest = 0;
    for (int i = 1; i < count; ++i) {
      if (data[i].key < data[smallest].key) smallest = i;
    }
    std::swap(data[0], data[smallest]);
    heapsort(count - 1, data);
  }

  // Heap sort of a[1] .. a[n] by ascending key; a[0] is not touched. The
  // records move whole.
  static void heapsort(int n, T* a)
    requires std::same_as<T, TDescNode>
  {
    if (n < 2) return;
    int l = n / 2 + 1;
    int ir = n;
    for (;;) {
      T r;
      if (l > 1) {
        r = a[--l];
      } else {
        r = a[ir];
        a[ir] = a[1];
        if (--ir == 1) {
          a[1] = r;
          return;
        }
      }
      int i = l;
      int j = l + l;
      while (j <= ir) {
        if (j < ir && a[j].key < a[j + 1].key) ++j;
        if (r.key < a[j].key) {
          a[i] = a[j];
          i = j;
          j += j;
        } else {
          break;
        }
      }
      a[i] = r;
    }
  }

 private:
  // Value-initialised: numbers start at 0, records at (-1, null, -1).
  static T* newItems(int n) { return new T[n](); }
  int growthStep() const { return delta > 0 ? delta : 1; }
};

// ---------------------------------------------------------------------------
// Growable array of pointers, optionally owning what they point to.
// ---------------------------------------------------------------------------
template <class T>
class MY_TIArrayAsVector {
 public:
  T** data;                    // `capacity` pointer slots
  std::int64_t capacity;       // slots of data
  std::int64_t count;          // slots in use
  std::int64_t initialSize;    // the capacity Flush restores
  std::int64_t spare;          // always 0
  std::int64_t delta;          // growth step of Add
  T* dummy;                    // what an index outside the slots reads
  std::uint64_t ownsElements;  // non-zero: items are deleted with the array

  MY_TIArrayAsVector(const std::int64_t& upper, const std::int64_t& growth)
      : data(nullptr),
        capacity(upper + 1),
        count(0),
        initialSize(upper + 1),
        spare(0),
        delta(growth),
        dummy(nullptr),
        ownsElements(1) {
    data = newSlots(capacity);
  }

  MY_TIArrayAsVector(const MY_TIArrayAsVector&) = delete;
  MY_TIArrayAsVector& operator=(const MY_TIArrayAsVector&) = delete;

  ~MY_TIArrayAsVector() {
    deleteOwnedItems();
    delete[] data;
  }

  // Below count: slot i. From count to capacity - 1: slot i, and count
  // becomes i + 1 (the slots passed over hold null). Anywhere else, negative
  // indexes included: the dummy slot, reset to null on every such access so
  // that a write through it never shows up in a later read.
  T*& operator[](std::int64_t i) {
    if (i >= 0 && i < capacity) {
      if (i >= count) count = i + 1;
      return data[i];
    }
    dummy = nullptr;
    return dummy;
  }

  // Appends the pointer and returns the new count. When the slots cannot be
  // grown (memory exhausted) the array keeps its slots and items, the pointer
  // is not stored and the result is 0.
  std::int64_t Add(T* item) {
    if (count == capacity && !grow()) return 0;
    data[count++] = item;
    return count;
  }

  // Deletes the owned items and returns to initialSize empty slots. When a
  // new slot array cannot be had, the current one is kept, emptied.
  void Flush() {
    deleteOwnedItems();
    T** fresh = nullptr;
    try {
      fresh = newSlots(initialSize);
    } catch (const std::bad_alloc&) {
      fresh = nullptr;
    }
    if (fresh != nullptr) {
      delete[] data;
      data = fresh;
      capacity = initialSize;
    }
    count = 0;
    spare = 0;
  }

 private:
  static T** newSlots(std::int64_t n) { return new T*[n](); }

  bool grow() {
    const std::int64_t step = delta > 0 ? delta : 1;
    if (step > std::numeric_limits<std::int64_t>::max() - capacity) return false;
    T** fresh = nullptr;
    try {
      fresh = newSlots(capacity + step);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::copy(data, data + capacity, fresh);
    delete[] data;
    data = fresh;
    capacity += step;
    return true;
  }

  void deleteOwnedItems() {
    for (std::int64_t i = 0; i < count; ++i) {
      if (ownsElements != 0 && data[i] != nullptr) delete data[i];
      data[i] = nullptr;
    }
  }
};

// ---------------------------------------------------------------------------
// Singly linked chain of pointers: the nodes of a gene tree (owning) and the
// lineage chains of a deme (not owning). The rank of an item is its position
// from head, starting at 0.
// ---------------------------------------------------------------------------
template <class T>
class TISimpleChain {
 public:
  struct Link {
    T* item;
    Link* next;  // null at the last link
  };

  Link* cursor;        // link of the running iteration
  Link* head;          // null when empty
  Link* tail;          // null when empty
  T* defaultItem;      // what the first item of an empty chain reads as
  std::int64_t count;  // number of links
  bool ownsElements;   // true: an item is deleted when its link is freed

  TISimpleChain()
      : cursor(nullptr),
        head(nullptr),
        tail(nullptr),
        defaultItem(nullptr),
        count(0),
        ownsElements(false) {}

  TISimpleChain(const TISimpleChain&) = delete;
  TISimpleChain& operator=(const TISimpleChain&) = delete;

  ~TISimpleChain() { deleteChain(); }

  // Links the item after tail. Exhausted memory throws std::bad_alloc and
  // leaves the chain unchanged.
  void append(T* item) {
    Link* link = new Link{item, nullptr};
    if (tail == nullptr) {
      head = link;
    } else {
      tail->next = link;
    }
    tail = link;
    ++count;
  }

  // Starts an iteration: head's item, or defaultItem on an empty chain.
  T* firstItem() {
    cursor = head;
    return head != nullptr ? head->item : defaultItem;
  }

  // The item after the cursor; null at the tail (the cursor stays there)
  // and when no iteration was started.
  T* nextItem() {
    if (cursor == nullptr || cursor == tail) return nullptr;
    cursor = cursor->next;
    return cursor->item;
  }

  // Frees every link, deleting its item first when the chain owns items.
  void deleteChain() {
    Link* link = head;
    while (link != nullptr) {
      Link* next = link->next;
      if (ownsElements && link->item != nullptr) delete link->item;
      delete link;
      link = next;
    }
    cursor = nullptr;
    head = nullptr;
    tail = nullptr;
    count = 0;
  }

  // The list step of a coalescence. With lo and hi the smaller and larger of
  // the ranks i and j: firstOut receives the item at lo and newItem takes its
  // place in that link; secondOut receives the item at hi, whose link is
  // unlinked and freed (its predecessor becomes tail when it was the last).
  // An owning chain deletes the item at hi and sets secondOut to null.
  // Returns 1; returns 0 with the chain and both outputs as they were when a
  // rank is negative or not below count, or the two ranks are equal (the
  // ranks and the reason go to the log), so the caller can tell that nothing
  // merged.
  int returnTwoElemsAndReplaceFirstByNewElem(T*& firstOut, T*& secondOut, T*& newItem,
                                             const int& i, const int& j) {
    if (!ranksAreValid(i, j)) return 0;
    T* const replacement = newItem;
    const int lo = std::min(i, j);
    const int hi = std::max(i, j);
    Link* atLo = head;
    for (int r = 0; r < lo; ++r) atLo = atLo->next;
    Link* beforeHi = atLo;
    for (int r = lo; r < hi - 1; ++r) beforeHi = beforeHi->next;
    Link* removed = beforeHi->next;

    T* const first = atLo->item;
    T* const second = removed->item;
    atLo->item = replacement;
    beforeHi->next = removed->next;
    if (removed == tail) tail = beforeHi;
    // A running iteration continues with the item after the removed one.
    if (cursor == removed) cursor = beforeHi;
    --count;
    delete removed;

    firstOut = first;
    if (ownsElements) {
      delete second;
      secondOut = nullptr;
    } else {
      secondOut = second;
    }
    return 1;
  }

 private:
  bool ranksAreValid(int i, int j) const {
    const char* reason = nullptr;
    if (i >= count || j >= count) {
      reason = "Error: object with a rank higher than the size of the chain list";
    } else if (i < 0 || j < 0) {
      reason = "Error: object with a negative rank in the chain list";
    } else if (i == j) {
      reason = "Error: two objects with the same rank in the chain list";
    }
    if (reason == nullptr) return true;
    AOS << i << " " << j << "\n" << reason << std::endl;
    return false;
  }
};

// The value-array instances are compiled once, in containers.cpp. The
// instances over TLocus, TNode and StateOfDemes belong to their own
// subsystems and are made where those types are complete.
extern template class MY_TArrayAsVector<int>;
extern template class MY_TArrayAsVector<double>;
extern template class MY_TArrayAsVector<float>;
extern template class MY_TArrayAsVector<my_string>;
extern template class MY_TArrayAsVector<TDescNode>;

#endif
