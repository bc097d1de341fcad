/*
 * Throws one library exception directly and one through a stream, and exits 0 only if both are
 * caught by their types.
 */
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
int main() {
  int ok = 0;
  try {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), std::string("ctx"));
  } catch (const std::system_error &) {
    ok++;
  }
  std::istringstream in("abc");
  // From here a failed read throws, and "abc" is no int.
  in.exceptions(std::ios::failbit);
  try {
    int x;
    in >> x;
  } catch (const std::ios_base::failure &) {
    ok++;
  }
  std::cout << "ok=" << ok << "\n";
  return ok == 2 ? 0 : 1;
}
