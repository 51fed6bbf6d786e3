// Process-wide globals of the core: the log stream and the layer count.
#ifndef KESTRAVA2_CORE_GLOBALDEFS_H
#define KESTRAVA2_CORE_GLOBALDEFS_H

#include <fstream>

// The log file "kestrava2.log" in the working directory, opened and emptied
// before main runs. Every subsystem writes whole lines ended by std::endl.
extern std::ofstream AOS;

// Name of the log file that AOS is opened on at start-up.
constexpr const char* KESTRAVA2_LOG_FILE = "kestrava2.log";

extern int NbDemePerCell;          // population layers per cell: 1 or 2
extern int previousNbDemePerCell;  // layer count of the previous World
extern bool UsingKovelLattice;     // lattice migration-rate approximation on
extern int NO_LAND;                // no-data value of the last grid header read

#endif
