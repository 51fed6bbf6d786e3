// The one exception type that leaves an operation: fatal input errors travel
// in it up to the program entry, which prints it and ends the run.
#ifndef KESTRAVA2_CORE_TEXCEPTION_H
#define KESTRAVA2_CORE_TEXCEPTION_H

#include <ostream>

#include "my_cstring.h"

enum EXCEPTION : int { EXC_ERROR = 1, EXC_FATAL = 2, EXC_WARNING = 3 };

class TException {
 public:
  TException(const my_string& message, EXCEPTION kind);
  ~TException();

  const my_string& getMessage() const { return message; }
  EXCEPTION getKind() const { return kind; }

  friend std::ostream& operator<<(std::ostream& out, const TException& e);

 private:
  my_string message;
  EXCEPTION kind;
};

#endif
