// Process-wide globals of the core: the log stream with its echo of error
// lines, the layer count, and the opening of input files with a reason when
// they cannot be read.
#ifndef KESTRAVA2_CORE_GLOBALDEFS_H
#define KESTRAVA2_CORE_GLOBALDEFS_H

#include <fstream>
#include <ostream>
#include <string>

// The log file "kestrava2.log" in the working directory, opened and emptied
// before main runs. Every subsystem writes whole lines ended by std::endl.
extern std::ofstream AOS;

// Name of the log file that AOS is opened on at start-up.
constexpr const char* KESTRAVA2_LOG_FILE = "kestrava2.log";

extern int NbDemePerCell;          // population layers per cell: 1 or 2
extern int previousNbDemePerCell;  // layer count of the previous World
extern bool UsingKovelLattice;     // lattice migration-rate approximation on
extern int NO_LAND;                // no-data value of the last grid header read

// From this call on, every line written to AOS that holds "ERROR" is also
// written to echo (the program passes standard error), whatever becomes of
// the log file itself; the first such line is kept for firstLoggedError.
// AOS keeps its file: open, close and is_open act on it as before, but a
// write that does not reach the file no longer puts AOS in error (see
// logWriteFailed).
void echoLogErrors(std::ostream& echo);

// The next non-empty line written to AOS reports an error although it does
// not hold "ERROR" (a message whose text is fixed): it is echoed and may
// become the first logged error like the others.
void nextLogLineIsError();

// Whether, since echoLogErrors, something written to AOS did not reach the
// log file (not created, closed, or a write that failed).
bool logWriteFailed();

// The first error line written to AOS since echoLogErrors, without its
// leading blanks; empty when there was none.
std::string firstLoggedError();

// Opens a text input file. Returns an empty text when in is open on it;
// otherwise the reason, to follow the quoted path in a message: "does not
// exist or cannot be read" or "is a directory, not a file".
std::string openInputFile(std::ifstream& in, const char* path);

#endif
