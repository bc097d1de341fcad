// A search of a sorted vector that starts from where the last one ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// std::partition_point's answer (before is true for a leading part of the
// items), searched for from hint outwards, hint then set to the answer:
// lookups that move little from one to the next take a few steps each
// instead of a search over the whole vector.
template <typename T, typename Before>
inline size_t partition_point_near(const std::vector<T> &items, size_t &hint, Before before) {
  size_t n = items.size();
  size_t low, high;  // the answer lies in [low, high]; high is n or not before
  size_t at = hint < n ? hint : n;
  if (at < n && before(items[at])) {
    low = at + 1;
    for (size_t step = 1;; step *= 2) {
      if (n - low <= step) {
        high = n;
        break;
      }
      if (!before(items[low + step])) {
        high = low + step;
        break;
      }
      low += step + 1;
    }
  } else {
    high = at;
    for (size_t step = 1;; step *= 2) {
      if (high <= step) {
        low = 0;
        break;
      }
      if (before(items[high - step])) {
        low = high - step + 1;
        break;
      }
      high -= step;
    }
  }
  hint = (size_t)(std::partition_point(items.begin() + (long)low, items.begin() + (long)high, before) -
                  items.begin());
  return hint;
}
