// A test executable that cannot list its tests: the build must stop with this message.
#include <iostream>

int main() {
  std::cerr << "error: the test database is not configured\n";
  return 101;
}
