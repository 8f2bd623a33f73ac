/*
 * Builds an IDE channel from its configuration tables: each table given becomes a disk or an ATAPI
 * drive in its slot, and then the channel's ports are mapped.
 */
#include "platform/sim/ide/channel.h"

#include <memory>
#include <stdexcept>

#include "platform/sim/ide/ata_disk.h"
#include "platform/sim/ide/atapi_drive.h"

namespace sim::ide {
namespace {

std::unique_ptr<IdeDevice> make_device(IdeBus &bus, int position, const toml::table &table, const std::string &base_dir)
{
  static const char *const names[4] = {"ide.primary.master", "ide.primary.slave", "ide.secondary.master",
                                       "ide.secondary.slave"};
  // position counts across both channels, 0 to 3, so it picks the name directly: the secondary
  // slave is 1 * 2 + 1 = 3.
  DeviceConfig config = parse_device(table, names[position], base_dir);
  if (config.type == DeviceType::DISK) return std::make_unique<AtaDisk>(bus, position, std::move(config));
  return std::make_unique<AtapiDrive>(bus, position, std::move(config));
}

}  // namespace
}  // namespace sim::ide

namespace sim {

std::unique_ptr<Component> make_ide_channel(Board &machine, int channel, const toml::table *master,
                                            const toml::table *slave, const std::string &base_dir,
                                            const IdeChannelRules &rules)
{
  // Keeps the positions computed below inside the four names. A null table leaves its slot empty.
  if (channel != 0 && channel != 1) throw std::runtime_error("IDE channel must be 0 or 1");
  auto c = std::make_unique<ide::IdeChannel>(machine, channel, rules);
  if (master) c->attach(0, ide::make_device(*c, channel * 2, *master, base_dir));
  if (slave) c->attach(1, ide::make_device(*c, channel * 2 + 1, *slave, base_dir));
  c->map();
  return c;
}

}  // namespace sim
