#include "tools/fwpack/floppy.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "tools/fwpack/payload.h"

namespace fwpack {

namespace fs = std::filesystem;

namespace {

constexpr const char *AUTOEXEC = "AUTOEXEC.BAT";

// Characters DOS takes in a short file name besides letters and digits.
bool dos_name_char(unsigned char c)
{
  return std::isupper(c) || std::isdigit(c) || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Runs the mtools command `tool` (mcopy, mdel) with `args`, no shell in
// between.  Returns what it wrote to standard output and standard error;
// throws Error with that text when it cannot be started or fails.
std::string mtools(const std::string &tool, const std::vector<std::string> &args)
{
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw Error("cannot run " + tool + ": " + std::strerror(errno));
  std::vector<char *> argv;
  std::string name = tool;
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    throw Error("cannot run " + tool + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    ::dup2(pipefd[1], STDERR_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    // Short names only: every name written is a valid 8.3 name already.
    ::setenv("MTOOLS_NO_VFAT", "1", 1);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(pipefd[1]);
  std::string output;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, (size_t)n);
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    throw Error("cannot run " + tool + ": install mtools (the Debian package mtools)");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    throw Error(tool + " failed" + (output.empty() ? std::string() : ": " + output));
  }
  return output;
}

std::string mcopy(const std::vector<std::string> &args) { return mtools("mcopy", args); }

// Puts the host file `from` on the floppy image `img` as `name`; a failure
// (the floppy full) names the file.
void put_on_floppy(const std::string &img, const std::string &from, const std::string &name)
{
  try {
    mcopy({"-i", img, "-o", from, "::" + name});
  } catch (const Error &e) {
    std::error_code ec;
    uintmax_t size = fs::file_size(from, ec);
    throw Error("cannot put " + name + (ec ? std::string() : " (" + std::to_string(size) + " bytes)") +
                " on the floppy: " + e.what());
  }
}

// Files of the boot floppy itself, never removed as left over from an
// earlier run.
bool system_file(const std::string &name)
{
  for (const char *f : {AUTOEXEC, "CONFIG.SYS", "FDCONFIG.SYS", "KERNEL.SYS", "COMMAND.COM", "IO.SYS", "MSDOS.SYS"})
    if (name == f) return true;
  return false;
}

// A regular file the user named, as an absolute path (mcopy would take a
// name beginning with '-' for an option, and one like "a:x" for a drive).
std::string input_file(const std::string &path, const std::string &what)
{
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw Error("cannot read " + what + " '" + path +
                "': " + (fs::exists(path, ec) ? "not a regular file" : "no such file"));
  return fs::absolute(path).string();
}

std::string bytes_text(const Bytes &b) { return std::string((const char *)b.data(), b.size()); }

}  // namespace

std::string dos_name(const std::string &host_path)
{
  std::string base = fs::path(host_path).filename().string();
  std::string upper;
  for (unsigned char c : base) upper += (char)std::toupper(c);
  size_t dot = upper.find('.');
  std::string stem = upper.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  bool ok = !stem.empty() && stem.size() <= 8 && ext.size() <= 3 && (dot == std::string::npos || !ext.empty());
  for (unsigned char c : stem + ext) ok = ok && dos_name_char(c);
  if (!ok)
    throw Error("'" + host_path +
                "' has no DOS name: its file name must be 8.3 (up to 8 letters, digits "
                "or !#$%&'()-@^_`{}~, then optionally a dot and up to 3 more); copy or rename it first");
  return upper;
}

namespace {

// The lines of an AUTOEXEC.BAT up to an end-of-file mark, without their line
// ends; `ours` receives the lines of an earlier block of ours (from the
// marker on), the rest are the floppy's own.
std::vector<std::string> autoexec_lines(const std::string &original, std::vector<std::string> *ours)
{
  std::string text = original.substr(0, original.find('\x1A'));
  std::vector<std::string> kept;
  bool in_block = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    in_block = in_block || line == AUTOEXEC_MARKER;
    (in_block ? *ours : kept).push_back(line);
  }
  return kept;
}

std::vector<std::string> words(const std::string &line)
{
  std::vector<std::string> w;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = line.find(' ', at);
    w.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return w;
}

}  // namespace

std::string autoexec_text(const std::string &original, const std::string &program,
                          const std::vector<std::string> &images, bool autorun, bool carries)
{
  std::vector<std::string> ours;
  std::string text;
  for (const std::string &line : autoexec_lines(original, &ours)) text += line + "\r\n";

  text += std::string(AUTOEXEC_MARKER) + "\r\n";
  if (autorun) {
    if (images.empty()) {
      text += program + "\r\n";
    } else {
      text += program + " " + images[0] + "\r\n";
      for (size_t i = 1; i < images.size(); i++) text += "REM Also on this disk: " + program + " " + images[i] + "\r\n";
    }
  } else {
    // What is on the floppy and what to type; nothing starts by itself.
    const std::string command = program.substr(0, program.find('.'));
    auto say = [&](const std::string &line) { text += (line.empty() ? "@ECHO." : "@ECHO " + line) + "\r\n"; };
    auto choice = [&](const std::string &typed, const std::string &what) {
      say("  " + typed + std::string(typed.size() < 22 ? 22 - typed.size() : 1, ' ') + what);
    };
    say("");
    say("This floppy holds " + program + ", which upgrades the firmware of a CD-R/RW drive.");
    say("Nothing has been started. To upgrade a drive, type one of these, then Enter:");
    if (carries) choice(command, "with the firmware " + program + " carries");
    for (const std::string &image : images) choice(command + " " + image, "with the firmware in " + image);
    choice(command + " /h", "shows how to use " + command);
    say("Do not switch the PC off while an upgrade runs.");
    say("");
  }
  text += std::string(FILES_RECORD);
  text += " " + program;
  for (const std::string &image : images) text += " " + image;
  return text + "\r\n";
}

std::vector<std::string> previous_files(const std::string &original)
{
  std::vector<std::string> ours, files;
  autoexec_lines(original, &ours);
  const std::string record = std::string(FILES_RECORD) + " ";
  const std::string also = "REM Also on this disk: ";
  for (const std::string &line : ours)
    if (line.rfind(record, 0) == 0) return words(line.substr(record.size()));
  // A block from before the record was kept: the line that ran the program
  // with the first image, and a line for each further image.
  for (size_t i = 1; i < ours.size(); i++) {
    std::string line = ours[i];
    if (line.rfind(also, 0) == 0)
      line = line.substr(also.size());
    else if (i > 1)
      continue;
    std::vector<std::string> w = words(line);
    files.insert(files.end(), w.begin(), w.end());
  }
  return files;
}

void check_dos_program(const Bytes &exe, const std::string &path)
{
  auto word = [&](size_t at) { return (uint32_t)(exe[at] | exe[at + 1] << 8); };
  const std::string what = "the DOS program '" + path + "'";
  if (exe.size() < 28 || !((exe[0] == 'M' && exe[1] == 'Z') || (exe[0] == 'Z' && exe[1] == 'M')))
    throw Error(what + " is no DOS executable: it does not begin with an MZ header");
  // The header's own account of the file: bytes in the last 512-byte page
  // (0: a full page), pages, and header paragraphs.
  uint32_t last = word(2), pages = word(4), header = word(8) * 16;
  uint64_t loaded = (uint64_t)pages * 512 - (last == 0 ? 0 : 512 - last);
  if (last >= 512 || pages == 0 || header < 28 || header > loaded || loaded > exe.size())
    throw Error(what + " is no DOS executable: its MZ header gives " + std::to_string(pages) + " pages (" +
                std::to_string(loaded) + " bytes with a header of " + std::to_string(header) + ") for a file of " +
                std::to_string(exe.size()) + " bytes");
}

void write_dos_floppy(const std::string &boot, const std::string &out, const std::string &program,
                      const std::vector<std::string> &images, bool autorun)
{
  std::error_code ec;
  if (fs::exists(out, ec) && fs::exists(boot, ec) && fs::equivalent(boot, out, ec))
    throw Error("the output '" + out +
                "' is the boot image itself; name a new file (the boot image is "
                "never changed)");
  const std::string target = output_target(out);
  const std::string boot_abs = input_file(boot, "the boot image");
  const std::string program_abs = input_file(program, "the DOS program");
  const std::string program_name = dos_name(program);

  // Nothing but firmware goes on the floppy: the program is a DOS
  // executable whose payload, if it carries one, is sound, and every image
  // passes the checks of `fwpack verify`.
  const Bytes program_bytes = read_file(program_abs);
  check_dos_program(program_bytes, program);
  const bool carries = scan(program_bytes).headers > 0;
  if (carries) {
    try {
      verify_file(program_bytes);
    } catch (const Error &e) {
      throw Error("the DOS program '" + program + "' carries no sound firmware: " + e.what());
    }
  } else if (images.empty()) {
    throw Error("the DOS program '" + program +
                "' carries no firmware and no image is named: the floppy would "
                "hold nothing to upgrade with");
  }

  // Each image under its DOS name; two files cannot share one.
  std::vector<std::string> image_abs, image_names;
  std::set<std::string> taken{program_name, AUTOEXEC};
  for (const std::string &image : images) {
    image_abs.push_back(input_file(image, "the image"));
    std::string name = dos_name(image);
    if (!taken.insert(name).second)
      throw Error("'" + image + "' would be " + name +
                  " on the floppy, a name already taken by the program, "
                  "AUTOEXEC.BAT or another image");
    try {
      verify_external(read_file(image_abs.back(), IMAGE_SIZE));
    } catch (const Error &e) {
      throw Error("the image '" + image + "' is not firmware: " + e.what());
    }
    image_names.push_back(name);
  }

  // The copy is made beside the output and renamed into place when it is
  // complete.
  Bytes boot_bytes = read_file(boot_abs);
  fs::path final_path(target);
  fs::path dir = final_path.parent_path().empty() ? fs::path(".") : final_path.parent_path();
  std::string temp_name = (dir / ("." + final_path.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw Error("cannot write '" + out + "': " + std::strerror(errno));
  ::close(fd);
  std::string autoexec_host = std::string(temp.data()) + ".bat";
  auto cleanup = [&] {
    ::unlink(temp.data());
    ::unlink(autoexec_host.c_str());
  };
  try {
    write_file(temp.data(), boot_bytes);
    const std::string img = fs::absolute(temp.data()).string();

    // The floppy's own AUTOEXEC.BAT, when it has one (an image that is no
    // FAT disk fails at the first copy below, with mcopy's message).
    std::string original;
    try {
      mcopy({"-i", img, "-n", "::" + std::string(AUTOEXEC), autoexec_host});
      original = bytes_text(read_file(autoexec_host));
    } catch (const Error &) {
      original.clear();  // none there
    }
    ::unlink(autoexec_host.c_str());

    // A floppy written by an earlier run: the files that run put there go,
    // so that only what is named now is on it.
    for (const std::string &old : previous_files(original))
      if (!system_file(old) && !taken.count(old)) {
        try {
          mtools("mdel", {"-i", img, "::" + old});
        } catch (const Error &) {
          // already gone
        }
      }

    put_on_floppy(img, program_abs, program_name);
    for (size_t i = 0; i < images.size(); i++) put_on_floppy(img, image_abs[i], image_names[i]);
    std::string text = autoexec_text(original, program_name, image_names, autorun, carries);
    write_file(autoexec_host, Bytes(text.begin(), text.end()));
    put_on_floppy(img, autoexec_host, AUTOEXEC);
    ::unlink(autoexec_host.c_str());

    if (::rename(temp.data(), target.c_str()) != 0) throw Error("cannot write '" + out + "': " + std::strerror(errno));
  } catch (...) {
    cleanup();
    throw;
  }
}

}  // namespace fwpack
