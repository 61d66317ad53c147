// The platform layers the application core needs beyond the shell: URL scheme
// registration, start-with-the-system entries, clipboard change notification
// and the commit status. The program registers the real ones as managed state
// before the shell runs setup (platform/linux/desktop_layers.h); a process
// without them (the headless shell) gets `PlatformLayers{}`, whose members do
// nothing and fail where they must answer.
#pragma once

#include <memory>

#include "platform/clipboard_listener.h"
#include "platform/memory_status.h"
#include "platform/startup_entries.h"
#include "platform/url_scheme.h"

namespace pelu::shell {
class App;
}

namespace pelu::platform {

struct PlatformLayers {
  UrlSchemeRegistrar register_url_scheme;           // empty: not registered
  std::shared_ptr<StartupEntries> startup_entries;  // empty: no migration
  ClipboardListenerFactory clipboard_listener;      // empty: polling only
  CommitStatusQuery commit_status;                  // empty: the check stays armed
};

// The managed layers of `app`, or the empty set.
PlatformLayers platform_layers(const shell::App& app);

}  // namespace pelu::platform
