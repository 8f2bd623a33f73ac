// The fuzz cases on the inputs kept for them: every seed of the committed
// corpora and every input that once made a case fail (crashes/<case>/), each
// a test of its own.  A failing input stays here after its fault is fixed.
#include "fuzz/cases.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string kind;   // locator, transport or run
  fs::path path;
};

void PrintTo(const Input &in, std::ostream *os) { *os << in.path.string(); }

std::vector<Input> inputs_in(const fs::path &root)
{
  std::vector<Input> found;
  for (const char *kind : {"locator", "transport", "run"}) {
    fs::path dir = root / kind;
    if (!fs::is_directory(dir))
      continue;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
      if (e.is_regular_file())
        found.push_back({kind, e.path()});
  }
  std::sort(found.begin(), found.end(), [](const Input &a, const Input &b) { return a.path < b.path; });
  return found;
}

std::string test_name(const Input &in)
{
  std::string name = in.kind + "_" + in.path.filename().string();
  for (char &c : name)
    if (!std::isalnum((unsigned char)c))
      c = '_';
  return name;
}

class Replay : public ::testing::TestWithParam<Input> {};

TEST_P(Replay, HoldsEveryCheck)
{
  std::ifstream file(GetParam().path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  const char *failure = nullptr;
  if (GetParam().kind == "locator")
    failure = fuzzcase::locator_case(bytes.data(), bytes.size());
  else if (GetParam().kind == "transport")
    failure = fuzzcase::transport_case(bytes.data(), bytes.size());
  else
    failure = fuzzcase::run_case(bytes.data(), bytes.size());
  EXPECT_EQ(failure, nullptr) << failure;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Replay, ::testing::ValuesIn(inputs_in(CDRW_SOURCE_DIR "/fuzz/corpus")),
                         [](const ::testing::TestParamInfo<Input> &i) { return test_name(i.param); });
INSTANTIATE_TEST_SUITE_P(Crashes, Replay, ::testing::ValuesIn(inputs_in(CDRW_SOURCE_DIR "/tests/hostile/crashes")),
                         [](const ::testing::TestParamInfo<Input> &i) { return test_name(i.param); });

}  // namespace
