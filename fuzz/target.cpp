// One libFuzzer target: FUZZ_CASE names the case of cases.h it runs.  A
// failed check ends the run as a crash, so libFuzzer keeps the input.
#include "fuzz/cases.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (const char *failure = fuzzcase::FUZZ_CASE(data, size)) {
    std::fprintf(stderr, "%s: %s\n", FUZZ_NAME, failure);
    std::abort();
  }
  return 0;
}
