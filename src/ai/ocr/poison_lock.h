// A mutex with a poisoned mark: the mark is set when an exception leaves a
// region guarded by `PoisonGuard` while the guard holds the lock, and it is
// never cleared. Taking a marked lock still succeeds and the taker sees the
// mark. Used for the OCR engine's slot lock, build lock and engine lock.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>

namespace pelu::ocr {

// The text after a step's name when its lock carries the mark.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonableMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }
  // Only for the state reset of tests: in the program a mark stays for good.
  void clear_mark_for_tests() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Holds a PoisonableMutex for a scope; an exception unwinding through the
// scope marks the mutex before it is released.
class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonableMutex& mutex) : mutex_(mutex), exceptions_(std::uncaught_exceptions()) {
    mutex_.lock();
  }
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) mutex_.poison();
    mutex_.unlock();
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

  // Whether the lock carried the mark when it was taken (or got it since).
  bool poisoned() const { return mutex_.poisoned(); }

 private:
  PoisonableMutex& mutex_;
  int exceptions_;
};

}  // namespace pelu::ocr
