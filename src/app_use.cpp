/*
 * Counts the users of a gate under one mutex, so that closing can wait for the count to reach
 * zero. hold() tests `closed_` and raises `holds_` under the same lock, so close_and_wait finds
 * each hold either counted or refused.
 */
#include "app_use.h"

#include <utility>

#include "runtime/async_runtime.h"

namespace pelu {

AppUse::Hold::Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

AppUse::Hold& AppUse::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Gives back the hold it already has; otherwise the count would never reach zero.
    if (gate_) gate_->release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

AppUse::Hold::~Hold() {
  if (gate_) gate_->release();
}

AppUse::Hold AppUse::hold() {
  std::lock_guard lock(mutex_);
  if (closed_) return Hold();
  ++holds_;
  return Hold(this);
}

void AppUse::release() {
  {
    std::lock_guard lock(mutex_);
    --holds_;
  }
  released_.notify_all();
}

bool AppUse::close_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // The wait lets go of the mutex, so release() can lower the count meanwhile.
  return released_.wait_for(lock, limit, [this] { return holds_ == 0; });
}

bool AppUse::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<AppUse> app_use_of(shell::App& app) {
  // One lock for the look-up and the first making, so two threads never make two gates.
  static std::mutex making;
  std::lock_guard lock(making);
  auto gate = app.state<AppUse>();
  if (!gate) {
    gate = std::make_shared<AppUse>();
    app.manage<AppUse>(gate);
  }
  return gate;
}

std::function<void()> while_app_runs(shell::App& app, std::function<void()> task) {
  return [gate = app_use_of(app), task = std::move(task)] {
    // The hold lives until the task returns.
    if (auto hold = gate->hold()) task();
  };
}

void post_while_app_runs(shell::App& app, std::function<void()> task) {
  async_runtime::post(while_app_runs(app, std::move(task)));
}

}  // namespace pelu
