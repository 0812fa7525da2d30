// Calls that a run's thread hands to the window thread and waits for (a box,
// the wait cursor, gathering the controls): the one queue both backends use.
#ifndef QSF_PLATFORM_GUI_QUEUED_CALLS_H_
#define QSF_PLATFORM_GUI_QUEUED_CALLS_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qsf::gui {

class QueuedCalls {
 public:
  // From a thread other than the window thread: queues `call`, then `wake`
  // (which tells the window thread to look, and may be empty), and waits
  // until the window thread has run it. `call` stays the caller's.
  void CallAndWait(const std::function<void()>& call, const std::function<void()>& wake) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(&call);
    const unsigned long ticket = run_ + calls_.size();
    if (wake) wake();
    done_.wait(lock, [&] { return run_ >= ticket; });
  }

  // On the window thread: runs the queued calls in the order they came,
  // each outside the lock, so a call may itself queue (from elsewhere).
  void RunQueued() {
    for (;;) {
      const std::function<void()>* call = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_.empty()) return;
        call = calls_.front();
      }
      (*call)();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.pop_front();
        ++run_;
      }
      done_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<const std::function<void()>*> calls_;  // waiting, oldest first
  unsigned long run_ = 0;                           // calls run so far
};

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_QUEUED_CALLS_H_
