// The one hand-over of the World to the genetic phase: the batch calls
// World::SimulateGeneticData once per demographic simulation when genetic
// simulations are asked for.
#include <iostream>

#include "globalDefs.h"
#include "world.h"

// The coalescent genetic phase is not part of this version: a run that asks
// for genetic simulations ends its batch with an error instead of producing
// files that would look complete.
int World::SimulateGeneticData() {
  const char* message =
      "ERROR: the genetic simulations are not available in this version of kestrava2; set "
      "NumGeneticSimulations=0 to run the demographic phase alone";
  AOS << message << std::endl;
  std::cout << message << std::endl;
  return 0;
}
