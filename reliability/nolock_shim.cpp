// Preloaded (LD_PRELOAD) into qsf-batch by the process attacks: every flock
// fails as it does on a network folder whose server keeps no locks.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
