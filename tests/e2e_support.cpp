/*
 * Runs built programs as child processes for the tests and gathers what they leave behind. Each
 * run passes its standard input, output and error through files in the test's own folder, so SetUp
 * must have made that folder first. The program's run also gets its settings through environment
 * variables, and its JSON report is read back and checked against the process itself.
 */
#include "tests/e2e_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace e2e {

using kit::slurp;

namespace {

// Runs `argv` (see kit::Process); a run that cannot start or has to be
// stopped fails the test.
int spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &in,
          const std::string &out, const std::string &err)
{
  kit::Process p{argv, env, in, out, err, {}};
  kit::Ended ended = kit::run_process(p);
  if (!ended.started)
    ADD_FAILURE() << "cannot start " << argv[0];
  else if (ended.timed_out)
    ADD_FAILURE() << argv[0] << " did not end within " << p.limit.count() << " s";
  // A recorded failure does not end the test, so the caller still gets a status here and goes on
  // to read the output files.
  return ended.status;
}

}  // namespace

std::string env_path(const char *name)
{
  const char *value = std::getenv(name);
  // Building a std::string from a null pointer is undefined, so an unset variable is caught first.
  if (!value) {
    ADD_FAILURE() << name << " is not set";
    return "";
  }
  return value;
}

std::string program() { return env_path("CDRWFLASH_BIN"); }
std::string source_file(const std::string &relative) { return env_path("CDRWFLASH_SOURCE_DIR") + "/" + relative; }
std::string build_file(const std::string &relative) { return env_path("CDRWFLASH_BINARY_DIR") + "/" + relative; }

void Session::SetUp()
{
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = kit::scratch_dir("e2e", std::string(t->test_suite_name()) + "." + t->name());
}

void Session::TearDown() { fs::remove_all(dir_); }

std::string Session::machine(const std::string &name, const std::string &toml)
{
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(path(name)) << toml;
  return path(name);
}

std::string Session::shipped_machine(const std::string &name)
{
  fs::copy_file(source_file("platform/sim/machines/" + name), path(name), fs::copy_options::overwrite_existing);
  return path(name);
}

void Session::fwpack(const std::vector<std::string> &args)
{
  std::vector<std::string> argv{build_file("tools/fwpack")};
  argv.insert(argv.end(), args.begin(), args.end());
  // Opening the stream creates an empty file, so fwpack meets the end of input at once.
  std::ofstream(path("fwpack.in")).flush();
  int status = spawn(argv, {}, path("fwpack.in"), path("fwpack.out"), path("fwpack.err"));
  // A failed ASSERT returns from this function only; the calling test carries on.
  ASSERT_EQ(status, 0) << "fwpack failed: " << slurp(path("fwpack.err"));
}

Outcome Session::run_tool(const std::vector<std::string> &argv, const std::string &input)
{
  std::ofstream(path("tool.in")) << input;
  Outcome r;
  r.status = spawn(argv, {}, path("tool.in"), path("tool.out"), path("tool.err"));
  r.out = slurp(path("tool.out"));
  r.err = slurp(path("tool.err"));
  r.lines = lines_of(r.out);
  return r;
}

Outcome Session::run(const std::string &machine_file, const std::vector<std::string> &args, const std::string &input,
                     const std::string &exe, const std::vector<std::string> &extra_env)
{
  std::vector<std::string> argv{exe.empty() ? program() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"CDRWFLASH_REPORT=" + path("report.json"), "CDRWFLASH_CONSOLE=transcript",
                               "CDRWFLASH_PACE=0"};
  if (!machine_file.empty()) env.push_back("CDRWFLASH_MACHINE=" + machine_file);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::ofstream(path("stdin")) << input;
  // Two runs in one test share this path; a stale report would otherwise pass for the second
  // run's.
  fs::remove(path("report.json"));

  Outcome r;
  r.status = spawn(argv, env, path("stdin"), path("stdout"), path("stderr"));
  r.out = slurp(path("stdout"));
  r.err = slurp(path("stderr"));
  r.lines = lines_of(r.out);
  std::string report = slurp(path("report.json"));
  EXPECT_FALSE(report.empty()) << "no machine report; stderr: " << r.err;
  // With exceptions off, malformed JSON gives a discarded value, which is no object, so the checks
  // below are skipped.
  if (!report.empty()) r.report = json::parse(report, nullptr, false);
  // A row "AB   " with "written" 3 becomes "AB ", and one without "written" becomes empty.
  if (r.report.is_object() && r.report.contains("screen"))
    for (const json &row : r.report["screen"]["rows"])
      r.screen.push_back(row["text"].get<std::string>().substr(0, row.value("written", 0)));
  while (!r.screen.empty() && r.screen.back().empty()) r.screen.pop_back();

  // After every ending: masks and vectors back as the BIOS left them.
  if (r.report.is_object()) {
    EXPECT_EQ(kit::left_as_found(r.report), "");
    EXPECT_EQ(r.report["exit_status"], r.status);
  }
  return r;
}

}  // namespace e2e
