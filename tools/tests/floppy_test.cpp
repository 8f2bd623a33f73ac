// fwpack dos-floppy: DOS names, the AUTOEXEC.BAT it writes, the DOS program
// check, and whole runs
// on a copy of the FreeDOS boot floppy (skipped where mtools or the floppy
// is missing).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kit/kit.h"
#include "tools/fwpack/floppy.h"
#include "tools/fwpack/payload.h"

namespace {

namespace fs = std::filesystem;
using fwpack::Bytes;
using fwpack::Error;

// Checks the floppy command on two levels: the functions behind it are called directly with text
// and bytes, and the built command is run through a shell on copies of a boot floppy. The direct
// tests spell out the AUTOEXEC.BAT blocks by hand; the whole runs read files back with mtools and
// mostly compare them with what autoexec_text returns, so they lean on the direct tests for the
// wording. mz_program makes the small executables both levels use. DosFloppy gives a test its own
// folder with a boot image and a program carrying the default image, and run and on_floppy keep
// their scratch files in that folder.
TEST(DosName, IsTheUpperCaseBaseNameWhenItIsAValidShortName)
{
  struct Case {
    const char *path;
    const char *name;
  };
  for (Case c : {Case{"external.img", "EXTERNAL.IMG"}, Case{"build/fw/anyrev.img", "ANYREV.IMG"},
                 Case{"/x/CDRWFLSH.EXE", "CDRWFLSH.EXE"}, Case{"a", "A"}, Case{"v1_2-b~.b$n", "V1_2-B~.B$N"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fwpack::dos_name(c.path), c.name);
  }
  // Each name breaks the short-name form in its own way: nine characters before the dot, four
  // after it, nothing after it, nothing before it, two dots, a space, a plus sign, a path that
  // ends in a slash and so names no file, and a letter outside ASCII. All must throw instead of
  // being shortened or altered to fit.
  for (const char *bad :
       {"firmware1.img", "fw.imgx", "fw.", ".img", "a.b.c", "fw 1.img", "fw+1.img", "fw/", "f\xc3\xa9.img"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(fwpack::dos_name(bad), Error);
  }
}

// Compares whole texts when the program is to be started, because there the exact bytes matter,
// and checks properties line by line when the block only prints advice.
TEST(Autoexec, KeepsTheFloppysLinesAndRunsTheProgramOnlyWhenAskedTo)
{
  const std::string marker = "REM Added by fwpack dos-floppy\r\n";
  const std::string run_none = marker + "CDRWFLSH.EXE\r\nREM Files: CDRWFLSH.EXE\r\n";
  struct Case {
    const char *what;
    std::string original;
    std::vector<std::string> images;
    std::string text;
  };
  // The originals cover what an existing file can end with. A last line without a line end gets
  // one, or the marker would be glued to it; LF becomes CR LF; trailing 0x1A bytes go, since DOS
  // stops reading a text file there and would never reach the block. An earlier block is cut from
  // its marker to the end of the file, which is why the OLD.IMG line after it vanishes too. With
  // several images only the first is started, and the others are remarks.
  std::vector<Case> cases = {
      {"no AUTOEXEC.BAT", "", {}, run_none},
      {"last line without its line end", "ECHO OFF\r\ncls", {}, "ECHO OFF\r\ncls\r\n" + run_none},
      {"LF line ends and an end-of-file mark",
       "ECHO OFF\nPATH A:\\\n\x1A\x1A",
       {},
       "ECHO OFF\r\nPATH A:\\\r\n" + run_none},
      {"an earlier block replaced",
       "ECHO OFF\r\n" + run_none + "OLD.IMG\r\n",
       {"NEW.IMG"},
       "ECHO OFF\r\n" + marker + "CDRWFLSH.EXE NEW.IMG\r\nREM Files: CDRWFLSH.EXE NEW.IMG\r\n"},
      {"several images",
       "cls\r\n",
       {"A.IMG", "B.IMG", "C.IMG"},
       "cls\r\n" + marker +
           "CDRWFLSH.EXE A.IMG\r\n"
           "REM Also on this disk: CDRWFLSH.EXE B.IMG\r\nREM Also on this disk: CDRWFLSH.EXE C.IMG\r\n"
           "REM Files: CDRWFLSH.EXE A.IMG B.IMG C.IMG\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fwpack::autoexec_text(c.original, "CDRWFLSH.EXE", c.images, true, true), c.text);
  }

  // Without --autorun the block only talks: every line of it is an ECHO or
  // a remark, and it names each command to type.
  struct Shown {
    const char *what;
    bool carries;
    std::vector<std::string> commands, absent;
  };
  // The last argument of autoexec_text says whether the program has firmware of its own. With it,
  // running the program without an image is offered as a command; without it, that offer must be
  // absent and only the image command remains.
  for (Shown c : {Shown{"carried firmware and an image",
                        true,
                        {"@ECHO   CDRWFLSH              with the firmware CDRWFLSH.EXE carries\r\n",
                         "@ECHO   CDRWFLSH FW.IMG       with the firmware in FW.IMG\r\n", "CDRWFLSH /h"},
                        {}},
                  Shown{"a program without firmware", false, {"CDRWFLSH FW.IMG"}, {"CDRWFLSH.EXE carries"}}}) {
    SCOPED_TRACE(c.what);
    const std::string text = fwpack::autoexec_text("@ECHO OFF\r\n", "CDRWFLSH.EXE", {"FW.IMG"}, false, c.carries);
    // rfind with position 0 can match only at the start, so this asks for a prefix: the floppy's
    // own line first, then the marker directly after it.
    ASSERT_EQ(text.rfind("@ECHO OFF\r\n" + marker, 0), 0u) << text;
    std::istringstream lines(text.substr(text.find(marker) + marker.size()));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.rfind("@ECHO", 0) == 0 || line.rfind("REM ", 0) == 0) << "a line that runs: " << line;
      // In an ECHO line DOS would take <, > and | as redirection or a pipe and % as the start of a
      // variable, and /? would print ECHO's own help, so the advice would be lost or a file
      // written.
      for (const char *special : {"<", ">", "|", "%", "/?"})
        EXPECT_EQ(line.find(special), std::string::npos) << "DOS would not echo: " << line;
    }
    EXPECT_NE(text.find("Nothing has been started."), std::string::npos) << text;
    for (const std::string &command : c.commands) EXPECT_NE(text.find(command), std::string::npos) << text;
    for (const std::string &absent : c.absent) EXPECT_EQ(text.find(absent), std::string::npos) << text;
    // The record comes last even when nothing is started, because a later run finds the files to
    // remove through it.
    EXPECT_TRUE(text.ends_with("REM Files: CDRWFLSH.EXE FW.IMG\r\n")) << text;
  }
}

// previous_files decides what a second run deletes from the floppy, so it must name only files an
// earlier run put there.
TEST(Autoexec, NamesTheFilesAnEarlierRunPutOnTheFloppy)
{
  struct Case {
    const char *what;
    std::string original;
    std::vector<std::string> files;
  };
  // A REM Files line without the marker belongs to the floppy and yields nothing. With the marker,
  // the record gives the program first and then the images in order. A block that has no record is
  // read from its command lines instead, and the program is then named once for each command, so
  // the result may hold duplicates.
  std::vector<Case> cases = {
      {"the floppy's own", "@ECHO OFF\r\nREM Files: X.IMG\r\n", {}},
      {"the record",
       fwpack::autoexec_text("cls\r\n", "P.EXE", {"A.IMG", "B.IMG"}, false, true),
       {"P.EXE", "A.IMG", "B.IMG"}},
      {"a block from before the record",
       "cls\r\nREM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE A.IMG\r\nREM Also on this disk: CDRWFLSH.EXE B.IMG\r\n",
       {"CDRWFLSH.EXE", "A.IMG", "CDRWFLSH.EXE", "B.IMG"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fwpack::previous_files(c.original), c.files);
  }
}

// A DOS executable of `size` bytes as its MZ header describes it.
Bytes mz_program(size_t size, char fill = 'M')
{
  // The size must be at least 10, the length of the header copied over the fill. The header holds
  // the bytes used in the last 512-byte page, the number of pages and the header's length in
  // 16-byte units, all low byte first. For 600 bytes that is 88, 2 and 2: one full page plus 88
  // bytes, with a 32-byte header. A multiple of 512 such as 1,024 gives 0 for the last page, which
  // means a full one.
  Bytes exe(size, (uint8_t)fill);
  const uint32_t last = size % 512, pages = (uint32_t)((size + 511) / 512);
  const uint8_t header[10] = {
      'M', 'Z', (uint8_t)last, (uint8_t)(last >> 8), (uint8_t)pages, (uint8_t)(pages >> 8), 0, 0, 2, 0};
  std::copy(header, header + 10, exe.begin());
  return exe;
}

TEST(DosProgram, OnlyAnMzExecutableWhoseHeaderFitsTheFileIsTaken)
{
  // Swapping the first two bytes gives the signature ZM, which DOS also loads, so this program is
  // among the accepted ones.
  Bytes zm = mz_program(600);
  std::swap(zm[0], zm[1]);
  Bytes long_header = mz_program(600);
  long_header[8] = 0xFF;  // 4,080 header bytes in a 600-byte program
  Bytes bad_last = mz_program(600);
  bad_last[3] = 0x02;  // 512 + 88 bytes in the last page
  // The 32-byte program is the smallest that can hold its own header. The attached one is 262,373
  // bytes longer than its header says, which must be accepted: the payload lies behind the part
  // DOS loads.
  for (const Bytes &good : {mz_program(32), mz_program(600), mz_program(1024), zm,
                            fwpack::attach(mz_program(30000), fwpack::generate({}), "1.10 ", nullptr)})
    EXPECT_NO_THROW(fwpack::check_dos_program(good, "p"));
  struct Case {
    const char *what;
    Bytes exe;
  };
  std::string readme = "# cdrwflash\n\nA command-line utility";
  // The header still describes 2,000 bytes (4 pages, 464 in the last) after the file is cut to
  // 1,500, so the file is shorter than its own description.
  Bytes cut = mz_program(2000);
  cut.resize(1500);
  for (const Case &c : {Case{"a text file", Bytes(readme.begin(), readme.end())}, Case{"empty", {}},
                        Case{"only the signature", Bytes{'M', 'Z'}}, Case{"cut short", cut},
                        Case{"header longer than the program", long_header}, Case{"last page over 511", bad_last}}) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(fwpack::check_dos_program(c.exe, "p"), Error);
  }
}

using kit::slurp;

// Returns the command's exit status, or -1 when the shell did not exit normally. An exit status
// lies in 0..255, so -1 cannot be mistaken for one.
int shell(const std::string &cmd)
{
  int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Whole runs of the command on copies of the FreeDOS boot floppy.
class DosFloppy : public ::testing::Test {
 protected:
  // A missing floppy fails the test while missing mtools only skips it. Both leave before dir_ is
  // set, and the test body is then not run.
  void SetUp() override
  {
    // The floppy is part of every clone: without it the test fails.
    if (!fs::exists(FREEDOS_FLOPPY))
      FAIL() << "no FreeDOS boot floppy at " FREEDOS_FLOPPY " (tests/fixtures/freedos/README.md)";
    if (shell("command -v mcopy >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mtools is not installed (Debian package mtools)";
    // The test's name is part of the folder, so tests run in parallel do not share files, and what
    // an interrupted run left there is removed first.
    dir_ = fs::path(::testing::TempDir()) /
           ("floppy_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    boot_ = (dir_ / "boot.img").string();
    fs::copy_file(FREEDOS_FLOPPY, boot_);
    boot_bytes_ = slurp(boot_);
    program_bytes_ = fwpack::attach(mz_program(30000), fwpack::generate({}), "1.10 ", nullptr);
    program_ = file("CDRWFLSH.EXE", program_bytes_);
  }
  void TearDown() override
  {
    // googletest calls TearDown even after SetUp failed or skipped, and dir_ is still empty then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The name may contain a folder, as in sub/FW.IMG, but that folder must exist already. The
  // stream is a temporary, so the file is closed and complete when the path is returned.
  std::string file(const std::string &name, const std::string &data)
  {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  std::string file(const std::string &name, const Bytes &data)
  {
    return file(name, std::string(data.begin(), data.end()));
  }
  // A consistent firmware image of its own.
  std::string image(const std::string &name, uint32_t seed)
  {
    fwpack::Recipe r;
    r.seed = seed;
    return file(name, fwpack::generate(r));
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  // Runs the built command with each argument in single quotes, so spaces reach it unchanged; an
  // argument must not contain a single quote itself.
  Outcome run(const std::vector<std::string> &args)
  {
    std::string cmd = "'" FWPACK_BIN "' dos-floppy";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "out.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    // The members of a braced list are evaluated from left to right, so the command has finished
    // before its output files are read. They are then removed to keep them out of the folder
    // listings.
    Outcome r{shell(cmd), slurp(dir_ / "out.txt"), slurp(dir_ / "err.txt")};
    fs::remove(dir_ / "out.txt");
    fs::remove(dir_ / "err.txt");
    return r;
  }

  // A file of a floppy image, read back with mtools ("" when it is not there).
  std::string on_floppy(const std::string &img, const std::string &name)
  {
    fs::path got = dir_ / "got";
    // Without this, a copy from an earlier call could be left where the next one is read.
    fs::remove(got);
    if (shell("mcopy -n -i '" + img + "' '::" + name + "' '" + got.string() + "' 2>/dev/null") != 0) return "";
    return slurp(got);
  }

  fs::path dir_;
  std::string boot_, boot_bytes_, program_;
  Bytes program_bytes_;
};

TEST_F(DosFloppy, WritesTheProgramImagesAndAutoexecOntoACopy)
{
  std::string img_a = image("new-fw.img", 1), img_b = image("old.img", 2);
  const std::string a = slurp(img_a), b = slurp(img_b);
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out, img_a, img_b, "--program", program_});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(slurp(boot_), boot_bytes_) << "the boot image changed";
  EXPECT_EQ(on_floppy(out, "CDRWFLSH.EXE"), std::string(program_bytes_.begin(), program_bytes_.end()));
  EXPECT_EQ(on_floppy(out, "NEW-FW.IMG"), a);
  EXPECT_EQ(on_floppy(out, "OLD.IMG"), b);
  EXPECT_EQ(on_floppy(out, "KERNEL.SYS"), on_floppy(boot_, "KERNEL.SYS"));
  const std::string original = on_floppy(boot_, "AUTOEXEC.BAT");
  // on_floppy gives an empty string for a file that is not there, so the boot floppy must be shown
  // to have an AUTOEXEC.BAT before the comparisons build on it.
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(on_floppy(out, "AUTOEXEC.BAT"),
            fwpack::autoexec_text(original, "CDRWFLSH.EXE", {"NEW-FW.IMG", "OLD.IMG"}, false, true));

  // Run again on its own output: what the first run put there and this one
  // does not goes; the floppy's own files stay.
  std::string again = (dir_ / "again.img").string();
  r = run({out, again, "--program", program_, "--autorun"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected text starts from the boot floppy's original lines, not from those of the first
  // output, which shows that the first block was replaced and not followed by a second.
  EXPECT_EQ(on_floppy(again, "AUTOEXEC.BAT"), fwpack::autoexec_text(original, "CDRWFLSH.EXE", {}, true, true));
  EXPECT_EQ(on_floppy(again, "OLD.IMG"), "") << "an image of the earlier run was left";
  EXPECT_EQ(on_floppy(again, "NEW-FW.IMG"), "") << "an image of the earlier run was left";
  EXPECT_EQ(on_floppy(again, "KERNEL.SYS"), on_floppy(boot_, "KERNEL.SYS"));
  EXPECT_EQ(on_floppy(again, "CDRWFLSH.EXE"), on_floppy(out, "CDRWFLSH.EXE"));
}

TEST_F(DosFloppy, WritesAnAutoexecWhereTheFloppyHasNone)
{
  ASSERT_EQ(shell("mdel -i '" + boot_ + "' ::AUTOEXEC.BAT"), 0);
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out, "--program", program_, "--autorun"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(on_floppy(out, "AUTOEXEC.BAT"),
            "REM Added by fwpack dos-floppy\r\nCDRWFLSH.EXE\r\nREM Files: CDRWFLSH.EXE\r\n");
}

// With no program named, the build's own DOS program goes on the floppy;
// a build without one (the sanitizer build makes none) says that it is
// missing and writes nothing.
TEST_F(DosFloppy, TakesTheBuildsDosProgramWhenNoneIsNamed)
{
  // The built program is looked for two folders above the fwpack binary's own, under dos, and the
  // same path must appear in the message when it is missing.
  const std::string built = fs::path(FWPACK_BIN).parent_path().parent_path() / "dos" / "CDRWFLSH.EXE";
  std::string out = (dir_ / "out.img").string();
  Outcome r = run({boot_, out});
  if (fs::exists(built)) {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(on_floppy(out, "CDRWFLSH.EXE"), slurp(built));
  } else {
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the DOS program '" + built + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Each case has one thing wrong and is otherwise a valid call, so the expected part of the message
// shows which check refused it.
TEST_F(DosFloppy, BadInputsFailCleanlyAndLeaveTheBootImageAlone)
{
  std::string out = (dir_ / "out.img").string();
  std::string fw = image("fw.img", 3);
  std::string not_fat = file("notfat.img", std::string(1474560, '\0'));
  std::string other_dir = (dir_ / "sub").string();
  // Must come before the image below it, which is written into this folder. That image and fw.img
  // both become FW.IMG on the floppy, and the folder itself serves as an image that is no regular
  // file.
  fs::create_directories(other_dir);
  std::string same_name = image("sub/FW.IMG", 4);
  std::string missing = (dir_ / "nothing.img").string();
  std::string readme = file("README.MD", "# cdrwflash\n\nA command-line utility that replaces firmware.\n");
  std::string small = file("SMALL.IMG", std::string(1000, 's'));
  Bytes wrong_digits = fwpack::generate({});
  // The digits are part of the bytes they sum up. The default image starts with E6AA; turning E
  // into 0 lowers the checksum by 21 to E695, while the digits now read 06AA, so the two cannot
  // meet again.
  wrong_digits[0] = wrong_digits[0] == '0' ? '1' : '0';
  std::string wrong = file("wrong.img", wrong_digits);
  std::string bare = file("bare.exe", mz_program(30000));
  Bytes broken = program_bytes_;
  // The last 16,384 bytes of the file are the last bank, so this flips a bit there. All seven
  // headers stay in place, and only the checksum shows the damage.
  broken[broken.size() - 100] ^= 1;
  std::string broken_exe = file("broken.exe", broken);
  // More images than the floppy holds.
  std::vector<std::string> full = {boot_, out, "--program", program_};
  // Seven images are 1,835,008 bytes, and the program comes on top. Every input is valid by
  // itself, so the failure arises only while the files are being copied.
  for (int i = 0; i < 7; i++) full.push_back(image("fill" + std::to_string(i) + ".img", 10 + i));
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"output is the boot image", {boot_, boot_, "--program", program_}, "is the boot image itself"},
      {"boot image missing", {missing, out, "--program", program_}, "cannot read the boot image"},
      {"boot image not a FAT disk", {not_fat, out, "--program", program_}, "mcopy failed"},
      {"program missing", {boot_, out, "--program", missing}, "cannot read the DOS program"},
      {"program a text file", {boot_, out, fw, "--program", readme}, "is no DOS executable"},
      {"program without firmware, no image", {boot_, out, "--program", bare}, "carries no firmware"},
      {"program with a broken payload", {boot_, out, "--program", broken_exe}, "carries no sound firmware"},
      {"image missing", {boot_, out, missing, "--program", program_}, "cannot read the image"},
      {"image is a folder", {boot_, out, other_dir, "--program", program_}, "not a regular file"},
      {"image of 1,000 bytes", {boot_, out, small, "--program", program_}, "is 1000 bytes, not 262144"},
      {"a README as image", {boot_, out, readme, "--program", program_}, "is not firmware"},
      {"image whose digits are not its checksum",
       {boot_, out, wrong, "--program", program_},
       "differ from the image's checksum"},
      {"no short name", {boot_, out, image("firmware-v2.img", 5), "--program", program_}, "must be 8.3"},
      {"two images, one name", {boot_, out, fw, same_name, "--program", program_}, "already taken"},
      {"floppy full", full, "on the floppy: mcopy failed"},
  };
  // Creating a device node needs root, so other users run the list without this case. Its output
  // is the node and not out, which is why the node is looked at separately at the end.
  if (::geteuid() == 0) {
    std::string node = (dir_ / "fd0").string();
    ASSERT_EQ(shell("mknod '" + node + "' c 1 3"), 0);
    cases.push_back({"output a device node", {boot_, node, "--program", program_}, "it is a device"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "an output was left behind";
    EXPECT_EQ(slurp(boot_), boot_bytes_) << "the boot image changed";
    // A temporary file is written beside the output under a name that starts with a dot and the
    // output's name, so a failed run that did not clean up would show here.
    for (const auto &e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string().rfind(".out.img", 0), 0u) << "temporary file left: " << e.path();
  }
  Outcome r = run(full);
  EXPECT_NE(r.err.find("cannot put FILL"), std::string::npos) << "the file that did not fit is not named: " << r.err;
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_character_file(dir_ / "fd0")) << "the device node was replaced";
  }
}

}  // namespace
