// fwpack: makes and checks the firmware payload of cdrwflash.
//
//   fwpack generate -o IMAGE [--seed N] [--pattern P] [--revision R]
//       writes the default firmware image from its recipe (tools/README.md)
//   fwpack attach --exe EXE --image IMAGE [--pattern P] -o OUT [-v]
//       appends the payload region to a linked executable and verifies it
//   fwpack external --image IMAGE [--pattern P] [--as-is] -o OUT
//       writes an external image file, consistent unless --as-is
//   fwpack verify FILE
//       scans a file as the program's bank locator does and checks the payload,
//       or checks an external image file's size and trailer
//   fwpack dos-floppy BOOT.IMG OUT.IMG [IMAGE...] [--program EXE] [--autorun]
//       writes a copy of a DOS boot floppy with the DOS program and images
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/fwpack/floppy.h"
#include "tools/fwpack/payload.h"

namespace {

using namespace fwpack;

// Quotes the text and shows bytes outside 0x20..0x7E as \xNN, so AB followed by byte 0x0A prints
// as "AB\x0A". Patterns and digits taken from a file can hold any byte, and control bytes would
// disturb the terminal. It is meant for display: quotes and backslashes pass unescaped, so the
// text cannot be parsed back.
std::string printable(std::string_view s)
{
  std::string out = "\"";
  // Unsigned, because a byte such as 0xE9 in a signed char would become a negative int and %02X
  // would print it with eight digits.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += (char)c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// generate finishes by balancing the image, so the checksum printed here is also the value of the
// image's own leading digits. The summary follows write_file and so appears only once the file is
// in place.
void run_generate(const std::string &out, const Recipe &recipe)
{
  Bytes image = generate(recipe);
  write_file(out, image);
  std::printf("%s: firmware image, checksum %s, pattern %s, revision %s\n", out.c_str(), hex4(checksum(image)).c_str(),
              printable(recipe.pattern).c_str(), printable(recipe.revision).c_str());
}

// Checks the cheap argument first, then loads both files, and writes only what attach has already
// verified. Any failure throws before write_file replaces an earlier output.
void run_attach(const std::string &exe_path, const std::string &image_path, const std::string &pattern,
                const std::string &out, bool verbose)
{
  check_pattern(pattern);
  Bytes exe = read_file(exe_path);
  // Nothing beyond an image's size is read: a larger file is not one.
  Bytes image = read_file(image_path, IMAGE_SIZE);
  // read_file has refused a larger file; this catches a shorter one and names it in the message.
  check_image(image, "the image '" + image_path + "'");
  uint64_t start = 0;
  Bytes file = attach(exe, image, pattern, &start);
  // Passing exe_path gives the output the program's permission bits, so an executable stays
  // executable.
  write_file(out, file, exe_path);
  std::printf(
      "%s: payload at file offset %llu after %zu bytes of program and %llu of padding; "
      "checksum %s, pattern %s\n",
      out.c_str(), (unsigned long long)start, exe.size(), (unsigned long long)(start - exe.size()),
      hex4(checksum(image)).c_str(), printable(pattern).c_str());
  if (verbose) {
    for (const Piece &p : region_pieces()) {
      // Piece offsets count from the start of the region, so the start is added to get a file
      // offset. A piece at CHUNK_SIZE + 5 is listed as chunk 1 +5.
      uint64_t at = start + p.offset;
      std::printf("  %-15s file offset %9llu  size %6u  chunk %u +%u\n", p.name, (unsigned long long)at, p.size,
                  (unsigned)(at / CHUNK_SIZE), (unsigned)(at % CHUNK_SIZE));
    }
  }
}

// Without a pattern the image keeps the one it has. With as_is the digits are not recomputed, so a
// new pattern can leave them wrong; the summary then says "not consistent" but the file is still
// written.
void run_external(const std::string &image_path, const std::optional<std::string> &pattern, bool as_is,
                  const std::string &out)
{
  if (pattern) check_pattern(*pattern);
  Bytes image = read_file(image_path, IMAGE_SIZE);
  check_image(image, "the image '" + image_path + "'");
  // The pattern must go in before make_consistent: its bytes count in the checksum, and changing
  // them afterwards would invalidate the digits just written.
  if (pattern) set_pattern(image, *pattern);
  if (!as_is) make_consistent(image);
  write_file(out, image);
  // Read back from the image instead of computed, since with as_is these bytes may be anything,
  // even no digits at all.
  std::string digits((const char *)image.data(), CHKSUM_DIGITS);
  std::string pat((const char *)image.data() + CHKSUM_DIGITS, AGID_CHARS);
  std::printf("%s: external image, trailer digits %s, checksum %s%s, pattern %s\n", out.c_str(),
              printable(digits).c_str(), hex4(checksum(image)).c_str(), is_consistent(image) ? "" : " (not consistent)",
              printable(pat).c_str());
}

// Prints one of two summaries: a short one for an external image, or the trailer and all bank
// positions for a program. read_file stays outside the try block because its messages already name
// the path.
void run_verify(const std::string &path)
{
  Bytes file = read_file(path);
  Scan s;
  try {
    s = verify_firmware(file);
  } catch (const Error &e) {
    throw Error("'" + path + "' is not firmware: " + e.what());
  }
  // For a file without headers, scan leaves agid_ptr at its initial value; an external image has
  // its trailer at the very start, so that value has to be 0.
  std::string trailer((const char *)file.data() + s.agid_ptr, TRAILER_SIZE);
  if (s.headers == 0) {
    std::printf("%s: external image, trailer %s, checksum %s\n", path.c_str(), printable(trailer).c_str(),
                hex4(checksum(file)).c_str());
    return;
  }
  std::printf("%s: trailer at %u %s, %u chunks read\n", path.c_str(), s.agid_ptr, printable(trailer).c_str(),
              s.chunks_read);
  for (int k = 0; k < BANK_COUNT; k++)
    std::printf("  bank %d: header at %u (chunk %u), data at %u\n", k, s.data_address[k] - HEADER_SIZE, s.chunk[k],
                s.data_address[k]);
}

// The DOS program that goes with this fwpack: dos/ of its build tree
// (build/<preset>/tools/fwpack), or share/cdrwflash/dos/ of an installed
// tree (bin/fwpack).  The first that exists; the build tree's otherwise, for
// the message that it is missing.
std::string built_dos_program()
{
  // readlink adds no terminator, so one byte of the buffer is held back for it. If the link cannot
  // be read, the bare file name is returned, which is looked up in the working directory.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "CDRWFLSH.EXE";
  self[n] = '\0';
  // Drops the file name and then its folder: /usr/bin/fwpack gives /usr.
  const std::filesystem::path root = std::filesystem::path(self).parent_path().parent_path();
  const std::filesystem::path built = root / "dos" / "CDRWFLSH.EXE";
  const std::filesystem::path installed = root / "share" / "cdrwflash" / "dos" / "CDRWFLSH.EXE";
  std::error_code ec;
  // The error_code overloads make a failed lookup count as "not there" instead of throwing, which
  // matters because main calls this outside its try block.
  return (!std::filesystem::exists(built, ec) && std::filesystem::exists(installed, ec) ? installed : built).string();
}

// All the work and all the checks are in write_dos_floppy; this adds the summary. Only the first
// image is named as an argument of the automatic start, matching the block that autoexec_text
// writes.
void run_dos_floppy(const std::string &boot, const std::string &out, const std::string &program,
                    const std::vector<std::string> &images, bool autorun)
{
  write_dos_floppy(boot, out, program, images, autorun);
  std::printf("%s: %s with %s", out.c_str(), boot.c_str(), dos_name(program).c_str());
  for (const std::string &image : images) std::printf(", %s", dos_name(image).c_str());
  if (autorun)
    std::printf("; AUTOEXEC.BAT runs %s%s%s at every boot\n", dos_name(program).c_str(), images.empty() ? "" : " ",
                images.empty() ? "" : dos_name(images[0]).c_str());
  else
    std::printf("; AUTOEXEC.BAT shows the commands to type and starts nothing\n");
}

}  // namespace

// Binds the options to local variables, parses, then runs the one chosen subcommand. The exit
// status is 0 on success and 1 for an Error; a parse failure returns the code CLI11 picks.
int main(int argc, char **argv)
{
  CLI::App app{
      "Makes and checks the firmware payload of cdrwflash, its external image files and DOS boot "
      "floppies.  Every image that goes on a medium must pass the checks of `fwpack verify`."};
  // Exactly one subcommand is accepted. That is why several of them can share variables such as
  // out, exe and image.
  app.require_subcommand(1);
  app.set_version_flag("--version", "fwpack (cdrwflash) " CDRW_VERSION);
  app.footer("See the fwpack(1) manual page and tools/README.md.");

  Recipe recipe;
  std::string out, exe, image, file;
  std::string pattern{DEFAULT_PATTERN};
  // Optional, so that "not given" differs from the default: external then leaves the image's
  // pattern alone, while attach puts a pattern into the trailer every time.
  std::optional<std::string> ext_pattern;
  bool verbose = false, as_is = false;

  CLI::App *gen = app.add_subcommand("generate", "Write the default firmware image from its recipe.");
  gen->add_option("-o,--output", out, "Image file to write")->required();
  gen->add_option("--seed", recipe.seed, "Seed of the pseudo-random fill")->capture_default_str();
  gen->add_option("--pattern", recipe.pattern, "5-byte revision pattern (bytes 4..8)")->capture_default_str();
  gen->add_option("--revision", recipe.revision, "4-character revision after \"REV:\"")->capture_default_str();

  CLI::App *att = app.add_subcommand("attach", "Append the payload to an executable and verify it.");
  att->add_option("--exe", exe, "The linked program")->required();
  att->add_option("--image", image, "The 262,144-byte firmware image")->required();
  att->add_option("--pattern", pattern, "5-byte revision pattern of the trailer")->capture_default_str();
  att->add_option("-o,--output", out, "Program with payload to write")->required();
  att->add_flag("-v,--verbose", verbose, "List the pieces of the region with their file offsets");

  CLI::App *ext = app.add_subcommand("external", "Write an external image file.");
  ext->add_option("--image", image, "The 262,144-byte firmware image")->required();
  ext->add_option("--pattern", ext_pattern, "Put this 5-byte revision pattern into bytes 4..8");
  ext->add_flag("--as-is", as_is, "Leave the checksum digits and the filler area as they are");
  ext->add_option("-o,--output", out, "External image file to write")->required();

  CLI::App *ver = app.add_subcommand("verify",
                                     "Check a program's payload as the bank locator finds it, or an "
                                     "external image file's size and trailer.");
  ver->add_option("file", file, "Program with payload, or external image file")->required();

  // Computed on every start, whichever subcommand is used, because capture_default_str copies the
  // value into the help text when the option is defined.
  std::string boot, floppy, program = built_dos_program();
  std::vector<std::string> images;
  CLI::App *dos = app.add_subcommand("dos-floppy", "Write a copy of a DOS boot floppy that starts the DOS program.");
  dos->add_option("boot", boot, "The DOS boot floppy image (read only)")->required();
  dos->add_option("output", floppy, "The floppy image to write")->required();
  // A vector positional takes all remaining arguments, so it must come after boot and output.
  dos->add_option("images", images, "Firmware images to put beside the program; AUTOEXEC.BAT names the first");
  dos->add_option("--program", program, "The DOS program (an MZ executable)")->capture_default_str();
  bool autorun = false;
  dos->add_flag("--autorun", autorun,
                "Let AUTOEXEC.BAT start the program at every boot (without it, the floppy starts nothing)");

  // The macro returns from main by itself on bad arguments and also for --help and --version, so
  // nothing below runs in those cases.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*gen)
      run_generate(out, recipe);
    else if (*att)
      run_attach(exe, image, pattern, out, verbose);
    else if (*ext)
      run_external(image, ext_pattern, as_is, out);
    else if (*ver)
      run_verify(file);
    else if (*dos)
      run_dos_floppy(boot, floppy, program, images, autorun);
  } catch (const Error &e) {
    std::fprintf(stderr, "fwpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
