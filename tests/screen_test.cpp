// The final screen of an upgrade: which lines stand out in which colour, and
// that the coloured lines end where the next line begins at column 1.  The
// transcript carries no colours, so the program runs in-process here and the
// test reads the simulated PC's text screen cell by cell.
#include "platform/platform.h"
#include "platform/sim/machine.h"

#include "tests/e2e_support.h"

namespace e2e {
namespace {

constexpr uint8_t PLAIN = 0x07;  // what the cleared screen holds
constexpr uint8_t RED = plat::RED;
constexpr uint8_t WARNING = plat::BLINK + plat::LIGHTGREEN;
constexpr uint8_t SUCCESS = plat::LIGHTGREEN;

struct Colour {
  std::string line;  // the start of a screen line
  uint8_t attr;      // the attribute of every one of its characters
};

struct ScreenCase {
  const char *name;
  const char *machine;  // shipped example machine file
  const char *faults;   // more machine-file text
  bool bad_checksum;    // the image's digits do not match its bytes
  std::vector<Colour> colours;
  uint8_t final_colour;  // the text colour left set at the end
};

void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

class FinalScreen : public Session, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(FinalScreen, ShowsEachLineInItsColour)
{
  const ScreenCase &c = GetParam();
  std::string image = build_file("firmware/external.img");
  if (c.bad_checksum) {
    image = path("bad.img");
    fwpack({"external", "--image", build_file("firmware/default.img"), "--pattern", "1.20 ", "--as-is", "-o", image});
  }
  sim::Machine &m = sim::boot(kit::slurp(source_file(std::string("platform/sim/machines/") + c.machine)) + c.faults);
  std::string program = "CDRWFLASH.EXE";
  std::vector<char *> argv{program.data(), image.data(), nullptr};

  EXPECT_EQ(sim::run_main(2, argv.data()), 0);

  for (const Colour &colour : c.colours) {
    const std::string line = colour.line;
    int row = 0;
    for (int r = 1; r <= 25 && row == 0; r++)
      if (m.screen_line(r).rfind(line, 0) == 0) row = r;
    ASSERT_NE(row, 0) << "no line begins with \"" << line << "\":\n" << m.screen_text();
    for (int column = 1; column <= (int)line.size(); column++)
      EXPECT_EQ(m.screen_attr(column, row), colour.attr) << "\"" << line << "\" column " << column;
  }
  EXPECT_EQ(m.text_attribute(), c.final_colour);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FinalScreen,
    ::testing::Values(
        ScreenCase{"Success",
                   "default.toml",
                   "",
                   false,
                   {{text::drive_line(0, "ATAPI   CD-R/RW 52X24   ", "1.20"), PLAIN},
                    {text::DOWNLOADED, PLAIN},
                    {text::CHECK_SUM + std::string("E6AA"), PLAIN},
                    {text::POWER_WARNING, WARNING},
                    {text::PROGRAMMED, PLAIN},
                    {text::SUCCESS, SUCCESS},
                    {text::ELAPSED, PLAIN},
                    {text::RESTART, PLAIN}},
                   SUCCESS},
        // The red line ends in "\n\r": the next line still starts at column 1.
        ScreenCase{
            "ChecksumMismatch",
            "default.toml",
            "",
            true,
            {{text::DOWNLOADED, PLAIN}, {text::CHECK_SUM_WRONG, RED}, {text::FAILURE, PLAIN}, {text::RESTART, PLAIN}},
            RED},
        ScreenCase{"ReceivedNotCorrect",
                   "hostile-drive.toml",
                   "",
                   false,
                   {{text::RECEIVED_WRONG, RED}, {text::FAILURE, RED}, {text::RESTART, PLAIN}},
                   RED},
        ScreenCase{
            "FlashNotCorrect",
            "default.toml",
            "[[ide.primary.slave.faults]]\nkind = \"flash_fault\"\nphase = \"programming\"\n",
            false,
            {{text::POWER_WARNING, WARNING}, {text::FLASH_WRONG, RED}, {text::FAILURE, RED}, {text::RESTART, PLAIN}},
            RED}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
