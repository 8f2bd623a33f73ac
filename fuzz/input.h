// The fuzz input as the cases read it: front to back, a byte or a little-
// endian number at a time, every byte past its end reading 0, so that any
// input, even an empty one, describes a whole case.
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

namespace fuzzcase {

struct Input {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  uint8_t byte() { return at < size ? data[at++] : 0; }
  // The low byte first; each read in a statement of its own, so that the
  // order does not rest on how a compiler orders the operands of an
  // expression.
  uint16_t u16()
  {
    const uint16_t low = byte();
    return (uint16_t)(low | byte() << 8);
  }
  uint32_t u24()
  {
    const uint32_t low = u16();
    return low | (uint32_t)byte() << 16;
  }
  // An entry of `table`, chosen by the next byte.
  template <typename T, size_t N>
  const T &pick(const T (&table)[N])
  {
    return table[byte() % N];
  }
};

}  // namespace fuzzcase

#endif
