#include <iostream>

int main() {
  std::cout << "kestrava2" << std::endl;
  return 0;
}
