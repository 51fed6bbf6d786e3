#include <algorithm>
#include <new>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"

// Every entry starts at this value, which stays where no proportion is
// computed (chromosomes with recombination, failed trees).
constexpr float kNoProportion = 999999.0f;

void TDemeCollection::creatPropLineagesMatrix(const int& S, const int& D) {
  delete_PropLineagesMatrix();
  const int rows = D >= 0 ? D + 1 : 0;
  const int simulations = std::max(S, 0);
  const int chromosomes = std::max(numIndepLoci, 0);
  try {
    propLineagesMatrix = new float**[static_cast<std::size_t>(std::max(rows, 1))]();
    propRows_ = rows;
    propSimulations_ = simulations;
    propChromosomes_ = chromosomes;
    for (int r = 0; r < rows; ++r) {
      propLineagesMatrix[r] = new float*[static_cast<std::size_t>(std::max(simulations, 1))]();
      for (int s = 0; s < simulations; ++s) {
        propLineagesMatrix[r][s] = new float[static_cast<std::size_t>(std::max(chromosomes, 1))];
        std::fill(propLineagesMatrix[r][s], propLineagesMatrix[r][s] + std::max(chromosomes, 1), kNoProportion);
      }
    }
  } catch (const std::bad_alloc&) {
    delete_PropLineagesMatrix();
    const char* message = "TDemeCollection::creatPropLineagesMatrix() : Memory allocation problem. Exiting program";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
}

// Released with the dimensions it was made with, whatever the counts of the
// collection have become since.
void TDemeCollection::delete_PropLineagesMatrix() {
  if (propLineagesMatrix == nullptr) return;
  for (int r = 0; r < propRows_; ++r) {
    if (propLineagesMatrix[r] == nullptr) continue;
    for (int s = 0; s < propSimulations_; ++s) delete[] propLineagesMatrix[r][s];
    delete[] propLineagesMatrix[r];
  }
  delete[] propLineagesMatrix;
  propLineagesMatrix = nullptr;
  propRows_ = 0;
  propSimulations_ = 0;
  propChromosomes_ = 0;
}
