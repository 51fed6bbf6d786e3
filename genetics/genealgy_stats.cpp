#include "deme.h"
#include "migrmat.h"

// Made only by the between-deme statistics.
void TDemeCollection::releaseStatisticsMatrices() {
  delete coalTimeSums;
  delete pairwiseDifferences;
  delete minCoalTimes;
  coalTimeSums = nullptr;
  pairwiseDifferences = nullptr;
  minCoalTimes = nullptr;
}
