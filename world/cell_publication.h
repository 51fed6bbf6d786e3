// What the cell code reads of the run it belongs to, through the class-wide
// members of cell: the settings (cell::_Settings), the history store
// (cell::_States) and the clock (cell::_Current_time and
// cell::_Current_RealBP_time). A CellPublication publishes them for as long
// as it lives and withdraws them when it goes; it is the one place that sets
// the settings and the store. The World holds one, and so does every test
// block of cells.
//
//   CellPublication published(&settings, store);  // the cells now read these
//   published.setStore(renewed);                  // the owner renewed its store
//   published.startClock(-20000);                 // generation 0 at 20,000 BP
//
// Publications nest: the members always show the latest one still alive,
// whatever order they go in. When the latest goes, the one below it shows
// again and the clock is given back as it was when the latest began; when
// none is left the settings and the store are null.
#ifndef KESTRAVA2_WORLD_CELL_PUBLICATION_H
#define KESTRAVA2_WORLD_CELL_PUBLICATION_H

class StateDB;
class TExtendedSettings;

class CellPublication {
 public:
  CellPublication(TExtendedSettings* settings, StateDB* store);
  ~CellPublication();
  CellPublication(const CellPublication&) = delete;
  CellPublication& operator=(const CellPublication&) = delete;

  // The owner replaced its store (null: it has none now).
  void setStore(StateDB* store);
  // Generation 0 at the calendar time realBPTime (years).
  void startClock(int realBPTime);

  bool shown() const { return above_ == nullptr; }

 private:
  void show() const;

  TExtendedSettings* settings_;
  StateDB* store_;
  CellPublication* below_;
  CellPublication* above_;
  int timeBefore_;
  int realBPTimeBefore_;

  static CellPublication* latest_;
};

#endif
