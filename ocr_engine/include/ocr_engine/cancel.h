// The cancellation token of one OCR run. The job that starts a run makes a
// token (`make_cancel_token`), hands it to `run_ocr` by reference and drops it
// when the run returns. Every stage reads `is_cancelled()` (one atomic load,
// no lock) at its fixed points and returns `OcrError::cancelled()` when it is
// set. A model call registers the ONNX Runtime run options of the run it is
// about to start in the token's `active_run` slot (inference.h does that), so
// that `cancel()` can ask the runtime to stop it.
//
// Owns: the cancelled flag, the lock-guarded `active_run` slot and the
// `RunOptionsHandle` that owns one `OrtRunOptions`.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

struct OrtRunOptions;

namespace ocr_engine {

// Shared owner of one ONNX Runtime `OrtRunOptions`, made for exactly one model
// call; the run options go back to the runtime (`ReleaseRunOptions`) when the
// last reference is released.
class RunOptionsHandle {
 public:
  explicit RunOptionsHandle(OrtRunOptions* options) : options_(options) {}
  ~RunOptionsHandle();
  RunOptionsHandle(const RunOptionsHandle&) = delete;
  RunOptionsHandle& operator=(const RunOptionsHandle&) = delete;

  OrtRunOptions* get() const { return options_; }
  // Asks the runtime to end a run that uses these options; a failure is ignored.
  void terminate() const;

 private:
  OrtRunOptions* options_;
};

class OcrCancelToken : public std::enable_shared_from_this<OcrCancelToken> {
 public:
  // A clear token, optionally below a parent: it then also counts as
  // cancelled while the parent is.
  explicit OcrCancelToken(std::shared_ptr<const OcrCancelToken> parent = nullptr) : parent_(std::move(parent)) {}
  OcrCancelToken(const OcrCancelToken&) = delete;
  OcrCancelToken& operator=(const OcrCancelToken&) = delete;

  bool is_cancelled() const {
    return cancelled_.load(std::memory_order_acquire) || (parent_ && parent_->is_cancelled());
  }

  // Sets the flag first, then, under the token's lock, sends the runtime's
  // terminate request to the run options held in `active_run`. The flag never
  // goes back.
  void cancel();

  // Makes `handle` the one in `active_run`; the reference held before, if any,
  // is released (under the lock).
  void register_active_run(const std::shared_ptr<RunOptionsHandle>& handle) const;
  // Clears `active_run` only when it holds this very handle.
  void unregister_active_run(const RunOptionsHandle* handle) const;
  // The handle now registered, or null (for tests and diagnostics).
  std::shared_ptr<RunOptionsHandle> active_run() const;

 private:
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<const OcrCancelToken> parent_;
  mutable std::mutex lock_;  // guards active_run_ only
  mutable std::shared_ptr<RunOptionsHandle> active_run_;
};

using OcrCancelTokenPtr = std::shared_ptr<OcrCancelToken>;

inline OcrCancelTokenPtr make_cancel_token(std::shared_ptr<const OcrCancelToken> parent = nullptr) {
  return std::make_shared<OcrCancelToken>(std::move(parent));
}

}  // namespace ocr_engine
