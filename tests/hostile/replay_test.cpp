// The fuzz cases on the inputs kept for them: the seeds of the committed
// corpora, case by case, and every input that once made a case fail
// (crashes/<case>/), each a test of its own.  A failing input stays here
// after its fault is fixed.
#include "fuzz/cases.h"
#include "tests/kit/kit.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string kind;  // locator, transport, run or recording
  fs::path path;
};

void PrintTo(const Input &in, std::ostream *os) { *os << in.path.string(); }

std::vector<Input> inputs_in(const fs::path &root)
{
  std::vector<Input> found;
  for (const char *kind : {"locator", "transport", "run", "recording"}) {
    fs::path dir = root / kind;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
      if (e.is_regular_file()) found.push_back({kind, e.path()});
  }
  std::sort(found.begin(), found.end(), [](const Input &a, const Input &b) { return a.path < b.path; });
  return found;
}

std::string test_name(const Input &in)
{
  std::string name = in.kind + "_" + in.path.filename().string();
  for (char &c : name)
    if (!std::isalnum((unsigned char)c)) c = '_';
  return name;
}

const char *run_case(const Input &in)
{
  const std::vector<uint8_t> bytes = kit::read_bytes(in.path);
  if (in.kind == "locator") return fuzzcase::locator_case(bytes.data(), bytes.size());
  if (in.kind == "transport") return fuzzcase::transport_case(bytes.data(), bytes.size());
  if (in.kind == "recording") return fuzzcase::recording_case(bytes.data(), bytes.size());
  return fuzzcase::run_case(bytes.data(), bytes.size());
}

// The seeds of one case, in one process as the fuzzer runs them.
class Seeds : public ::testing::TestWithParam<const char *> {};

TEST_P(Seeds, HoldEveryCheck)
{
  int inputs = 0;
  for (const Input &in : inputs_in(CDRW_SOURCE_DIR "/fuzz/corpus")) {
    if (in.kind != GetParam()) continue;
    inputs++;
    const char *failure = run_case(in);
    EXPECT_EQ(failure, nullptr) << in.path << ": " << failure;
  }
  EXPECT_GT(inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Seeds, ::testing::Values("locator", "transport", "run", "recording"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// Each input that once failed, in a process of its own.
class Crash : public ::testing::TestWithParam<Input> {};

TEST_P(Crash, HoldsEveryCheck)
{
  const char *failure = run_case(GetParam());
  EXPECT_EQ(failure, nullptr) << failure;
}

INSTANTIATE_TEST_SUITE_P(Kept, Crash, ::testing::ValuesIn(inputs_in(CDRW_SOURCE_DIR "/tests/hostile/crashes")),
                         [](const ::testing::TestParamInfo<Input> &i) { return test_name(i.param); });

}  // namespace
