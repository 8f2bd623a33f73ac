/*
 * Splits a path at its separators and checks each name in turn, refusing at the first that does
 * not fit.
 */
#include "platform/dos/names.h"

namespace dos {

bool fits_dos_names(const char *path)
{
  const char *p = path;
  if (p[0] != 0 && p[1] == ':') p += 2;
  while (*p != 0) {
    const char *start = p;
    while (*p != 0 && *p != '\\' && *p != '/') ++p;
    int length = static_cast<int>(p - start);
    // At most two characters, so the first and last cover them all.
    bool dots_only = length > 0 && length <= 2 && start[0] == '.' && start[length - 1] == '.';
    if (!dots_only) {
      int name = 0;
      int extension = -1;  // -1: no dot yet
      for (const char *c = start; c < p; ++c) {
        if (*c == '.') {
          if (extension >= 0) return false;
          extension = 0;
        } else if (extension >= 0) {
          ++extension;
        } else {
          ++name;
        }
      }
      if (name > 8 || extension > 3) return false;
    }
    // A doubled separator leaves an empty name, which passes.
    if (*p != 0) ++p;
  }
  return true;
}

}  // namespace dos
