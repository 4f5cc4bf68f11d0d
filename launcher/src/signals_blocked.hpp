// A scope in which the calling thread takes no signal.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace korvel {

// Blocks every signal in this thread while it lives, so that the threads it
// starts take none: the launcher's signals are for its main thread to wait
// for and pass on.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};

}  // namespace korvel
