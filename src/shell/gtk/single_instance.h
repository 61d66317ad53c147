// One instance per settings folder: the first start holds a lock file and
// listens on a Unix socket in the private folder "instance" (0700) of the
// settings folder, so that every start that would use the same settings file
// meets it, whatever session it comes from and whatever its environment says
// of runtime or temporary folders. A later start connects, hands over its
// working directory and command line as "cwd|arg0|arg1|..." and exits once
// the running instance answers that it took it (one byte, 1). A running
// instance that is ending answers "not taken" (0), or no longer listens; the
// later start then waits for the lock and becomes the running instance
// itself, so a start always leaves one instance running. Only a peer of the
// same user is heard (SO_PEERCRED). The socket is reached through the opened
// folder, so a folder path of any length works. Used by the desktop shell.
#pragma once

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

#include "core/private_folder.h"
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

inline constexpr const char* kInstanceFolderName = "instance";

// The private folder of the lock and the socket in `settings_folder`, which is
// made with its parents when missing (core/private_folder.h): made with mode
// 0700 when missing; an existing one must be a real folder of this user (its
// mode is set to 0700). Without a settings folder (no variable names one), the
// one the user's home in the user database gives: ".config/<identifier>".
// Fails with the reason when it cannot be had.
Result<std::filesystem::path> instance_folder(const std::optional<std::filesystem::path>& settings_folder,
                                              const std::string& identifier);

// Takes a hand-over to the running instance: true when the instance will act
// on it, false when it does not take it (it is ending). May wait for the
// instance's event loop; it must return once that loop has stopped.
using HandoverHandler = std::function<bool(Handover)>;

// The first instance's side: accepts hand-overs on a thread of its own
// ("single-instance"), passes each to `on_handover` on that thread and
// answers the second start with the handler's verdict.
class InstanceListener {
 public:
  // Listens on the socket in the folder open at `folder_fd`, holding the
  // lock `lock_fd`; it closes both.
  static Result<std::unique_ptr<InstanceListener>> start(int lock_fd, int folder_fd, HandoverHandler on_handover);
  // Takes no hand-over from now on (at the start of the exit): the socket
  // is removed and no longer accepts, so later starts wait for the lock,
  // which stays held until the listener goes. Returns at once; a hand-over
  // being read is answered "not taken". Main thread.
  void stop_taking();
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  void serve();
  void serve_one(int fd);
  int lock_fd_ = -1, folder_fd_ = -1, listen_fd_ = -1, wake_read_ = -1, wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  HandoverHandler on_handover_;
  std::thread thread_;
};

struct InstanceClaim {
  // Set when this process is the first instance.
  std::unique_ptr<InstanceListener> listener;
  // Set when another instance runs and took our payload.
  bool handed_over = false;
};

// How long a later start waits for the running instance to take its
// hand-over or to end.
inline constexpr std::chrono::seconds kClaimWait{30};

// Becomes the first instance in `folder` (a folder of this user), or hands `payload` to the one that
// runs. While the running instance takes no hand-over (it starts up or
// ends), tries again until it takes it or its lock is free. Fails when
// neither happens within `wait`.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& payload,
                                     HandoverHandler on_handover,
                                     std::chrono::milliseconds wait = kClaimWait);

}  // namespace pelu::shell::gtk
