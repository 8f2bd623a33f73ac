// Reading a device table of the machine file.  Every key is checked: an
// unknown key, a value of the wrong kind or out of range is a clear error
// rather than a silently different machine.
#include "platform/sim/ide/config.h"

#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>

namespace sim::ide {
namespace {

// One row per fault kind, tying the name written in the machine file to the rules parse_fault
// applies. A FaultKind without a row cannot be named in a machine file, and fault_kind_name
// answers "?" for it.
struct KindName {
  FaultKind kind;
  const char *name;
  // Used when the fault table gives no phase. It must also appear in phases, because parse_fault
  // checks the default the same way as a phase given by the user.
  Phase default_phase;
  std::vector<Phase> phases;  // where it may strike
  bool needs_value;
};

const std::vector<KindName> &kinds()
{
  // Built on the first call and kept until the program ends, so parse_fault may hold a pointer to
  // a row while it works.
  static const std::vector<KindName> table = {
      {FaultKind::BSY_STUCK,
       "bsy_stuck",
       Phase::COMMAND,
       {Phase::RESET, Phase::PACKET, Phase::COMMAND, Phase::COMPLETION},
       false},
      {FaultKind::DRQ_STUCK, "drq_stuck", Phase::COMPLETION, {Phase::RESET, Phase::COMPLETION}, false},
      {FaultKind::NO_PACKET_ANSWER, "no_packet_answer", Phase::PACKET, {Phase::PACKET}, false},
      {FaultKind::WRONG_REASON,
       "wrong_reason",
       Phase::COMPLETION,
       {Phase::PACKET, Phase::DATA, Phase::COMPLETION},
       true},
      {FaultKind::CHECK, "check", Phase::COMPLETION, {Phase::COMMAND, Phase::COMPLETION}, true},
      {FaultKind::NO_IRQ, "no_irq", Phase::COMPLETION, {Phase::PACKET, Phase::DATA, Phase::COMPLETION}, false},
      {FaultKind::OVERSIZE_BLOCK, "oversize_block", Phase::DATA, {Phase::DATA}, true},
      {FaultKind::EXTRA_DATA, "extra_data", Phase::DATA, {Phase::DATA}, true},
      {FaultKind::SPURIOUS_IRQ,
       "spurious_irq",
       Phase::COMPLETION,
       {Phase::RESET, Phase::PACKET, Phase::DATA, Phase::COMPLETION},
       false},
      {FaultKind::IRQ_STORM,
       "irq_storm",
       Phase::COMPLETION,
       {Phase::RESET, Phase::PACKET, Phase::DATA, Phase::COMPLETION},
       false},
      {FaultKind::VANISH, "vanish", Phase::COMMAND, {Phase::COMMAND}, false},
      {FaultKind::FLASH_FAULT, "flash_fault", Phase::PROGRAMMING, {Phase::PROGRAMMING}, false},
  };
  return table;
}

// Read in both directions: parse_phase goes from text to value, phase_name from value to text.
const std::vector<std::pair<Phase, const char *>> &phases()
{
  static const std::vector<std::pair<Phase, const char *>> table = {
      {Phase::RESET, "reset"}, {Phase::PACKET, "packet"},         {Phase::COMMAND, "command"},
      {Phase::DATA, "data"},   {Phase::COMPLETION, "completion"}, {Phase::PROGRAMMING, "programming"},
  };
  return table;
}

// Being noreturn, it lets parse_phase and with_preset end in a call to it without a return value.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
  throw std::runtime_error(where + ": " + what);
}

// A table whose keys are taken one by one; what is left over is unknown.
class Keys {
 public:
  // Keeps a reference to the table, not a copy, so the table must outlive this object. A temporary
  // must not be passed.
  Keys(const toml::table &table, std::string where) : table_(table), where_(std::move(where)) {}

  // Notes the key as known even when the table lacks it, and returns null in that case. Taking a
  // key twice does no harm, which parse_fault relies on for "value".
  const toml::node *take(const char *key)
  {
    taken_.insert(key);
    return table_.get(key);
  }

  // An absent key leaves out untouched. All the typed readers work this way, so whatever the
  // caller stored beforehand acts as the default.
  void text(const char *key, std::string &out, size_t max_len = 1024)
  {
    if (const toml::node *n = take(key)) {
      auto v = n->value<std::string>();
      if (!n->is_string() || !v) fail(where_, std::string(key) + " must be a string");
      if (v->size() > max_len) fail(where_, std::string(key) + " is longer than " + std::to_string(max_len));
      out = *v;
    }
  }

  void flag(const char *key, bool &out)
  {
    if (const toml::node *n = take(key)) {
      if (!n->is_boolean()) fail(where_, std::string(key) + " must be true or false");
      out = *n->value<bool>();
    }
  }

  // The bounds are checked on the 64-bit value before the cast, so lo and hi must fit T or the
  // cast could change the number.
  template <typename T>
  void integer(const char *key, T &out, int64_t lo, int64_t hi)
  {
    if (const toml::node *n = take(key)) {
      if (!n->is_integer()) fail(where_, std::string(key) + " must be an integer");
      int64_t v = *n->value<int64_t>();
      if (v < lo || v > hi)
        fail(where_, std::string(key) + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
      out = static_cast<T>(v);
    }
  }

  void seconds(const char *key, double &out, double hi)
  {
    if (const toml::node *n = take(key)) {
      // Whole numbers pass as well as fractions, so both 1 and 1.0 mean one second.
      if (!n->is_number()) fail(where_, std::string(key) + " must be a number of seconds");
      double v = *n->value<double>();
      // Written as a negated range test so that nan, which TOML allows, is refused too: every
      // comparison with it is false.
      if (!(v >= 0 && v <= hi))
        fail(where_, std::string(key) + " must be between 0 and " + std::to_string(hi) + " seconds");
      out = v;
    }
  }

  // Call it after the last take, since a key not yet asked for counts as unknown. It looks only at
  // this table's own keys; each fault table gets its own Keys object.
  void finish() const
  {
    for (const auto &[key, node] : table_) {
      (void)node;
      if (!taken_.count(std::string(key.str()))) fail(where_, "unknown key '" + std::string(key.str()) + "'");
    }
  }

  const std::string &where() const { return where_; }

 private:
  const toml::table &table_;
  std::string where_;
  std::set<std::string> taken_;
};

// The match is exact, so "Data" is refused where "data" is accepted.
Phase parse_phase(const std::string &where, const std::string &name)
{
  for (const auto &[phase, text] : phases())
    if (name == text) return phase;
  fail(where, "unknown phase '" + name + "'");
}

// Reads one fault in two stages: first each key against its own range, then the combinations of
// kind, phase, value and drive type. The kind comes first because it supplies the default phase
// and decides which phases are allowed.
Fault parse_fault(const toml::table &table, const std::string &where, DeviceType type)
{
  Keys keys(table, where);
  std::string kind_name;
  keys.text("kind", kind_name);
  if (kind_name.empty()) fail(where, "a fault needs a kind");
  const KindName *kind = nullptr;
  for (const KindName &k : kinds())
    if (kind_name == k.name) kind = &k;
  if (!kind) fail(where, "unknown fault kind '" + kind_name + "'");

  Fault f;
  f.kind = kind->kind;
  f.phase = kind->default_phase;
  std::string phase_text;
  keys.text("phase", phase_text);
  if (!phase_text.empty()) f.phase = parse_phase(where, phase_text);
  // Tested after any override, so the final phase counts. For example, drq_stuck with phase "data"
  // fails, as its row lists only reset and completion.
  bool allowed = false;
  for (Phase p : kind->phases) allowed = allowed || p == f.phase;
  if (!allowed) fail(where, std::string(kind->name) + " cannot strike at phase '" + phase_name(f.phase) + "'");

  // The default of -1, meaning any, lies outside the accepted range, so it can be had only by
  // leaving the key out. The same holds for bank.
  keys.integer("opcode", f.opcode, 0, 255);
  keys.integer("bank", f.bank, 0, 255);
  // A page write carries bank 0 to 5 or the final bank 0xFF; a knob for any
  // other bank would never strike.
  if (f.bank > 5 && f.bank != 0xFF) fail(where, "bank must be 0 to 5, or 0xFF for the final bank");
  keys.integer("skip", f.skip, 0, 1000000);
  keys.integer("count", f.count, -1, 1000000);
  // Presence is recorded separately because a missing value and a written 0 both leave f.value at
  // 0.
  bool has_value = keys.take("value") != nullptr;
  keys.integer("value", f.value, 0, 0xFFFFFF);
  keys.seconds("delay", f.delay, 3600);
  keys.seconds("period", f.period, 60);
  keys.finish();

  // Comes after finish, so a misspelt "value" key is reported as unknown rather than as a missing
  // value.
  if (kind->needs_value && !has_value) fail(where, std::string(kind->name) + " needs a value");
  if (f.kind == FaultKind::WRONG_REASON && f.value > 0xFF) fail(where, "an interrupt reason is one byte");
  if (f.kind == FaultKind::CHECK && f.value > 0xFF) fail(where, "an error register value is one byte");
  if (f.kind == FaultKind::OVERSIZE_BLOCK && (f.value < 2 || f.value > 0xFFFE))
    fail(where, "oversize_block needs a block size of 2 to 65534 bytes");
  if (f.kind == FaultKind::IRQ_STORM) {
    // With the default period of 0.0001 seconds, 1000 pulses last about 0.1 seconds. An explicit
    // value is kept.
    if (!has_value) f.value = 1000;
    // The general range check on period lets 0 through, but a storm needs its pulses spaced in
    // time.
    if (f.period <= 0) fail(where, "irq_storm needs a period above 0");
  }
  // Before the packet is taken the drive cannot know the command.
  if ((f.phase == Phase::RESET || f.phase == Phase::PACKET) && (f.opcode >= 0 || f.bank >= 0))
    fail(where, std::string("a fault at phase '") + phase_name(f.phase) +
                    "' cannot name an opcode or bank; use skip to choose the occasion");
  // Banks belong to the page write, which is MODE SELECT(10), operation code 0x55. Naming only
  // bank 3 therefore means bank 3 of that command.
  if (f.bank >= 0 && f.opcode < 0) f.opcode = 0x55;
  if (f.phase == Phase::PROGRAMMING && type != DeviceType::CDRW && type != DeviceType::DVD)
    fail(where, "only a packet drive programs flash");
  return f;
}

// Drives described once and named by `preset`: the peers' own drives, as
// they answer on their PCs, each identified by the BIOS before the program
// starts.  A device table naming one takes its keys; keys
// of the table itself come on top.
const std::vector<std::pair<const char *, const char *>> &presets()
{
  // Each preset is TOML text, so its keys pass through the same checks in parse_device as keys
  // written by hand. A mistake in one shows only when a device table names that preset.
  static const std::vector<std::pair<const char *, const char *>> table = {
      // QEMU's ATAPI drive: a DVD-ROM without a disc that asks for the
      // packet by DRQ alone, refuses MODE SENSE with default values and has
      // no command with a data-out phase.
      {"qemu-dvd",
       "type = \"dvd\"\n"
       "vendor = \"QEMU    \"\n"
       "product = \"QEMU DVD-ROM    \"\n"
       "revision = \"1.2B\"\n"
       "inquiry_format = 0x21\n"
       "bios_identified = true\n"
       "packet_irq = false\n"
       "mode_sense_defaults = false\n"
       "page_write = false\n"
       "medium = false\n"},
      // Bochs's ATAPI CD-ROM drive with a medium inserted: it asks for the
      // packet by DRQ alone, answers MODE SENSE with default values and
      // refuses the page write right after its packet.
      {"bochs-cd",
       "type = \"dvd\"\n"
       "vendor = \"BOCHS   \"\n"
       "product = \"Generic CD-ROM  \"\n"
       "revision = \"1.0 \"\n"
       "inquiry_format = 0x21\n"
       "bios_identified = true\n"
       "packet_irq = false\n"
       "mode_sense_defaults = true\n"
       // Unlike real drives it shows DRDY after DEVICE RESET.
       "reset_drdy = true\n"
       // The first 24 bytes of its answer, all the program asks for.
       "capabilities_reply = \"00 22 12 00 00 00 00 00 2A 12 03 00 71 60 29 00 0B 00 00 02 02 00 0B 00\"\n"
       "page_write = false\n"
       "medium = true\n"},
  };
  return table;
}

// The device table with its preset's keys under its own.
toml::table with_preset(const toml::table &table, const std::string &where)
{
  const toml::node *named = table.get("preset");
  if (!named) return table;
  auto name = named->value<std::string>();
  if (!named->is_string() || !name) fail(where, "preset must be a string");
  std::string known;
  for (const auto &[preset, keys] : presets()) {
    if (*name == preset) {
      toml::table merged = toml::parse(keys);
      // The table's own entries are inserted last and replace the preset's whole value. With
      // "qemu-dvd" and medium = true, the drive keeps every preset key but has a disc.
      for (const auto &[key, node] : table)
        if (key.str() != "preset") merged.insert_or_assign(key, node);
      return merged;
    }
    // Collects the names passed over, so the list is complete by the time the error below needs
    // it.
    known += std::string(known.empty() ? "" : ", ") + "\"" + preset + "\"";
  }
  fail(where, "preset must be one of " + known + ", not \"" + *name + "\"");
}

// Cuts or fills with blanks to exactly width characters: "1.2" at width 4 becomes "1.2 ".
std::string pad(const std::string &text, size_t width)
{
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

}  // namespace

const char *fault_kind_name(FaultKind kind)
{
  for (const KindName &k : kinds())
    if (k.kind == kind) return k.name;
  return "?";
}

const char *phase_name(Phase phase)
{
  for (const auto &[p, text] : phases())
    if (p == phase) return text;
  return "?";
}

// Settles the type first, because it picks the defaults and the set of keys that may follow. Each
// later key then overwrites its default only if present.
DeviceConfig parse_device(const toml::table &given, const std::string &where, const std::string &base_dir)
{
  // Held in a named local because keys refers to it until the end of the function.
  const toml::table table = with_preset(given, where);
  Keys keys(table, where);
  DeviceConfig c;
  c.where = where;

  std::string type = "cdrw";
  keys.text("type", type);
  if (type == "cdrw") {
    c.type = DeviceType::CDRW;
    c.vendor = "ATAPI   ";
    c.product = "CD-R/RW 52X24   ";
    c.revision = "1.20";
  } else if (type == "dvd") {
    c.type = DeviceType::DVD;
    c.vendor = "GENERIC ";
    c.product = "DVD-ROM 16X     ";
    c.revision = "A105";
    c.page_write = false;
    c.packet_irq = false;
    c.read_speed = 40;
    c.write_speed = 0;
  } else if (type == "disk") {
    c.type = DeviceType::DISK;
    c.model = "GENERIC ATA HARD DISK 20GB";
    c.serial = "HD0000000001";
    c.revision = "3.04";
    c.sectors = 39102336;
  } else {
    fail(where, "type must be \"cdrw\", \"dvd\" or \"disk\", not \"" + type + "\"");
  }

  // Must follow the type's defaults, which would otherwise overwrite the text read here.
  keys.text("revision", c.revision, c.type == DeviceType::DISK ? 8 : 4);
  if (c.type == DeviceType::DISK) {
    keys.text("model", c.model, 40);
    keys.text("serial", c.serial, 20);
    keys.integer("sectors", c.sectors, 1, 0x0FFFFFFF);
  } else {
    keys.text("vendor", c.vendor, 8);
    keys.text("product", c.product, 16);
    // Padding follows the length check, so a short name is filled with blanks and a long one is an
    // error, not cut silently.
    c.vendor = pad(c.vendor, 8);
    c.product = pad(c.product, 16);
    c.revision = pad(c.revision, 4);
    keys.integer("inquiry_length", c.inquiry_length, 0, 96);
    keys.text("inquiry_tail", c.inquiry_tail, 60);
    keys.integer("inquiry_format", c.inquiry_format, 0, 255);
    std::string reply;
    // Room for 96 bytes at two digits and a blank each.
    keys.text("capabilities_reply", reply, 3 * 96);
    // Walks the text byte by byte. For "00 22", it reads 00 at index 0, moves to 2, skips the
    // blank and reads 22 at index 3.
    for (size_t i = 0; i < reply.size();) {
      if (reply[i] == ' ') {
        ++i;
        continue;
      }
      size_t used = 0;
      int byte = -1;
      // The cast matters because isxdigit is undefined for negative char values. Testing both
      // digits first also keeps stoi from throwing or accepting a sign.
      if (i + 1 < reply.size() && std::isxdigit(static_cast<unsigned char>(reply[i])) &&
          std::isxdigit(static_cast<unsigned char>(reply[i + 1])))
        byte = std::stoi(reply.substr(i, 2), &used, 16);
      // Refuses a lone digit at the end, as in "00 2", and bytes run together, as in "0022".
      if (byte < 0 || (i + 2 < reply.size() && reply[i + 2] != ' '))
        fail(where, "capabilities_reply must be bytes of two hexadecimal digits apart by blanks");
      c.capabilities_reply.push_back(static_cast<uint8_t>(byte));
      i += 2;
    }
    keys.flag("bios_identified", c.bios_identified);
    keys.flag("reset_drdy", c.reset_drdy);
    keys.flag("packet_irq", c.packet_irq);
    keys.flag("unit_attention", c.unit_attention);
    keys.integer("max_block", c.max_block, 2, 0xFFFE);
    // Rounds down to an even size, so 2049 becomes 2048. The lower bound of 2 keeps the result
    // from reaching 0.
    c.max_block &= ~1u;
    keys.flag("page_write", c.page_write);
    keys.flag("mode_sense_defaults", c.mode_sense_defaults);
    keys.flag("medium", c.medium);
    keys.integer("read_speed", c.read_speed, 1, 255);
    keys.integer("write_speed", c.write_speed, 0, 255);
    keys.seconds("ready_time", c.ready_time, 60);
    keys.seconds("block_time", c.block_time, 60);
    keys.seconds("completion_time", c.completion_time, 60);
    keys.seconds("flash_time", c.flash_time, 3600);
    keys.seconds("packet_intrq_delay", c.packet_intrq_delay, 1);
    keys.seconds("data_intrq_delay", c.data_intrq_delay, 1);
    keys.seconds("completion_intrq_delay", c.completion_intrq_delay, 1);
    if (const toml::node *n = keys.take("refuse")) {
      const toml::array *list = n->as_array();
      if (!list) fail(where, "refuse must be a list of operation codes");
      for (const toml::node &item : *list) {
        auto v = item.value<int64_t>();
        // The integer test must come first, since v may be empty for an item of another kind.
        if (!item.is_integer() || *v < 0 || *v > 255) fail(where, "refuse must list operation codes 0 to 255");
        c.refuse.push_back(static_cast<uint8_t>(*v));
      }
    }
    std::string flash;
    keys.text("flash_file", flash);
    // An absolute path is kept, as is any path when base_dir is empty. Otherwise "drive.bin" under
    // "machines" becomes "machines/drive.bin".
    if (!flash.empty()) c.flash_file = (flash[0] == '/' || base_dir.empty()) ? flash : base_dir + "/" + flash;
  }
  keys.seconds("reset_time", c.reset_time, 60);

  if (const toml::node *n = keys.take("faults")) {
    const toml::array *list = n->as_array();
    if (!list) fail(where, "faults must be an array of tables ([[" + where + ".faults]])");
    // An empty list is still accepted for a disk.
    if (c.type == DeviceType::DISK && !list->empty()) fail(where, "a disk has no misbehaviour knobs");
    int i = 0;
    for (const toml::node &item : *list) {
      const toml::table *t = item.as_table();
      // Numbered from 0 in file order, giving names such as "ide.primary.slave.faults[0]" in
      // messages.
      std::string name = where + ".faults[" + std::to_string(i++) + "]";
      if (!t) fail(name, "a fault is a table");
      c.faults.push_back(parse_fault(*t, name, c.type));
    }
  }
  // Also catches keys that do not suit the type: "vendor" in a disk table was never taken, so it
  // is reported as unknown.
  keys.finish();
  return c;
}

}  // namespace sim::ide
