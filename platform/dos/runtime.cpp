// What the compiler's output expects of a runtime beyond the C library
// functions: 64-bit division, which the formatter's numbers use.  The
// 32-bit libgcc is protected-mode code and cannot be linked into a
// real-mode program.
#include <cstdint>

extern "C" {

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *remainder)
{
  uint64_t q = 0;
  uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = r << 1 | (n >> bit & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) *remainder = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return __udivmoddi4(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d)
{
  uint64_t r;
  __udivmoddi4(n, d, &r);
  return r;
}

}  // extern "C"
