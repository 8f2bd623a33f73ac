// fwpack dos-floppy: DOS names, the AUTOEXEC.BAT it writes, and whole runs
// on a copy of the FreeDOS boot floppy (skipped where mtools or the floppy
// is missing).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/fwpack/floppy.h"
#include "tools/fwpack/payload.h"

namespace {

namespace fs = std::filesystem;
using fwpack::Bytes;
using fwpack::Error;

TEST(DosName, IsTheUpperCaseBaseNameWhenItIsAValidShortName)
{
  struct Case { const char *path; const char *name; };
  for (Case c : {Case{"external.img", "EXTERNAL.IMG"}, Case{"build/fw/anyrev.img", "ANYREV.IMG"},
                 Case{"/x/CDRWFLSH.EXE", "CDRWFLSH.EXE"}, Case{"a", "A"}, Case{"v1_2-b~.b$n", "V1_2-B~.B$N"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fwpack::dos_name(c.path), c.name);
  }
  for (const char *bad : {"firmware1.img", "fw.imgx", "fw.", ".img", "a.b.c", "fw 1.img", "fw+1.img", "fw/",
                          "f\xc3\xa9.img"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(fwpack::dos_name(bad), Error);
  }
}

TEST(Autoexec, KeepsTheFloppysLinesAndRunsTheProgramWithTheFirstImage)
{
  const std::string block_none = "REM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE\r\n";
  struct Case { const char *what; std::string original; std::vector<std::string> images; std::string text; };
  std::vector<Case> cases = {
      {"no AUTOEXEC.BAT", "", {}, block_none},
      {"last line without its line end", "ECHO OFF\r\ncls", {}, "ECHO OFF\r\ncls\r\n" + block_none},
      {"LF line ends and an end-of-file mark", "ECHO OFF\nPATH A:\\\n\x1A\x1A", {},
       "ECHO OFF\r\nPATH A:\\\r\n" + block_none},
      {"an earlier block replaced", "ECHO OFF\r\n" + block_none + "OLD.IMG\r\n", {"NEW.IMG"},
       "ECHO OFF\r\nREM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE NEW.IMG\r\n"},
      {"several images", "cls\r\n", {"A.IMG", "B.IMG", "C.IMG"},
       "cls\r\nREM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE A.IMG\r\n"
       "REM Also on this disk: CDRWFLSH.EXE B.IMG\r\nREM Also on this disk: CDRWFLSH.EXE C.IMG\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fwpack::autoexec_text(c.original, "CDRWFLSH.EXE", c.images), c.text);
  }
}

std::string slurp(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int shell(const std::string &cmd)
{
  int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Whole runs of the command on copies of the FreeDOS boot floppy.
class DosFloppy : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The floppy is part of every clone: without it the test fails.
    if (!fs::exists(FREEDOS_FLOPPY))
      FAIL() << "no FreeDOS boot floppy at " FREEDOS_FLOPPY " (tests/fixtures/freedos/README.md)";
    if (shell("command -v mcopy >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mtools is not installed (Debian package mtools)";
    dir_ = fs::path(::testing::TempDir()) /
           ("floppy_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    boot_ = (dir_ / "boot.img").string();
    fs::copy_file(FREEDOS_FLOPPY, boot_);
    boot_bytes_ = slurp(boot_);
    program_ = file("CDRWFLSH.EXE", std::string(30000, 'M'));
  }
  void TearDown() override
  {
    if (!dir_.empty())
      fs::remove_all(dir_);
  }

  std::string file(const std::string &name, const std::string &data)
  {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }

  struct Outcome { int status; std::string out, err; };
  Outcome run(const std::vector<std::string> &args)
  {
    std::string cmd = "'" FWPACK_BIN "' dos-floppy";
    for (const std::string &a : args)
      cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    Outcome r{shell(cmd), slurp(dir_ / "out.txt"), slurp(dir_ / "err.txt")};
    fs::remove(dir_ / "out.txt");
    fs::remove(dir_ / "err.txt");
    return r;
  }

  // A file of a floppy image, read back with mtools ("" when it is not there).
  std::string on_floppy(const std::string &img, const std::string &name)
  {
    fs::path got = dir_ / "got";
    fs::remove(got);
    if (shell("mcopy -n -i '" + img + "' '::" + name + "' '" + got.string() + "' 2>/dev/null") != 0)
      return "";
    return slurp(got);
  }

  fs::path dir_;
  std::string boot_, boot_bytes_, program_;
};

TEST_F(DosFloppy, WritesTheProgramImagesAndAutoexecOntoACopy)
{
  const std::string a(262144, 'a'), b(262144, 'b');
  std::string img_a = file("new-fw.img", a), img_b = file("old.img", b);
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out, img_a, img_b, "--program", program_});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(slurp(boot_), boot_bytes_) << "the boot image changed";
  EXPECT_EQ(on_floppy(out, "CDRWFLSH.EXE"), std::string(30000, 'M'));
  EXPECT_EQ(on_floppy(out, "NEW-FW.IMG"), a);
  EXPECT_EQ(on_floppy(out, "OLD.IMG"), b);
  EXPECT_EQ(on_floppy(out, "KERNEL.SYS"), on_floppy(boot_, "KERNEL.SYS"));
  const std::string original = on_floppy(boot_, "AUTOEXEC.BAT");
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(on_floppy(out, "AUTOEXEC.BAT"),
            fwpack::autoexec_text(original, "CDRWFLSH.EXE", {"NEW-FW.IMG", "OLD.IMG"}));

  // Run again on its own output: the program runs once, with what it carries.
  std::string again = (dir_ / "again.img").string();
  r = run({out, again, "--program", program_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(on_floppy(again, "AUTOEXEC.BAT"), fwpack::autoexec_text(original, "CDRWFLSH.EXE", {}));
  EXPECT_EQ(on_floppy(again, "OLD.IMG"), b) << "files of the boot floppy are kept";
}

TEST_F(DosFloppy, WritesAnAutoexecWhereTheFloppyHasNone)
{
  ASSERT_EQ(shell("mdel -i '" + boot_ + "' ::AUTOEXEC.BAT"), 0);
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out, "--program", program_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(on_floppy(out, "AUTOEXEC.BAT"), "REM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE\r\n");
}

TEST_F(DosFloppy, TakesTheBuildsDosProgramWhenNoneIsNamed)
{
  const std::string built = fs::path(FWPACK_BIN).parent_path().parent_path() / "dos" / "CDRWFLSH.EXE";
  if (!fs::exists(built))
    GTEST_SKIP() << "this build has no DOS program at " << built;
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(on_floppy(out, "CDRWFLSH.EXE"), slurp(built));
}

TEST_F(DosFloppy, BadInputsFailCleanlyAndLeaveTheBootImageAlone)
{
  std::string out = (dir_ / "out.img").string();
  std::string fw = file("fw.img", std::string(262144, 'f'));
  std::string not_fat = file("notfat.img", std::string(1474560, '\0'));
  std::string huge = file("huge.img", std::string(2 * 1024 * 1024, 'h'));
  std::string other_dir = (dir_ / "sub").string();
  fs::create_directories(other_dir);
  std::string same_name = file("sub/FW.IMG", "x");
  std::string missing = (dir_ / "nothing.img").string();
  struct Case { const char *what; std::vector<std::string> args; std::string message; };
  std::vector<Case> cases = {
      {"output is the boot image", {boot_, boot_, "--program", program_}, "is the boot image itself"},
      {"boot image missing", {missing, out, "--program", program_}, "cannot read the boot image"},
      {"boot image not a FAT disk", {not_fat, out, "--program", program_}, "mcopy failed"},
      {"program missing", {boot_, out, "--program", missing}, "cannot read the DOS program"},
      {"image missing", {boot_, out, missing, "--program", program_}, "cannot read the image"},
      {"image is a folder", {boot_, out, other_dir, "--program", program_}, "not a regular file"},
      {"no short name", {boot_, out, file("firmware-v2.img", "x"), "--program", program_}, "must be 8.3"},
      {"two images, one name", {boot_, out, fw, same_name, "--program", program_}, "already taken"},
      {"image named like the program", {boot_, out, program_, "--program", program_}, "already taken"},
      {"floppy full", {boot_, out, huge, "--program", program_}, "mcopy failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "an output was left behind";
    EXPECT_EQ(slurp(boot_), boot_bytes_) << "the boot image changed";
    for (const auto &e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string().rfind(".out.img", 0), 0u) << "temporary file left: " << e.path();
  }
}

}  // namespace
