#include "deme.h"

TDemeCollection::TDemeCollection() : world(nullptr) {}

TDemeCollection::~TDemeCollection() { Clean_TDemeCollection(); }

int TDemeCollection::initialize(World* w) {
  world = w;
  return 1;
}

void TDemeCollection::Clean_TDemeCollection() {}
