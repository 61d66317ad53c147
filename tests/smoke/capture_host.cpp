// A program on the desktop shell for the capture smoke test: the program's own
// command dispatcher, platform layers (X11 capture, Tesseract) and local OCR
// engine behind windows "main", "sniper" and "screen-translate" whose small
// page listens for the capture events and reports them (and draws what the
// overlay receives: the captured picture and the paragraph boxes).
//
// Commands come on standard input, one a line, and are invoked as the page
// of their window would invoke them:
//   snip X Y W H   process_snipe from "sniper" (the overlay is made anew first)
//   zone X Y W H   process_screen_translate_zone from "screen-translate"
//   quit
// Standard output gets one line per report: "REPORT <json>" and
// "ANSWER <command> <ok> <json>".
// Usage: pelu_capture_host <folder holding resources/ocr-v6>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/app_config.h"
#include "commands/dispatcher.h"
#include "platform/linux/desktop_layers.h"
#include "shell/gtk/gtk_shell.h"

using namespace pelu;
using namespace pelu::shell;

namespace {

std::mutex g_output;

void print_line(const std::string& line) {
  std::lock_guard lock(g_output);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const char* const kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; background: #f4f0e0; font: 28px sans-serif; overflow: hidden; }
  #text { padding: 12px; color: #123; }
  #shot { position: absolute; }
  .box { position: absolute; border: 3px solid #e02020; box-sizing: border-box; }
</style></head><body><div id="text"></div><img id="shot"><script>
(function () {
  const bridge = window.__PELU__;
  const report = (what, payload) => bridge.invoke("report", { label: bridge.label, what, payload });
  let scale = 1;
  bridge.listen("ocr-result", (e) => {
    document.getElementById("text").textContent = "ocr-result: " + e.payload.full_text;
    report("ocr-result", e.payload);
  });
  bridge.listen("screen-translate-start", (e) => {
    scale = e.payload.scale_factor || 1;
    const r = e.payload.capture_rect;
    const shot = document.getElementById("shot");
    shot.src = e.payload.background_image;
    shot.style.left = r.x / scale + "px";
    shot.style.top = r.y / scale + "px";
    shot.style.width = r.w / scale + "px";
    report("screen-translate-start", { scale_factor: e.payload.scale_factor, capture_rect: r,
      background_image: e.payload.background_image.slice(0, 27) });
  });
  bridge.listen("screen-translate-source-error", (e) => report("screen-translate-source-error", e.payload));
  bridge.listen("screen-translate-segments", (e) => {
    for (const s of e.payload.segments) {
      const box = document.createElement("div");
      box.className = "box";
      box.style.left = s.bbox.x / scale + "px";
      box.style.top = s.bbox.y / scale + "px";
      box.style.width = s.bbox.w / scale + "px";
      box.style.height = s.bbox.h / scale + "px";
      document.body.appendChild(box);
    }
    requestAnimationFrame(() => requestAnimationFrame(() => report("screen-translate-segments", e.payload)));
  });
  report("ready", null);
})();
</script></body></html>)html";

WindowConfig window(const std::string& label, double x, double y, double width, double height, bool visible) {
  WindowConfig config;
  config.label = label;
  config.url = "index.html";
  config.x = x;
  config.y = y;
  config.width = width;
  config.height = height;
  config.visible = visible;
  config.decorations = false;
  config.title = "capture-" + label;
  return config;
}

void invoke(App& app, const std::string& label, const std::string& command, Json args) {
  Invocation invocation{command, std::move(args), label, label, true,
                        Resolver([command](bool ok, Json value) {
                          print_line("ANSWER " + command + " " + (ok ? "true " : "false ") + value.dump());
                        })};
  if (!commands::dispatch_command(app, invocation)) print_line("ANSWER " + command + " false \"unknown\"");
}

// Reads the commands of standard input and runs them until "quit" or the end.
void read_commands(App& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    words >> verb >> x >> y >> w >> h;
    const Json rect{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    if (verb == "snip") {
      // The overlay as the sniper command opens it: over the whole screen.
      (void)app.create_window(window("sniper", 0, 0, 1280, 800, true));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      invoke(app, "sniper", "process_snipe", rect);
    } else if (verb == "zone") {
      invoke(app, "screen-translate", "process_screen_translate_zone", rect);
    } else if (verb == "quit") {
      break;
    }
  }
  app.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder holding resources/ocr-v6>\n", argv[0]);
    return 2;
  }
  Builder builder;
  builder.invoke_handler = [](App& app, Invocation& invocation) {
    if (invocation.command == "report") {
      print_line("REPORT " + invocation.args.dump());
      invocation.resolver.resolve(nullptr);
      return true;
    }
    return commands::dispatch_command(app, invocation);
  };
  builder.setup = [](App& app) -> Status {
    platform::linux_desktop::install_desktop_layers(app);
    if (auto made = app.create_window(window("screen-translate", 0, 0, 1280, 800, false)); !made.ok()) {
      return Err{made.take_error()};
    }
    std::thread([&app] { read_commands(app); }).detach();
    return {};
  };

  AppContext context;
  context.identifier = "com.morvanta.pelu";
  context.product_name = "Pelu";
  context.version = "0.0.0";
  context.windows = {window("main", 700, 520, 560, 240, true)};
  context.asset = [](const std::string&) -> std::optional<Asset> {
    return Asset{"text/html", kPage, std::string("default-src 'self' data:; script-src 'unsafe-inline'; "
                                                 "style-src 'unsafe-inline'; img-src data:")};
  };
  Paths paths;
  paths.temp_dir = "/tmp";
  paths.executable = "/proc/self/exe";
  paths.resource_dir = argv[1];
  if (const char* data = std::getenv("XDG_DATA_HOME")) paths.app_local_data_dir = std::string(data) + "/com.morvanta.pelu";
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) paths.app_config_dir = std::string(config) + "/com.morvanta.pelu";
  auto runner = gtk::build(std::move(builder), std::move(context), paths, {argv[0]});
  if (!runner.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", runner.error().c_str());
    return 1;
  }
  return (*runner)->run();
}
