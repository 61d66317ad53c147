// One running copy per user and settings folder, without a file anywhere: the
// first start listens on a name of Linux's abstract socket namespace, which
// the kernel holds for the process and frees with it. The name is made of the
// application identifier, the user id and a hash of the settings folder's
// absolute path, so a read-only, full, FUSE, removed or replaced settings
// folder makes no difference, and a kill -9 leaves nothing stale behind.
//
// Any user may bind any abstract name, so both ends check each other's user
// id (SO_PEERCRED): a start hands nothing to a listener of another user, and
// the listener hears no other user. A name another user holds is passed over
// for the same name with "-1", "-2", ... appended. A start looks at every name
// for a copy of this user before it binds the first one that no other user
// holds, and looks again once it listens, so that of two starts racing for
// different names one gives way.
//
// The hand-over: a later start connects, sends its working directory and
// command line as "cwd|arg0|arg1|..." and a zero byte; the running copy
// answers one byte, 1 when it takes it and 0 when it is ending (the later
// start then waits for it to end and takes its place). On 1 the later start
// confirms with one byte 1 and exits. The running copy acts on a hand-over
// only once it is confirmed: a later start that gave up waiting for the
// answer (a stopped copy) closes without confirming, and its hand-over is
// dropped whenever the running copy gets to it. Used by the desktop shell.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"

namespace pelu::shell::gtk {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// "cwd|arg0|arg1..." (an argument holding "|" arrives as several).
std::string format_handover(const std::string& cwd, const std::vector<std::string>& args);
Handover parse_handover(std::string_view payload);

// The settings folder the guard is keyed by: `settings_folder` made absolute
// (lexically; nothing on disk is looked at), or, when none is named, the one
// the user's home in the user database gives: ".config/<identifier>". Nothing
// when neither can be had.
std::optional<std::filesystem::path> instance_settings_folder(
    const std::optional<std::filesystem::path>& settings_folder, const std::string& identifier);

// How many names a start tries when other users hold the first ones.
inline constexpr int kInstanceNameCount = 8;

// The abstract socket name (without its leading zero byte) of `attempt`
// (0 .. kInstanceNameCount - 1): "<identifier>-sim-<uid>-<32 hex digits>",
// with "-<attempt>" after it for an attempt past the first.
std::string instance_name(const std::string& identifier, uid_t uid,
                          const std::filesystem::path& settings_folder, int attempt = 0);

// Receives a confirmed hand-over, on the listener's thread.
using HandoverHandler = std::function<void(Handover)>;

// The first copy's side: accepts hand-overs on a thread of its own
// ("single-instance") and holds the name until it goes.
class InstanceListener {
 public:
  // Listens on the socket `listen_fd`, bound to the name already; closes it.
  static Result<std::unique_ptr<InstanceListener>> start(int listen_fd, HandoverHandler on_handover);
  // Takes no hand-over from now on (at the start of the exit): each one is
  // answered 0, so that later starts wait for this copy to end; the name
  // stays held until the listener goes. Returns at once. Main thread.
  void stop_taking();
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  void serve();
  void serve_one(int fd);
  int listen_fd_ = -1, wake_read_ = -1, wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  HandoverHandler on_handover_;
  std::thread thread_;
};

enum class ClaimOutcome {
  First,        // this process runs; `listener` is set (unless other users hold every name)
  HandedOver,   // the running copy took the payload
  NoAnswer,     // a copy runs but did not answer within the answer wait
  StillEnding,  // a copy is ending and did not end within the claim wait
  Unavailable,  // the guard cannot be used here (`detail` says why)
};

struct InstanceClaim {
  ClaimOutcome outcome = ClaimOutcome::Unavailable;
  std::unique_ptr<InstanceListener> listener;
  std::string detail;  // for a log line
};

struct ClaimWaits {
  // How long a start waits for the running copy's answer to a hand-over.
  std::chrono::milliseconds answer{10000};
  // How long a start waits for a copy that is ending to be gone.
  std::chrono::milliseconds claim{30000};
};

// Becomes the first copy for the names of `identifier` and
// `settings_folder` (the user is this process's), or hands `payload` to the
// copy that runs. Waits while that copy is ending or between its bind and its
// listen.
InstanceClaim claim_instance(const std::string& identifier, const std::filesystem::path& settings_folder,
                             const std::string& payload, HandoverHandler on_handover, ClaimWaits waits = {});

// What the user is told of a start that neither runs nor handed over.
std::string claim_failure_text(const InstanceClaim& claim, const std::string& product_name);

}  // namespace pelu::shell::gtk
