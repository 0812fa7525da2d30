// The few POSIX calls the unit tests use to set up their fixtures, on the
// C runtime of Windows, so the same test sources build for both. Included
// ahead of every test source of the Windows build (-include); never part of
// a program.
#ifndef QSF_PLATFORM_GUI_WIN32_TESTING_POSIX_COMPAT_H_
#define QSF_PLATFORM_GUI_WIN32_TESTING_POSIX_COMPAT_H_
#ifdef _WIN32

#include <direct.h>
#include <errno.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus

// mkdir with a mode: Windows folders have no permission bits to set.
inline int mkdir(const char* path, unsigned /*mode*/) { return _mkdir(path); }

// A new folder named after `pattern` with its trailing XXXXXX replaced.
inline char* mkdtemp(char* pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned state = static_cast<unsigned>(_getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      pattern[i] = kLetters[(state >> 16) % (sizeof kLetters - 1)];
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Windows has no named pipes in the file system; a test that needs one
// sees the call fail.
inline int mkfifo(const char* /*path*/, unsigned /*mode*/) {
  errno = ENOSYS;
  return -1;
}

#endif  // __cplusplus
#endif  // _WIN32
#endif  // QSF_PLATFORM_GUI_WIN32_TESTING_POSIX_COMPAT_H_
