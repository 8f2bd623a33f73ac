// Files and the command line on the bare PC, from the multiboot loader:
// each module is a file named by the first word of its string, and the
// command line becomes argv.
//
// QEMU's -kernel puts the kernel's path in front of the command line: that
// word is argv[0].  So does a loader whose first word names the file module 0
// holds.  Otherwise (GRUB 2 passes the arguments alone) argv[0] is the path
// of module 0, which is meant to be the booted image itself with its
// payload.
//
// GRUB's "module FILE" without words after it gives the module an empty
// string.  Such a module is named when the program first asks for a path
// that no named module holds (in module order, module 0 being the image
// itself), so a menu entry that names each file only once still works.  A
// path that no module holds is reported on the screen with the modules
// there are, before the program's own message.  While a recording is made
// each file call is recorded once it is done.
#include <cstdint>

#include "platform/common/recorded.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

struct __attribute__((packed)) MultibootInfo {
  uint32_t flags;
  uint32_t mem_lower, mem_upper;
  uint32_t boot_device;
  uint32_t cmdline;
  uint32_t mods_count, mods_addr;
  uint32_t syms[4];
  uint32_t mmap_length, mmap_addr;
  uint32_t drives_length, drives_addr;
  uint32_t config_table;
  uint32_t boot_loader_name;
};

struct __attribute__((packed)) MultibootModule {
  uint32_t start, end;
  uint32_t string;
  uint32_t reserved;
};

constexpr uint32_t MULTIBOOT_MAGIC = 0x2BADB002;
constexpr uint32_t INFO_CMDLINE = 1u << 2;
constexpr uint32_t INFO_MODS = 1u << 3;
constexpr uint32_t INFO_LOADER_NAME = 1u << 9;

constexpr int MAX_FILES = 8;
constexpr int PATH_SIZE = 128;
constexpr int CMDLINE_SIZE = 512;

struct File {
  char path[PATH_SIZE];
  const uint8_t *data;
  uint32_t size;
};

File files[MAX_FILES];
int file_count;

// Open handles, numbered from 5 up as DOS hands them out.
constexpr int FIRST_HANDLE = 5;
constexpr int MAX_HANDLES = 8;
struct Handle {
  int file;  // -1 when closed
  uint32_t position;
};
Handle handles[MAX_HANDLES];

char cmdline[CMDLINE_SIZE];
char self_path[PATH_SIZE];

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Copies the first word of `s` into `out`.
void first_word(const char *s, char *out, int size)
{
  while (is_space(*s)) ++s;
  int n = 0;
  while (s[n] != 0 && !is_space(s[n]) && n < size - 1) {
    out[n] = s[n];
    ++n;
  }
  out[n] = 0;
}

const char *base_name(const char *path)
{
  const char *b = path;
  for (const char *p = path; *p != 0; ++p)
    if (*p == '/' || *p == '\\' || *p == ':' || *p == ')') b = p + 1;
  return b;
}

bool same_name(const char *a, const char *b)
{
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The file a path names: the module with that exact path, else the one with
// the same file name (letter case ignored, as on DOS), else the first module
// still without a name, which takes this path as its name.
int find_file(const char *path)
{
  for (int i = 0; i < file_count; ++i)
    if (files[i].path[0] != 0 && strcmp(files[i].path, path) == 0) return i;
  for (int i = 0; i < file_count; ++i)
    if (files[i].path[0] != 0 && same_name(base_name(files[i].path), base_name(path))) return i;
  if (file_count > 0 && strcmp(path, self_path) == 0) return 0;
  if (path[0] == 0 || strlen(path) >= PATH_SIZE) return -1;
  for (int i = 0; i < file_count; ++i) {
    if (files[i].path[0] == 0) {
      strcpy(files[i].path, path);
      return i;
    }
  }
  return -1;
}

// Says which path was looked for and which modules there are.
void report_missing(const char *path)
{
  pc::platform_printf("[pc] no multiboot module holds %s\n", path);
  if (file_count == 0) {
    pc::platform_printf("[pc] none was loaded: module 0 must be the image itself\n");
    return;
  }
  pc::platform_printf("[pc] the modules:");
  for (int i = 0; i < file_count; ++i) pc::platform_printf(" %s", files[i].path);
  pc::platform_printf("\n");
}

// QEMU names itself "qemu" as the boot loader.
bool loader_is_qemu(const char *loader)
{
  const char *q = "QEMU";
  for (; *q != 0; ++loader, ++q)
    if (toupper(static_cast<unsigned char>(*loader)) != *q) return false;
  return true;
}

Handle *handle_of(int handle)
{
  int i = handle - FIRST_HANDLE;
  if (i < 0 || i >= MAX_HANDLES || handles[i].file < 0) return nullptr;
  return &handles[i];
}

}  // namespace

namespace pc {

int boot_args(uint32_t magic, uint32_t info_address, char **argv, int max_args)
{
  for (Handle &h : handles) h.file = -1;
  const MultibootInfo *info =
      magic == MULTIBOOT_MAGIC ? reinterpret_cast<const MultibootInfo *>(info_address) : nullptr;

  if (info != nullptr && (info->flags & INFO_MODS)) {
    const MultibootModule *mods = reinterpret_cast<const MultibootModule *>(info->mods_addr);
    for (uint32_t i = 0; i < info->mods_count && file_count < MAX_FILES; ++i) {
      File &f = files[file_count++];
      const char *name = mods[i].string != 0 ? reinterpret_cast<const char *>(mods[i].string) : "";
      first_word(name, f.path, PATH_SIZE);
      if (i == 0 && f.path[0] == 0) strcpy(f.path, "cdrwflash-pc.elf");
      f.data = reinterpret_cast<const uint8_t *>(mods[i].start);
      f.size = mods[i].end - mods[i].start;
    }
  }
  if (info != nullptr && (info->flags & INFO_CMDLINE) && info->cmdline != 0)
    strncpy(cmdline, reinterpret_cast<const char *>(info->cmdline), CMDLINE_SIZE - 1);

  bool path_in_front = info != nullptr && (info->flags & INFO_LOADER_NAME) && info->boot_loader_name != 0 &&
                       loader_is_qemu(reinterpret_cast<const char *>(info->boot_loader_name));
  if (!path_in_front && file_count > 0) {
    char first[PATH_SIZE];
    first_word(cmdline, first, PATH_SIZE);
    path_in_front = first[0] != 0 && same_name(base_name(first), base_name(files[0].path));
  }
  int argc = 0;
  if (!path_in_front) {
    if (file_count > 0)
      strcpy(self_path, files[0].path);
    else
      strcpy(self_path, "cdrwflash-pc.elf");
    argv[argc++] = self_path;
  }
  for (char *p = cmdline; *p != 0 && argc < max_args;) {
    while (is_space(*p)) *p++ = 0;
    if (*p == 0) break;
    argv[argc++] = p;
    while (*p != 0 && !is_space(*p)) ++p;
  }
  if (path_in_front) {
    if (argc == 0) argv[argc++] = const_cast<char *>("");
    strncpy(self_path, argv[0], PATH_SIZE - 1);
  }
  // The platform's own words in front of the program's arguments, taken off
  // argv: a test setup's request for the emulator's exit, and a recording.
  while (argc > 1) {
    if (strcmp(argv[1], "pc.exit=isa-debug-exit") == 0)
      emulator_exit = QEMU_DEBUG_EXIT;
    else if (strcmp(argv[1], "pc.exit=bochs") == 0)
      emulator_exit = BOCHS_MAGIC_BREAK;
    else if (strcmp(argv[1], "pc.record=com1") == 0)
      record_requested = true;
    else
      break;
    for (int i = 1; i < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  argv[argc] = nullptr;
  return argc;
}

}  // namespace pc

namespace plat {

namespace {

int module_open(const char *path, int flags)
{
  if ((flags & 0x0003) != O_RDONLY) return -1;  // the modules are read-only
  int file = find_file(path);
  if (file < 0) {
    report_missing(path);
    return -1;
  }
  for (int i = 0; i < MAX_HANDLES; ++i) {
    if (handles[i].file < 0) {
      handles[i].file = file;
      handles[i].position = 0;
      return FIRST_HANDLE + i;
    }
  }
  return -1;
}

int module_read(int handle, void *buffer, unsigned count)
{
  Handle *h = handle_of(handle);
  if (h == nullptr) return -1;
  const File &f = files[h->file];
  if (h->position >= f.size) return 0;
  uint32_t n = f.size - h->position;
  if (n > count) n = count;
  memcpy(buffer, f.data + h->position, n);
  h->position += n;
  return static_cast<int>(n);
}

int32_t module_lseek(int handle, int32_t offset, int whence)
{
  Handle *h = handle_of(handle);
  if (h == nullptr || whence != SEEK_SET || offset < 0) return -1;
  h->position = static_cast<uint32_t>(offset);
  return offset;
}

int32_t module_filelength(int handle)
{
  Handle *h = handle_of(handle);
  if (h == nullptr) return -1;
  return static_cast<int32_t>(files[h->file].size);
}

int module_close(int handle)
{
  Handle *h = handle_of(handle);
  if (h == nullptr) return -1;
  h->file = -1;
  return 0;
}

}  // namespace

int open(const char *path, int flags)
{
  common::call_begins();
  int handle = module_open(path, flags);
  common::call_ends([&] { rec::open(path, flags, handle); });
  return handle;
}

int read(int handle, void *buffer, unsigned count)
{
  common::call_begins();
  int n = module_read(handle, buffer, count);
  common::call_ends([&] { rec::read(handle, count, n, buffer); });
  return n;
}

int32_t lseek(int handle, int32_t offset, int whence)
{
  common::call_begins();
  int32_t at = module_lseek(handle, offset, whence);
  common::call_ends([&] { rec::lseek(handle, offset, whence, at); });
  return at;
}

int32_t filelength(int handle)
{
  common::call_begins();
  int32_t length = module_filelength(handle);
  common::call_ends([&] { rec::filelength(handle, length); });
  return length;
}

int close(int handle)
{
  common::call_begins();
  int result = module_close(handle);
  common::call_ends([&] { rec::close(handle, result); });
  return result;
}

}  // namespace plat
