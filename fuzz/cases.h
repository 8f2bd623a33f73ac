// The fuzz cases: each runs one input on the simulated PC and checks what
// must hold whatever the input.  The libFuzzer targets (target.cpp) run them
// under the fuzzer; tests/hostile replays the seed corpora and every input
// that once failed.
#ifndef FUZZ_CASES_H
#define FUZZ_CASES_H

#include <cstddef>
#include <cstdint>

namespace fuzzcase {

// Each returns nullptr when every check held, otherwise what failed.

// The bank locator on an executable-like file made from the input.
const char *locator_case(const uint8_t *data, size_t size);
// One command through the transport against a drive scripted by the input.
const char *transport_case(const uint8_t *data, size_t size);
// A whole run of the program on a machine whose drives the input describes.
const char *run_case(const uint8_t *data, size_t size);
// The reader of recordings on a file made of the input.
const char *recording_case(const uint8_t *data, size_t size);

}  // namespace fuzzcase

#endif
