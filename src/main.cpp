// Process entry: runs the run routine on the desktop shell when this build has
// one and a display can be opened, else on the headless shell. The real
// platform layers are registered as the first thing setup does, so a second
// start that only hands its arguments over never touches them.
#include <cstdio>
#include <cstdlib>

#include "lib.h"
#include "shell/headless/headless.h"
#ifdef PELU_HAVE_DESKTOP
#include "platform/linux/desktop_layers.h"
#include "shell/gtk/gtk_shell.h"
#endif

namespace {

using pelu::shell::Runner;

std::unique_ptr<Runner> make_headless(pelu::shell::Builder builder, pelu::shell::AppContext context,
                                      pelu::shell::Paths paths, std::vector<std::string> args) {
  pelu::shell::headless::Options options;
  options.paths = std::move(paths);
  options.args = std::move(args);
  return std::unique_ptr<Runner>(pelu::shell::headless::build(std::move(builder), std::move(context), std::move(options)));
}

pelu::Result<std::unique_ptr<Runner>> make_shell(pelu::shell::Builder builder, pelu::shell::AppContext context,
                                                 pelu::shell::Paths paths, std::vector<std::string> args) {
#ifdef PELU_HAVE_DESKTOP
  // The credential store, URL scheme, autostart entries, clipboard listener
  // and memory status of this desktop.
  builder.setup = [setup = std::move(builder.setup)](pelu::shell::App& app) -> pelu::Status {
    pelu::platform::linux_desktop::install_desktop_layers(app);
    return setup ? setup(app) : pelu::Status{};
  };
  auto desktop = pelu::shell::gtk::build(builder, context, paths, args);
  if (desktop.ok()) return std::move(desktop).value();
  // Another instance may be running: never start a second one on the headless shell.
  if (desktop.error().rfind("single instance:", 0) == 0) return pelu::Err{desktop.error()};
  std::fprintf(stderr, "[shell] desktop shell unavailable (%s); running on the headless shell\n",
               desktop.error().c_str());
#else
  std::fprintf(stderr, "[shell] no desktop backend in this build; running on the headless shell\n");
#endif
  return make_headless(std::move(builder), std::move(context), std::move(paths), std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int code = pelu::run_application(args, make_shell);
  // The settings and the log are written by now. Detached threads of the
  // program (the OCR warm-up and memory watch, a selection grab) may still be
  // running: the process ends here without running static destructors, so
  // none of them meets a destroyed global.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
