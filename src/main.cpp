// Process entry: runs the run routine on the desktop shell when this build has
// one, else on the headless shell.
#include <cstdio>

#include "lib.h"
#include "shell/headless/headless.h"
#ifdef PELU_HAVE_DESKTOP
#include "platform/linux/desktop_layers.h"
#endif

namespace {

pelu::Result<std::unique_ptr<pelu::shell::Runner>> make_headless(pelu::shell::Builder builder,
                                                                 pelu::shell::AppContext context,
                                                                 pelu::shell::Paths paths,
                                                                 std::vector<std::string> args) {
  std::fprintf(stderr, "[shell] no desktop backend in this build; running on the headless shell\n");
  pelu::shell::headless::Options options;
  options.paths = std::move(paths);
  options.args = std::move(args);
  std::unique_ptr<pelu::shell::Runner> shell(
      pelu::shell::headless::build(std::move(builder), std::move(context), std::move(options)));
#ifdef PELU_HAVE_DESKTOP
  // The real platform layers (credential store, URL scheme, autostart entries,
  // clipboard listener, memory status), before the shell runs setup.
  pelu::platform::linux_desktop::install_desktop_layers(shell->app());
#endif
  return shell;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return pelu::run_application(args, make_headless);
}
