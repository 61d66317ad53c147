// One running copy per user and settings folder, decided on the folder
// itself: the first copy holds an exclusive flock on the settings folder and
// on the folder holding it (the kernel keeps it on the folders' inodes for
// the process and frees it with it). The same folder reached through a link,
// a bind mount or another namespace is then the same lock, a removed or
// replaced settings folder still meets the lock on its parent, and a
// read-only, full or FUSE folder takes the lock as well; nothing is written.
// The guard makes the settings folder this user's alone (mode 0700), so that
// no other user can open it to hold its lock.
//
// A later start that finds a lock held asks the kernel who holds it
// (/proc/locks), and hands over to that process only when it is this user's,
// in this network namespace, and listens: on an abstract socket name with a
// random part, found through the process's own socket inodes
// (/proc/<pid>/fd and /proc/net/unix), and checked again with SO_PEERCRED
// (user and process) once connected. A copy in another network namespace
// cannot be reached: the start ends, saying so. A lock another user holds
// says nothing about this user's copies and is passed over; the other
// folder's lock decides alone then. The listener hears no other user.
//
// The hand-over: a later start connects, sends its working directory and
// command line as "cwd|arg0|arg1|..." and a zero byte; the running copy
// answers one byte, 1 when it takes it and 0 when it is ending (the later
// start then waits for it to end and takes its place). On 1 the later start
// confirms with one byte 1 and exits. The running copy acts on a hand-over
// only once it is confirmed: a later start that gave up waiting for the
// answer (a stopped copy) closes without confirming, and its hand-over is
// dropped whenever the running copy gets to it. Each connection is served on
// its own with a deadline, so a silent or slow peer delays no other start.
// Used by the desktop shell.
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

// The start of the abstract socket names (without their leading zero byte)
// a copy of `identifier` and the user `uid` listens on:
// "<identifier>-sim-<uid>-"; 32 random hex digits follow it.
std::string instance_name_prefix(const std::string& identifier, uid_t uid);

// The processes /proc/locks (its text `proc_locks`) names as holding a
// flock on an inode numbered `inode`, waiters left out; 0 for a holder
// outside this process's pid namespace.
std::vector<pid_t> flock_holders(std::string_view proc_locks, unsigned long inode);

// The abstract names (without the leading "@") /proc/net/unix (its text
// `proc_net_unix`) lists as listening on one of the socket inodes `inodes`
// (on any, when `inodes` is empty).
std::vector<std::string> listening_names(std::string_view proc_net_unix, const std::vector<unsigned long>& inodes);

// Receives a confirmed hand-over, on the listener's thread.
using HandoverHandler = std::function<void(Handover)>;

// The first copy's side: accepts hand-overs on a thread of its own
// ("single-instance") and holds the name and the folder locks until it goes.
class InstanceListener {
 public:
  // Serves the socket `listen_fd`, listening on its name already, and keeps
  // the descriptors `lock_fds` (the folder locks) open; closes them all.
  static Result<std::unique_ptr<InstanceListener>> start(int listen_fd, HandoverHandler on_handover,
                                                          std::vector<int> lock_fds = {});
  // Takes no hand-over from now on (at the start of the exit): each one is
  // answered 0, so that later starts wait for this copy to end; the name
  // stays held until the listener goes. Returns at once. Main thread.
  void stop_taking();
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  struct Peer;
  void serve();
  void accept_peers(std::vector<Peer>& peers);
  // Goes on with the peer as far as its bytes allow; false once it is done.
  bool advance(Peer& peer);
  int listen_fd_ = -1, wake_read_ = -1, wake_write_ = -1;
  std::vector<int> lock_fds_;
  std::atomic<bool> stopping_{false};
  bool told_foreign_ = false;  // the listener's thread
  HandoverHandler on_handover_;
  std::thread thread_;
};

enum class ClaimOutcome {
  First,        // this process runs; `listener` is set
  HandedOver,   // the running copy took the payload
  NoAnswer,     // a copy runs but did not answer within the answer wait
  StillEnding,  // a copy is ending and did not end within the claim wait
  Unreachable,  // a copy of this user runs where this start cannot reach it (another namespace)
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

// Becomes the first copy of `identifier` for `settings_folder` (made when
// missing, as the settings store would), or hands `payload` to the copy of
// this user that runs on it. Waits while that copy is ending.
InstanceClaim claim_instance(const std::string& identifier, const std::filesystem::path& settings_folder,
                             const std::string& payload, HandoverHandler on_handover, ClaimWaits waits = {});

// What the user is told of a start that neither runs nor handed over.
std::string claim_failure_text(const InstanceClaim& claim, const std::string& product_name);

// Whether this refused start is the one to tell it in a window: true for the
// first while no other refused start of this user shows its window (it
// holds a lock on the program's file until it ends); a later one only writes
// its text, so that several refused starts show one window.
bool takes_refusal_window();

}  // namespace pelu::shell::gtk
