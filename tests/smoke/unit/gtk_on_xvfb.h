// A test suite whose GTK runs on an Xvfb of the suite's own (640 x 480),
// with a way to turn the main loop until something holds.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "xvfb_server.h"

namespace pelu::testing {

class GtkOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new XvfbServer("640x480x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Turns the loop until `done` holds, for at most a minute.
  template <class F>
  static bool spin_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  static inline XvfbServer* xvfb_ = nullptr;
};

}  // namespace pelu::testing
