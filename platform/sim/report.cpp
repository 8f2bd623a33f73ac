/*
 * Turns the state of a simulated PC into one JSON object and, when the environment asks for it,
 * into a file. The builder takes a const machine, so it can run in the middle of a run as well as
 * at its end. SimMachine writes the file once ended_by is set, both on a normal exit and when a
 * signal ends the run.
 */
#include "platform/sim/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sim/host_files.h"
#include "platform/sim/sim_machine.h"

namespace sim {

nlohmann::json machine_report(const SimMachine &m)
{
  using nlohmann::json;
  const MachineSettings &settings = m.settings();
  auto mask = [](uint8_t start, uint8_t final) {
    return json{{"start", start}, {"final", final}, {"restored", start == final}};
  };
  // Handlers are compared by address; the names are only for the reader.
  auto vector = [&m](uint8_t v) {
    return json{{"start", bios_handler_name(m.bios_vector(v))},
                {"final", bios_handler_name(m.vector(v))},
                {"restored", m.vector(v) == m.bios_vector(v)}};
  };
  json r;
  // Null when a signal ended the run before finish() stored a status.
  r["exit_status"] = m.exit_status() ? json(*m.exit_status()) : json(nullptr);
  r["ended_by"] = m.ended_by().empty() ? json(nullptr) : json(m.ended_by());
  r["started"] = m.started();
  r["pid"] = ::getpid();
  r["virtual_seconds"] = double(m.now()) / double(SECOND);
  r["bios_ticks"] = m.ticks();
  r["port_accesses"] = m.port_trace().count();
  r["bios_port_accesses"] = m.port_trace().bios_count();
  r["pic"] = {{"master_mask", mask(settings.master_mask, m.pic_mask(0))},
              {"slave_mask", mask(settings.slave_mask, m.pic_mask(1))}};
  r["vectors"] = {{"0x76", vector(0x76)}, {"0x77", vector(0x77)}};
  r["bios_disk_interrupt_flag"] = m.memory(BDA + BDA_DISK_INTERRUPT);
  r["open_files"] = m.open_files();
  if (settings.dos_disk >= 0)
    r["dos_disk"] = {{"position", settings.dos_disk},
                     {"bios", settings.bios_disk_polls ? "poll" : "irq"},
                     {"int13_calls", m.dos_disk().int13_calls()},
                     {"int13_errors", m.dos_disk().int13_errors()},
                     {"failed_dos_calls", m.dos_disk().failed_dos_calls()}};
  if (settings.output_to_file) r["standard_output"] = m.dos_disk().standard_output();
  json ide = json::array();
  // An empty channel still adds a null, so the array index stays the channel number.
  for (int channel = 0; channel < 2; ++channel) {
    const Component *c = m.ide_channel(channel);
    ide.push_back(c ? c->report() : json(nullptr));
  }
  r["ide"] = ide;
  // The final screen as a user saw it: each row's 80 characters, and its 80
  // attributes as two hexadecimal digits each.
  json rows = json::array();
  for (int row = 1; row <= 25; ++row) {
    std::string attrs;
    static const char digits[] = "0123456789ABCDEF";
    for (int column = 1; column <= 80; ++column) {
      const uint8_t a = m.screen_attr(column, row);
      // High nibble first: attribute 0x1F becomes "1F", so column c starts at index 2 * (c - 1).
      attrs += digits[a >> 4];
      attrs += digits[a & 0x0F];
    }
    rows.push_back(json{{"text", m.screen_line(row)}, {"attributes", attrs}, {"written", m.screen_written(row)}});
  }
  r["screen"] = {{"rows", rows}, {"cursor", {m.cursor_column(), m.cursor_row()}}};
  return r;
}

bool write_machine_report(const SimMachine &machine)
{
  const char *path = std::getenv("CDRWFLASH_REPORT");
  // Unset or empty counts as success; a false here would make the process end with
  // HOST_FAILURE_STATUS.
  if (!path || !*path) return true;
  // By default dump throws on a string that is not valid UTF-8; with replace, bad bytes become
  // U+FFFD and the report still gets written.
  const std::string text = machine_report(machine).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  std::string error;
  if (!write_whole_file(path, text.data(), text.size(), error)) {
    std::fprintf(stderr, "cdrwflash: cannot write the machine report to %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
