#include <string>
// The guard of s is a plain weak symbol in .sbss, outside any group.
inline const std::string &name() {
  static const std::string s("yaml");
  return s;
}
