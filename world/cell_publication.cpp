/*
 * Keeps live publications in a chain with the newest on top. Only the top one writes its settings
 * and store into cell's class-wide members. Destroying it hands them to the one below and restores
 * the clock it found.
 */
#include "cell_publication.h"

#include "cell.h"

// The top of the chain; null when no publication lives.
CellPublication* CellPublication::latest_ = nullptr;

CellPublication::CellPublication(TExtendedSettings* settings, StateDB* store)
    : settings_(settings),
      store_(store),
      below_(latest_),
      above_(nullptr),
      timeBefore_(cell::_Current_time),
      realBPTimeBefore_(cell::_Current_RealBP_time) {
  if (below_ != nullptr) below_->above_ = this;
  latest_ = this;
  show();
}

CellPublication::~CellPublication() {
  if (!shown()) {
    // A later publication still shows: this one only leaves the chain.
    above_->below_ = below_;
    if (below_ != nullptr) below_->above_ = above_;
    return;
  }
  latest_ = below_;
  if (below_ != nullptr) {
    below_->above_ = nullptr;
    below_->show();
  } else {
    cell::_Settings = nullptr;
    cell::_States = nullptr;
  }
  // Only the top publication gets here, so the clock goes back to its state from before that one
  // began.
  cell::_Current_time = timeBefore_;
  cell::_Current_RealBP_time = realBPTimeBefore_;
}

void CellPublication::setStore(StateDB* store) {
  store_ = store;
  // A covered publication keeps the new store and shows it when it is uncovered.
  if (shown()) cell::_States = store;
}

void CellPublication::startClock(int realBPTime) {
  cell::_Current_time = 0;
  cell::_Current_RealBP_time = realBPTime;
}

void CellPublication::show() const {
  cell::_Settings = settings_;
  cell::_States = store_;
}
