// The C library functions the program uses, for the freestanding build, and
// the few symbols the compiler's output expects of a runtime.  The
// prototypes are written out here: the hosted headers declare C++ overloads
// of some of them (strrchr) that a definition must not meet.
#include <cstddef>

extern "C" {

void *memset(void *dest, int value, size_t n)
{
  unsigned char *d = static_cast<unsigned char *>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
  return dest;
}

void *memcpy(void *dest, const void *src, size_t n)
{
  unsigned char *d = static_cast<unsigned char *>(dest);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
  unsigned char *d = static_cast<unsigned char *>(dest);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

int memcmp(const void *a, const void *b, size_t n)
{
  const unsigned char *p = static_cast<const unsigned char *>(a);
  const unsigned char *q = static_cast<const unsigned char *>(b);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

size_t strlen(const char *s)
{
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int strcmp(const char *a, const char *b)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  while (*p != 0 && *p == *q) ++p, ++q;
  return *p - *q;
}

int strncmp(const char *a, const char *b, size_t n)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q) return *p - *q;
    if (*p == 0) return 0;
  }
  return 0;
}

char *strcpy(char *dest, const char *src)
{
  char *d = dest;
  while ((*d++ = *src++) != 0) {
  }
  return dest;
}

// Copies at most n characters and pads with zero bytes up to n; no
// terminator when src is n characters or longer.
char *strncpy(char *dest, const char *src, size_t n)
{
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dest[i] = src[i];
  for (; i < n; ++i) dest[i] = 0;
  return dest;
}

char *strrchr(const char *s, int c)
{
  const char *found = nullptr;
  char ch = static_cast<char>(c);
  for (;; ++s) {
    if (*s == ch) found = s;
    if (*s == 0) break;
  }
  return const_cast<char *>(found);
}

int toupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Leading blanks, an optional sign, decimal digits; wraps like the 32-bit
// long it returns.
long atol(const char *s)
{
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  unsigned long v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<unsigned long>(*s++ - '0');
  return static_cast<long>(negative ? 0 - v : v);
}

// The hosted headers turn atol into a call of strtol.
long strtol(const char *s, char **end, int base)
{
  const char *p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  unsigned long v = 0;
  const char *first = p;
  for (;; ++p) {
    int d = *p >= '0' && *p <= '9'   ? *p - '0'
            : *p >= 'a' && *p <= 'z' ? *p - 'a' + 10
            : *p >= 'A' && *p <= 'Z' ? *p - 'A' + 10
                                     : 99;
    if (d >= base) break;
    v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  }
  if (end != nullptr) *end = const_cast<char *>(p == first ? s : p);
  return static_cast<long>(negative ? 0 - v : v);
}

// The runtime symbols of the C++ ABI the program's objects may reference.
void *__dso_handle = nullptr;
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }
void __cxa_pure_virtual()
{
  for (;;) asm volatile("cli; hlt");
}

}  // extern "C"
