// The draws of the process-wide generator as tests replay them, and a cap on
// the address space for tests of exhausted memory.
//
//   const std::vector<double> u = testsupport::drawsOf(-17, 4);  // the stream restarts at -17
//   codeUnderTest();                                              // draws u[0], u[1], ...
//   EXPECT_EQ(testsupport::nextDraw(), u[3]);                     // it drew three numbers
#ifndef KESTRAVA2_TESTS_DRAWS_H
#define KESTRAVA2_TESTS_DRAWS_H

#include <vector>

namespace testsupport {

// The first `count` numbers of the stream seeded with `seed`, the stream
// left after them.
std::vector<double> streamAfterSeed(long seed, int count);
// The same, with the stream started again at `seed`, so that the code under
// test draws these numbers.
std::vector<double> drawsOf(long seed, int count);
// The next number of the stream.
double nextDraw();
// Caps this process's address space a little above what it uses now, so
// that a large request fails inside the allocator (run it in a death test's
// child only).
void capAddressSpace();

}  // namespace testsupport

#endif
