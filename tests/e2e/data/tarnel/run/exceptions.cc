// A C++ program with an exception thrown and caught, iostream and the
// standard containers, from the static C++ library.
// Expected run: prints "caught thrown 2", exits 3.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

int main() {
  std::vector<std::string> words{"alpha", "beta"};
  try {
    throw std::runtime_error("thrown");
  } catch (const std::exception &e) {
    std::cout << "caught " << e.what() << " " << words.size() << std::endl;
  }
  return 3;
}
