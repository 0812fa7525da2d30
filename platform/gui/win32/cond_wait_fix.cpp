// Every wait on a condition variable wakes at least once a millisecond to
// look again. GCC 12's std::atomic<T>::wait on Windows (no futex) checks the
// value and then sleeps on a condition variable without holding its mutex,
// so a notify that falls between the two is lost and the waiter sleeps for
// ever (the ensemble's worker handshake hung that way). A condition wait
// may always wake without a notify, so callers look again anyway.
// Linked into every Windows program with -Wl,--wrap=pthread_cond_wait.
#include <errno.h>
#include <pthread.h>
#include <time.h>

extern "C" int __wrap_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  const timespec kLongest = {0, 1000000};
  const int result = pthread_cond_timedwait_relative_np(cond, mutex, &kLongest);
  return result == ETIMEDOUT ? 0 : result;
}
