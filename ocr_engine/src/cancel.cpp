#include "ocr_engine/cancel.h"

#include "ocr_engine/ort_api.h"
#include "ocr_engine/ort_runtime.h"

namespace ocr_engine {

RunOptionsHandle::~RunOptionsHandle() {
  // Run options exist only once the runtime is loaded, and it is never unloaded.
  if (options_ == nullptr) return;
  if (const auto* runtime = ort::loaded_runtime()) runtime->api->ReleaseRunOptions(options_);
}

void RunOptionsHandle::terminate() const {
  const auto* runtime = ort::loaded_runtime();
  if (options_ == nullptr || runtime == nullptr) return;
  runtime->api->ReleaseStatus(runtime->api->RunOptionsSetTerminate(options_));
}

void OcrCancelToken::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(lock_);
  if (active_run_) active_run_->terminate();
}

void OcrCancelToken::register_active_run(const std::shared_ptr<RunOptionsHandle>& handle) const {
  std::lock_guard lock(lock_);
  active_run_ = handle;  // releases the reference held before, under the lock
}

void OcrCancelToken::unregister_active_run(const RunOptionsHandle* handle) const {
  std::lock_guard lock(lock_);
  if (active_run_ && active_run_.get() == handle) active_run_.reset();
}

std::shared_ptr<RunOptionsHandle> OcrCancelToken::active_run() const {
  std::lock_guard lock(lock_);
  return active_run_;
}

}  // namespace ocr_engine
