/*
 * Lays out one program run in a folder: machine text and keyboard input become files,
 * kit::run_process starts the program with environment variables naming them, and screen, errors
 * and report are read back into a Run. flash_faults then judges such a report. File names are
 * fixed, so two runs at once need separate folders.
 */
#include "tests/hostile/program.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/kit/kit.h"

namespace hostile {

namespace fs = std::filesystem;
using kit::slurp;
using nlohmann::json;

std::string program_path()
{
  const char *bin = std::getenv("CDRWFLASH_BIN");
  if (!bin || !*bin) throw std::runtime_error("CDRWFLASH_BIN is not set");
  return bin;
}

Run run_program(const fs::path &dir, const std::string &machine, const std::vector<std::string> &args,
                const std::string &input, const std::string &program, int seconds)
{
  fs::create_directories(dir);
  const fs::path machine_file = dir / "machine.toml";
  const fs::path report_file = dir / "report.json";
  const fs::path in_file = dir / "keyboard.txt";
  const fs::path out_file = dir / "screen.txt";
  const fs::path err_file = dir / "errors.txt";
  kit::write_text(machine_file, machine);
  kit::write_text(in_file, input);
  // A report from an earlier run in this folder would otherwise pass for this run's when the
  // program ends without writing one.
  fs::remove(report_file);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  kit::Process p{argv,
                 {"CDRWFLASH_MACHINE=" + machine_file.string(), "CDRWFLASH_REPORT=" + report_file.string(),
                  "CDRWFLASH_CONSOLE=transcript", "CDRWFLASH_PACE=0"},
                 in_file,
                 out_file,
                 err_file,
                 dir,
                 std::chrono::seconds(seconds)};
  kit::Ended ended = kit::run_process(p);

  Run run;
  run.timed_out = ended.timed_out;
  run.status = ended.status;
  run.screen = slurp(out_file);
  run.errors = slurp(err_file);
  std::string report = slurp(report_file);
  // Parsing without exceptions marks broken JSON, such as a report cut short by a kill, as
  // discarded; the next line makes that null too.
  run.report = report.empty() ? json() : json::parse(report, nullptr, false);
  if (run.report.is_discarded()) run.report = json();
  return run;
}

std::string flash_faults(const json &r, unsigned expected)
{
  // No report gives no fault here, so a caller that needs one must check for null itself.
  if (r.is_null()) return "";
  std::string faults;
  // Checksums are hexadecimal text compared as numbers: "1A2B" and "1a2b" both give 6699.
  for (const json &channel : r["ide"])
    for (const json &d : channel["devices"])
      if (d.contains("flash") && d["flash"]["state"] == "programmed" &&
          std::stoul(d["flash"]["checksum"].get<std::string>(), nullptr, 16) != expected)
        faults += d["position"].get<std::string>() + " holds " + d["flash"]["checksum"].get<std::string>() + "; ";
  return faults;
}

}  // namespace hostile
