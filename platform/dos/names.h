// The rule for the paths the DOS program opens, apart from the rest of the
// backend so that the host can test it.
#ifndef PLATFORM_DOS_NAMES_H
#define PLATFORM_DOS_NAMES_H

namespace dos {

// Whether every file and folder name of `path` is an 8.3 name: at most
// eight characters, then at most one dot and three more.  DOS cuts a longer
// name down without a word and would open another file than the one named.
// "." and ".." pass; a drive letter in front is allowed.
bool fits_dos_names(const char *path);

}  // namespace dos

#endif
