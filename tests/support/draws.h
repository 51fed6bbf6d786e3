// The draws of the process-wide generator as tests replay them, and a cap on
// the address space for tests of exhausted memory.
//
//   const std::vector<double> u = testsupport::drawsOf(-17, 4);  // the stream restarts at -17
//   codeUnderTest();                                              // draws u[0], u[1], ...
//   EXPECT_EQ(testsupport::nextDraw(), u[3]);                     // it drew three numbers
#ifndef KESTRAVA2_TESTS_DRAWS_H
#define KESTRAVA2_TESTS_DRAWS_H

#include <cstddef>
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
// The uniforms that a seed gives, handed out one by one, for transcriptions
// of a draw; the generator is left at the same seed for the code under test.
class RecordedStream {
 public:
  RecordedStream(long seed, int count);
  double operator()() { return draws_.at(pos_++); }

 private:
  std::vector<double> draws_;
  std::size_t pos_ = 0;
};

// Caps this process's address space a little above what it uses now, so
// that a large request fails inside the allocator (run it in a death test's
// child only).
void capAddressSpace();

}  // namespace testsupport

#endif
