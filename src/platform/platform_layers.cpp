/*
 * Looks up the app's managed layers and returns a copy of them.
 */
#include "platform/platform_layers.h"

#include "shell/shell.h"

namespace pelu::platform {

PlatformLayers platform_layers(const shell::App& app) {
  auto layers = app.state<PlatformLayers>();
  return layers ? *layers : PlatformLayers{};
}

}  // namespace pelu::platform
