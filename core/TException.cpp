/*
 * Builds the exception from its message and kind, and prints it after a prefix chosen by kind.
 */
#include "TException.h"

TException::TException(const my_string& m, EXCEPTION k) : message(m), kind(k) {}

TException::~TException() = default;

std::ostream& operator<<(std::ostream& out, const TException& e) {
  switch (static_cast<int>(e.kind)) {
    case 1:
      out << "\nERROR: ";
      break;
    case 2:
      out << "\nFATAL ERROR: ";
      break;
    // Kind 3, and any other number but 1 or 2, prints as a warning.
    default:
      out << "\nWARNING: ";
      break;
  }
  return out << e.message;
}
