// Backward migration: each lineage of a deme goes back to the origin of an
// individual drawn in its cell, along the arrivals and the moves between
// layers that the demographic phase recorded; lineages of a deme that did
// not exist a generation earlier are redistributed to occupied cells nearby.
// Every move goes through `TDeme::migrate`, which parks the lineage among
// the incoming lineages of its new deme until the generation ends.
//
// Records are read through the collection's history view; draws come from
// the one ran3 stream in a fixed order.
#include <algorithm>

#include "cell.h"
#include "deme.h"
#include "globalDefs.h"
#include "stat_utils.h"

namespace {

// Draws of one lineage's origin that may land on sides without a
// neighbouring cell before the lineage is left where it is.
constexpr int kOriginDrawLimit = 1000;
// Redraws of a multi-origin target before the deme gives up.
constexpr int kTargetRedrawLimit = 1000;

// Where a lineage's parent came from; Stay: it was already in the cell.
enum class Origin { OtherLayer, North, South, East, West, Stay, Nowhere };

// The order in which the redistribution looks at the sides, and their names
// in its log lines.
constexpr Origin kRedistributionSides[4] = {Origin::North, Origin::South, Origin::West, Origin::East};
constexpr const char* kRedistributionNames[4] = {"north", "south", "west", "east"};

const HistoryView& recordedHistory() { return TDeme::_Demes->link.history; }

// A lineage's move goes into its node's history when the run keeps them.
void recordMove(TNode* node, int cellIndex, int generation, int layer) {
  if (TDeme::_Demes->runValues.recordHistories) node->Store_Node_Migration(cellIndex, generation, layer);
}

// The neighbour on a side North .. West; null on no side. Read from a
// table rather than chosen by a branch: the sides of moves come at random.
::cell* neighbourOn(const ::cell& c, Origin side) {
  ::cell* const neighbours[6] = {nullptr, c.north, c.south, c.east, c.west, nullptr};
  const unsigned at = static_cast<unsigned>(side);
  return at < 6 ? neighbours[at] : nullptr;
}

// The cell `steps` cells away in a straight line; null when one is missing.
::cell* cellTowards(::cell* c, Origin side, int steps) {
  for (int k = 0; k < steps && c != nullptr; ++k) c = neighbourOn(*c, side);
  return c;
}

bool heldIndividuals(const ::cell* c, int layer, int generation) {
  return c != nullptr && recordedHistory().N(c->dbIndex, layer, generation) > 0;
}

// ---------------------------------------------------------------------------
// Ordinary migration
// ---------------------------------------------------------------------------

// The arrivals of one generation still to be given to lineages, by origin:
// the other layer, then the sides north, south, east and west.
struct ArrivalPool {
  int otherLayer = 0;
  int fromSide[4] = {0, 0, 0, 0};
  int total = 0;
};

ArrivalPool readArrivals(const HistoryCursor& h, int ft) {
  ArrivalPool pool;
  for (int side = FROM_NORTH; side <= FROM_WEST; ++side) pool.fromSide[side] = h.arrivals(side, ft);
  if (NbDemePerCell > 1) pool.otherLayer = h.fromOtherLayer(ft);
  pool.total = pool.otherLayer + pool.fromSide[0] + pool.fromSide[1] + pool.fromSide[2] + pool.fromSide[3];
  return pool;
}

ArrivalPool readArrivals(int cellIndex, int layer, int ft) {
  const HistoryView& h = recordedHistory();
  ArrivalPool pool;
  for (int side = FROM_NORTH; side <= FROM_WEST; ++side) {
    pool.fromSide[side] = h.arrivals(cellIndex, layer, static_cast<HistorySide>(side), ft);
  }
  if (NbDemePerCell > 1) pool.otherLayer = h.movedBetweenLayers(cellIndex, 1 - layer, layer, ft);
  pool.total = pool.otherLayer + pool.fromSide[0] + pool.fromSide[1] + pool.fromSide[2] + pool.fromSide[3];
  return pool;
}

// The side of an origin North .. West as 0 .. 3, and back.
int sideOf(Origin origin) { return static_cast<int>(origin) - static_cast<int>(Origin::North); }
Origin originOnSide(int side) { return static_cast<Origin>(side + static_cast<int>(Origin::North)); }

// The origin of arrival r in the cumulative order other layer, north, south,
// east, west; a side without a neighbour hands r on to the next side, and
// Nowhere is left when the west has none either. The side that holds r is
// found without a branch per side: the sides are drawn at random, so such
// branches would mostly be mispredicted.
Origin originOf(int r, const ArrivalPool& pool, const ::cell& c) {
  if (NbDemePerCell > 1 && r < pool.otherLayer) return Origin::OtherLayer;
  const int beyondNorth = pool.otherLayer + pool.fromSide[0];
  const int beyondSouth = beyondNorth + pool.fromSide[1];
  const int beyondEast = beyondSouth + pool.fromSide[2];
  int side = (r >= beyondNorth ? 1 : 0) + (r >= beyondSouth ? 1 : 0) + (r >= beyondEast ? 1 : 0);
  for (; side < 4; ++side) {
    if (neighbourOn(c, originOnSide(side)) != nullptr) return originOnSide(side);
  }
  return Origin::Nowhere;
}

// The draws of one lineage's parent after a first that found no neighbour:
// a draw that finds none is made again, at most kOriginDrawLimit draws in
// all; Nowhere when the last found none either.
Origin redrawOrigin(TDeme& d, const ArrivalPool& pool, int among) {
  for (int draws = 1; draws < kOriginDrawLimit; ++draws) {
    const int r = drawIndex(&d.seed, among);
    if (r >= pool.total) return Origin::Stay;
    const Origin origin = originOf(r, pool, *d.cell);
    if (origin != Origin::Nowhere) return origin;
  }
  return Origin::Nowhere;
}

// Lineage i leaves for its origin; the pool loses that arrival.
void moveToOrigin(TDeme& d, int i, Origin origin, ArrivalPool& pool, int layer, int ft) {
  TNode* node = d.lineages[static_cast<std::size_t>(i)];
  if (origin == Origin::OtherLayer) {
    const int other = 1 - layer;
    d.migrate(i, d.cell, other);
    --pool.otherLayer;
    node->layer = other;
    recordMove(node, d.cellIndex, ft - 1, other);
  } else {
    ::cell* target = neighbourOn(*d.cell, origin);
    d.migrate(i, target, layer);
    --pool.fromSide[sideOf(origin)];
    recordMove(node, target->dbIndex, ft - 1, layer);
  }
  --pool.total;
}

void warnNoOrigin(const TDeme& d, int layer, int ft) {
  AOS << "WARNING[TDeme::implementMigration]: Cell " << d.cellIndex << ", Deme " << layer << ", Generation " << ft
      << " -> arrivals recorded from a side without a neighbouring cell: a lineage stays after "
      << kOriginDrawLimit << " draws of its origin" << '\n';
}

// The lineage's parent for draw r among `among`: Stay when r falls beyond
// the arrivals, else the side of arrival r (drawn again while it finds no
// neighbour).
Origin originOfDraw(TDeme& d, const ArrivalPool& pool, int r, int among) {
  Origin origin = r >= pool.total ? Origin::Stay : originOf(r, pool, *d.cell);
  if (origin == Origin::Nowhere) [[unlikely]] origin = redrawOrigin(d, pool, among);
  return origin;
}

// What the individuals a lineage draws its parent among: the `remaining`
// individuals when the cell held at least as many individuals a generation
// earlier as it has lineages now, else the remaining arrivals (the lineage
// then leaves for certain).
int parentsToDrawAmong(const TDeme& d, const ArrivalPool& pool, int before, int remaining) {
  return before != 0 && before >= d.numLineages ? remaining : pool.total;
}

// The lineages from position i on, the one at i having drawn r among
// `among`: each in turn stays or moves; one that moves hands its position
// to the next lineage, so each is considered once.
void drawOriginsFrom(TDeme& d, ArrivalPool& pool, int before, int layer, int ft, int i, int remaining, int r,
                     int among) {
  for (;;) {
    const Origin origin = originOfDraw(d, pool, r, among);
    if (origin == Origin::Stay || origin == Origin::Nowhere) {
      if (origin == Origin::Nowhere) warnNoOrigin(d, layer, ft);
      // The lineage's parent was one of the individuals that stayed: the
      // next lineage draws among the others.
      if (remaining > 0) --remaining;
      ++i;
    } else {
      moveToOrigin(d, i, origin, pool, layer, ft);
      --remaining;
      ++TDeme::numMigrEvents;
    }
    if (i >= d.numLineages) return;
    among = parentsToDrawAmong(d, pool, before, remaining);
    r = drawIndex(&d.seed, among);
  }
}

// Every lineage in turn draws its parent. Most stay, which changes nothing
// but the individuals left to draw among: those draws run here, and the
// first draw of an arrival hands the rest of the lineages to
// drawOriginsFrom.
void drawOrigins(TDeme& d, ArrivalPool& pool, int before, int layer, int ft) {
  int remaining = d.size;
  int i = 0;
  int r = 0;
  int among = 0;
  if (d.firstArrivalDrawn(pool.total, before, i, remaining, r, among)) {
    drawOriginsFrom(d, pool, before, layer, ft, i, remaining, r, among);
  }
}

// ---------------------------------------------------------------------------
// Redistribution of the lineages of a deme that was empty a generation earlier
// ---------------------------------------------------------------------------

// The side of draw r among the sides flagged as occupied.
int flaggedSide(int r, const int flags[4]) {
  int bound = 0;
  for (int side = 0; side < 3; ++side) {
    bound += flags[side];
    if (r < bound) return side;
  }
  return 3;
}

// Every lineage, one at a time, goes to one of the cells `steps` cells away
// on the four sides, drawn uniformly among those that held individuals in
// the layer at ft - 1; false when none did.
bool redistributeAlongSides(TDeme& d, int layer, int steps, int ft) {
  ::cell* targets[4];
  int flags[4];
  int occupied = 0;
  for (int side = 0; side < 4; ++side) {
    targets[side] = cellTowards(d.cell, kRedistributionSides[side], steps);
    flags[side] = heldIndividuals(targets[side], layer, std::max(ft - 1, 0)) ? 1 : 0;
    occupied += flags[side];
  }
  if (occupied == 0) return false;
  while (d.numLineages > 0) {
    const int side = flaggedSide(drawIndex(&d.seed, occupied), flags);
    AOS << (steps == 1 ? "extra gene move to " : "extra gene move two times ") << kRedistributionNames[side]
        << '\n';
    TNode* node = d.lineages[0];
    d.migrate(0, targets[side], layer);
    ++TDeme::numMigrEvents;
    recordMove(node, targets[side]->dbIndex, ft - 1, layer);
  }
  return true;
}

// Every lineage goes to layer `other` of the target cell; only the moves
// within the deme's own cell enter the histories. sideName is null for the
// own cell.
void moveAllToLayer(TDeme& d, ::cell* target, int other, const char* sideName, int ft) {
  while (d.numLineages > 0) {
    if (sideName == nullptr) {
      AOS << "extra gene move to the other population" << '\n';
    } else {
      AOS << "extra gene move to " << sideName << " of the other population" << '\n';
    }
    TNode* node = d.lineages[0];
    d.migrate(0, target, other);
    // The lineage now lies in the other layer, whichever way it got there.
    node->layer = other;
    ++TDeme::numMigrEvents;
    if (sideName == nullptr) recordMove(node, d.cellIndex, ft - 1, other);
  }
}

// With two layers: the other layer of the own cell, else of the first
// direct neighbour that held individuals there at ft - 1; false when none.
bool redistributeToOtherLayer(TDeme& d, int layer, int ft) {
  const int other = 1 - layer;
  const int before = std::max(ft - 1, 0);
  if (heldIndividuals(d.cell, other, before)) {
    moveAllToLayer(d, d.cell, other, nullptr, ft);
    return true;
  }
  for (int side = 0; side < 4; ++side) {
    ::cell* target = neighbourOn(*d.cell, kRedistributionSides[side]);
    if (!heldIndividuals(target, other, before)) continue;
    moveAllToLayer(d, target, other, kRedistributionNames[side], ft);
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDeme: lineage moves
// ---------------------------------------------------------------------------

void TDeme::migrate(const int& i, ::cell* target, const int& targetLayer) {
  TNode* node = takeLineage(i);
  TDemeCollection& demes = *_Demes;
  const int targetIndex = target->dbIndex;
  TDeme* d = demes.deme(targetIndex, targetLayer);
  if (d == nullptr) d = demes.createDeme(targetIndex, target, targetLayer);
  if (d->numLineages == 0 && d->numIncoming == 0) demes.listNewDeme(d);
  d->incoming.push_back(node);
  ++d->numIncoming;
  demes.listUpkeepDue = true;
}

void TDeme::migrateFully(int demeLayer) {
  const int ft = _frictionTime;
  if (size == 0 && numPendingAncient == 0) {
    AOS << "migration from an empty deme (no " << cellIndex << " at time " << ft << ")\n";
  }
  const int previous = std::max(ft - 1, 0);
  ArrivalPool pool;
  int before = 0;
  if (records.valid() && demeLayer == layer) {
    pool = readArrivals(records, ft);
    before = records.N(previous);
    sizeAhead = before;
    sizeAheadGeneration = previous;
    records.prefetch(std::max(previous - kHistoryReadAhead, 0));
  } else {
    pool = readArrivals(cellIndex, demeLayer, ft);
    before = recordedHistory().N(cellIndex, demeLayer, previous);
  }
  if (pool.total == 0) return;
  drawOrigins(*this, pool, before, demeLayer, ft);
  if (before == 0 && numLineages > 0) Move_Genes_If_NextSize_Equal_Zero(demeLayer);
}

void TDeme::continueMigration(int demeLayer, int before, int i, int remaining, int r, int among) {
  const int ft = _frictionTime;
  ArrivalPool pool = readArrivals(records, ft);
  drawOriginsFrom(*this, pool, before, demeLayer, ft, i, remaining, r, among);
  if (before == 0 && numLineages > 0) Move_Genes_If_NextSize_Equal_Zero(demeLayer);
}

void TDeme::Move_Genes_If_NextSize_Equal_Zero(const int& demeLayer) {
  const int ft = _frictionTime;
  AOS << "WARNING[TDeme::Move_Genes_If_NextSize_Equal_Zero]: Cell " << cellIndex << ", Deme " << demeLayer
      << ", Generation " << ft - 1 << " -> Redistribution of " << numLineages << " lineages in neighbouring cells!"
      << '\n';
  if (redistributeAlongSides(*this, demeLayer, 1, ft)) return;
  if (redistributeAlongSides(*this, demeLayer, 2, ft)) return;
  if (NbDemePerCell > 1 && redistributeToOtherLayer(*this, demeLayer, ft)) return;
  AOS << "ERROR[TDeme::implementMigration]: Lineages are prisonner in Cell " << cellIndex << ", Deme " << demeLayer
      << ", at generation " << ft << '\n';
}

void TDeme::implementOverflowMigration(::cell* target, const int& t, const int& targetLayer) {
  while (numLineages > 0) {
    TNode* node = lineages[0];
    migrate(0, target, targetLayer);
    recordMove(node, target->dbIndex, t, targetLayer);
  }
}

void TDeme::implementMultiOriginMigration(const int& t, const float& rate, const int& ownPosition) {
  TDemeCollection& demes = *_Demes;
  int i = 0;
  while (i < numLineages) {
    if (static_cast<float>(ran3(&seed)) >= rate) {
      ++i;
      continue;
    }
    int j = 0;
    // A listed deme other than the own one.
    if (!drawAvoiding(&seed, demes.activeDemeCount, ownPosition, kTargetRedrawLimit, j)) {
      AOS << "WARNING:{TDeme::implementMultiOriginMigration}:[Impossible to find 2 different demes!, security "
             "number reached]"
          << '\n';
      return;
    }
    const DemeSlot slot = demes.activeDemeList[static_cast<std::size_t>(j)];
    recordMove(lineages[static_cast<std::size_t>(i)], slot.cellIndex, t, slot.layer);
    migrate(i, demes.listedDeme(j)->cell, slot.layer);
    ++numMigrEvents;
  }
}
