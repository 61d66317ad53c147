// Process entry: runs the run routine on the desktop shell when this build has
// one, else on the headless shell.
#include <cstdio>

#include "lib.h"
#include "shell/headless/headless.h"

namespace {

pelu::Result<std::unique_ptr<pelu::shell::Runner>> make_headless(pelu::shell::Builder builder,
                                                                 pelu::shell::AppContext context,
                                                                 pelu::shell::Paths paths,
                                                                 std::vector<std::string> args) {
  std::fprintf(stderr, "[shell] no desktop backend in this build; running on the headless shell\n");
  pelu::shell::headless::Options options;
  options.paths = std::move(paths);
  options.args = std::move(args);
  return std::unique_ptr<pelu::shell::Runner>(
      pelu::shell::headless::build(std::move(builder), std::move(context), std::move(options)));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return pelu::run_application(args, make_headless);
}
