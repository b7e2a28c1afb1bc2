// Averages, extremes, sums, sorts with a companion index array and threshold
// counts over plain arrays, for the programs of the mining side. Pure
// functions: no state, no lock, no log. Sums wrap as 32-bit unsigned numbers
// on purpose (the callers' stored results rely on it).
#include <cstdint>
#include <utility>

#include "velkor.h"

namespace {

template <class T>
uint32_t sum_u32(const T* a, unsigned int len) {
  uint32_t sum = 0;
  for (unsigned int i = 0; i < len; ++i) sum += static_cast<uint32_t>(a[i]);
  return sum;
}

template <class T, class Better>
T pick(const T* a, unsigned int len, Better better) {
  if (!a || len == 0) return T{};
  T best = a[0];
  for (unsigned int i = 1; i < len; ++i)
    if (better(a[i], best)) best = a[i];
  return best;
}

// Bubble sort exchanging neighbours only when strictly out of order (stable);
// every exchange is mirrored in the index array.
template <class T, class I, class OutOfOrder>
int sort_with_index(T* a, I* index, unsigned int len, OutOfOrder out_of_order) {
  if (len == 0 || !a || !index) return -1;
  for (unsigned int pass = 0; pass + 1 < len; ++pass) {
    bool swapped = false;
    for (unsigned int j = 0; j + 1 < len - pass; ++j) {
      if (out_of_order(a[j], a[j + 1])) {
        std::swap(a[j], a[j + 1]);
        std::swap(index[j], index[j + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  return 0;
}

template <class Pred>
int count_if(unsigned int len, Pred pred) {
  if (len == 0) return -1;
  int n = 0;
  for (unsigned int i = 0; i < len; ++i)
    if (pred(i)) ++n;
  return n;
}

constexpr unsigned int k_max_double_len = 16;

}  // namespace

extern "C" unsigned char avg_uchar(const unsigned char* a, unsigned int len) noexcept {
  return a && len ? static_cast<unsigned char>(sum_u32(a, len) / len) : 0;
}
extern "C" unsigned int avg_uint(const unsigned int* a, unsigned int len) noexcept {
  return a && len ? sum_u32(a, len) / len : 0;
}
extern "C" unsigned int avg_int(const int* a, unsigned int len) noexcept {
  return a && len ? sum_u32(a, len) / len : 0;
}
extern "C" double avg_double(const double* a, unsigned int len) noexcept {
  if (!a || len == 0) return 0.0;
  double sum = 0.0;
  for (unsigned int i = 0; i < len; ++i) sum += a[i];
  return sum / len;
}

extern "C" unsigned int max_uint(const unsigned int* a, unsigned int len) noexcept {
  return pick(a, len, [](unsigned int x, unsigned int b) { return x > b; });
}
extern "C" unsigned int min_uint(const unsigned int* a, unsigned int len) noexcept {
  return pick(a, len, [](unsigned int x, unsigned int b) { return x < b; });
}
extern "C" int max_int(const int* a, unsigned int len) noexcept {
  return pick(a, len, [](int x, int b) { return x > b; });
}
extern "C" int min_int(const int* a, unsigned int len) noexcept {
  return pick(a, len, [](int x, int b) { return x < b; });
}
extern "C" int sum_int(const int* a, unsigned int len) noexcept {
  return a ? static_cast<int>(sum_u32(a, len)) : 0;
}

// The first of a private copy sorted in descending order, as the mining
// programs have always computed it (so NaN elements behave the same).
extern "C" double max_double(const double* a, unsigned int len) noexcept {
  if (!a || len == 0 || len > k_max_double_len) return 0.0;
  double copy[k_max_double_len];
  int index[k_max_double_len] = {};
  for (unsigned int i = 0; i < len; ++i) copy[i] = a[i];
  (void)sort_with_index(copy, index, len, [](double x, double y) { return x < y; });
  return copy[0];
}

extern "C" int min_sort_with_index(unsigned int* a, unsigned int* index, unsigned int len) noexcept {
  return sort_with_index(a, index, len, [](unsigned int x, unsigned int y) { return x > y; });
}
extern "C" int min_sort_with_index_int(int* a, unsigned int* index, unsigned int len) noexcept {
  return sort_with_index(a, index, len, [](int x, int y) { return x > y; });
}
extern "C" int max_int_sort_with_index(int* a, int* index, unsigned int len) noexcept {
  return sort_with_index(a, index, len, [](int x, int y) { return x < y; });
}
extern "C" int max_double_sort_with_index(double* a, int* index, unsigned int len) noexcept {
  return sort_with_index(a, index, len, [](double x, double y) { return x < y; });
}

extern "C" int sort_less_count(const unsigned int* a, unsigned int len, unsigned int target) noexcept {
  if (!a) return -1;
  return count_if(len, [&](unsigned int i) { return a[i] < target; });
}
extern "C" int sort_less_count_int(const int* a, unsigned int len, const int* target) noexcept {
  if (!a || !target) return -1;
  return count_if(len, [&](unsigned int i) { return a[i] < target[i]; });
}
extern "C" int greater_eq_count_int(const int* a, unsigned int len, int target) noexcept {
  if (!a) return -1;
  return count_if(len, [&](unsigned int i) { return a[i] >= target; });
}
extern "C" int array_greater_eq_count_int(const int* a, unsigned int len, const int* target) noexcept {
  if (!a || !target) return -1;
  return count_if(len, [&](unsigned int i) { return a[i] >= target[i]; });
}
