// The tray icon as a StatusNotifierItem of our own on the session bus, with
// its menu as a com.canonical.dbusmenu object, so that a host's left click
// (Activate) reaches the program as well as its menu. The item owns the name
// "org.kde.StatusNotifierItem-<pid>-<n>" and registers with the
// org.kde.StatusNotifierWatcher whenever one is on the bus. Made by the
// desktop shell on the main thread; the callbacks run there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace pelu::shell::gtk {

class SniTray {
 public:
  virtual ~SniTray() = default;
  // The bus name the item owns.
  virtual const std::string& bus_name() const = 0;
};

struct SniCallbacks {
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void(TrayClick)> on_click;
};

// `icon_name` is published for hosts that look a themed icon up before they
// take the item's pixels (the application's identifier).
Result<std::unique_ptr<SniTray>> create_sni_tray(const TrayConfig& config, const std::string& title,
                                                 const std::string& icon_name, SniCallbacks callbacks);

}  // namespace pelu::shell::gtk
