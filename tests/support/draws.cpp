/*
 * Reads the process-wide ran3 stream ahead of the code under test and then reseeds it, so that
 * later draws repeat the recorded ones. It also lowers the address-space limit to the process's
 * current size plus a margin.
 */
#include "support/draws.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "stat_utils.h"

namespace testsupport {

std::vector<double> streamAfterSeed(long seed, int count) {
  seed_ran3(seed);
  long idum = 1;
  std::vector<double> u(static_cast<std::size_t>(count));
  for (double& v : u) v = ran3(&idum);
  return u;
}

std::vector<double> drawsOf(long seed, int count) {
  std::vector<double> u = streamAfterSeed(seed, count);
  // Reseeding after the read puts the stream back at its start, so the code under test draws u[0],
  // u[1], ... in order.
  seed_ran3(seed);
  return u;
}

// The generator is seeded twice: inside streamAfterSeed to record the draws, then again here so
// that it restarts where the recording began. operator() uses at(), so a call past `count` throws
// std::out_of_range.
RecordedStream::RecordedStream(long seed, int count) : draws_(streamAfterSeed(seed, count)) { seed_ran3(seed); }

double nextDraw() {
  long idum = 1;
  return ran3(&idum);
}

void capAddressSpace() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // The first field of statm is counted in pages, so pages times the page size gives bytes. If the
  // file cannot be read, pages stays 0 and the cap is just the margin.
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  // 64u << 20 is a 64 MiB margin, set as both the soft and the hard limit.
  const rlimit cap{now + (64u << 20), now + (64u << 20)};
  setrlimit(RLIMIT_AS, &cap);
}

}  // namespace testsupport
