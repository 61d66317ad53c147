#include "app/app_config.h"

namespace pelu::app {

Result<shell::AppContext> build_app_context() {
  shell::AppContext context;
  context.identifier = kIdentifier;
  context.product_name = kProductName;
  context.version = "0.1.0";
  context.deep_link_scheme = "pelu";
  shell::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.width = 440;
  main.height = 300;
  main.visible = false;
  main.decorations = false;
  main.transparent = true;
  main.always_on_top = true;
  main.skip_taskbar = true;
  context.windows.push_back(main);
  return context;
}

}  // namespace pelu::app
