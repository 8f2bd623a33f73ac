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

constexpr const char *kAutoexec = "AUTOEXEC.BAT";

// Characters DOS takes in a short file name besides letters and digits.
bool dos_name_char(unsigned char c)
{
  return std::isupper(c) || std::isdigit(c) || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Runs mcopy with `args` (no shell in between).  Returns what it wrote to
// standard output and standard error; throws Error with that text when it
// cannot be started or fails.
std::string mcopy(const std::vector<std::string> &args)
{
  int pipefd[2];
  if (::pipe(pipefd) != 0)
    throw Error(std::string("cannot run mcopy: ") + std::strerror(errno));
  std::vector<char *> argv;
  std::string name = "mcopy";
  argv.push_back(name.data());
  std::vector<std::string> copy = args;
  for (std::string &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    throw Error(std::string("cannot run mcopy: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    ::dup2(pipefd[1], STDERR_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0)
      ::dup2(null_in, STDIN_FILENO);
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
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output.append(buf, (size_t)n);
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    throw Error("cannot run mcopy: install mtools (the Debian package mtools)");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
      output.pop_back();
    throw Error("mcopy failed" + (output.empty() ? std::string() : ": " + output));
  }
  return output;
}

// A regular file the user named, as an absolute path (mcopy would take a
// name beginning with '-' for an option, and one like "a:x" for a drive).
std::string input_file(const std::string &path, const std::string &what)
{
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw Error("cannot read " + what + " '" + path + "': " +
                (fs::exists(path, ec) ? "not a regular file" : "no such file"));
  return fs::absolute(path).string();
}

std::string bytes_text(const Bytes &b) { return std::string((const char *)b.data(), b.size()); }

}  // namespace

std::string dos_name(const std::string &host_path)
{
  std::string base = fs::path(host_path).filename().string();
  std::string upper;
  for (unsigned char c : base)
    upper += (char)std::toupper(c);
  size_t dot = upper.find('.');
  std::string stem = upper.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  bool ok = !stem.empty() && stem.size() <= 8 && ext.size() <= 3 &&
            (dot == std::string::npos || !ext.empty());
  for (unsigned char c : stem + ext)
    ok = ok && dos_name_char(c);
  if (!ok)
    throw Error("'" + host_path + "' has no DOS name: its file name must be 8.3 (up to 8 letters, digits "
                "or !#$%&'()-@^_`{}~, then optionally a dot and up to 3 more); copy or rename it first");
  return upper;
}

std::string autoexec_text(const std::string &original, const std::string &program,
                          const std::vector<std::string> &images)
{
  // The original's lines, up to an end-of-file mark and up to our own block
  // from an earlier run, each ended by CR LF.
  std::string text = original.substr(0, original.find('\x1A'));
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line == kAutoexecMarker)
      break;
    kept += line + "\r\n";
  }

  kept += std::string(kAutoexecMarker) + "\r\n";
  if (images.empty()) {
    kept += program + "\r\n";
  } else {
    kept += program + " " + images[0] + "\r\n";
    for (size_t i = 1; i < images.size(); i++)
      kept += "REM Also on this disk: " + program + " " + images[i] + "\r\n";
  }
  return kept;
}

void write_dos_floppy(const std::string &boot, const std::string &out, const std::string &program,
                      const std::vector<std::string> &images)
{
  std::error_code ec;
  if (fs::exists(out, ec) && fs::exists(boot, ec) && fs::equivalent(boot, out, ec))
    throw Error("the output '" + out + "' is the boot image itself; name a new file (the boot image is "
                "never changed)");
  const std::string boot_abs = input_file(boot, "the boot image");
  const std::string program_abs = input_file(program, "the DOS program");
  const std::string program_name = dos_name(program);

  // Each image under its DOS name; two files cannot share one.
  std::vector<std::string> image_abs, image_names;
  std::set<std::string> taken{program_name, kAutoexec};
  for (const std::string &image : images) {
    image_abs.push_back(input_file(image, "the image"));
    std::string name = dos_name(image);
    if (!taken.insert(name).second)
      throw Error("'" + image + "' would be " + name + " on the floppy, a name already taken by the program, "
                  "AUTOEXEC.BAT or another image");
    image_names.push_back(name);
  }

  // The copy is made beside the output and renamed into place when it is
  // complete.
  Bytes boot_bytes = read_file(boot_abs);
  fs::path target(out);
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temp_name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0)
    throw Error("cannot write '" + out + "': " + std::strerror(errno));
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
      mcopy({"-i", img, "-n", "::" + std::string(kAutoexec), autoexec_host});
      original = bytes_text(read_file(autoexec_host));
    } catch (const Error &) {
      original.clear();   // none there
    }
    ::unlink(autoexec_host.c_str());

    mcopy({"-i", img, "-o", program_abs, "::" + program_name});
    for (size_t i = 0; i < images.size(); i++)
      mcopy({"-i", img, "-o", image_abs[i], "::" + image_names[i]});
    std::string text = autoexec_text(original, program_name, image_names);
    write_file(autoexec_host, Bytes(text.begin(), text.end()));
    mcopy({"-i", img, "-o", autoexec_host, "::" + std::string(kAutoexec)});
    ::unlink(autoexec_host.c_str());

    if (::rename(temp.data(), out.c_str()) != 0)
      throw Error("cannot write '" + out + "': " + std::strerror(errno));
  } catch (...) {
    cleanup();
    throw;
  }
}

}  // namespace fwpack
