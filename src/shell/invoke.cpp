/*
 * Answers the messages a page sends to the native side. read_bridge_message turns raw text into an
 * id, a command and its arguments, and route_invocation takes an invocation and sends "plugin:"
 * commands, after the permission check, to run_plugin_command and other names to the app's own
 * handler. The plugin branches call the App's window, event, updater, dialog and similar services
 * and reply through the invocation's Resolver, mapping a Result to a JSON value or an error text.
 * Most replies are sent before the call returns. Updater and dialog replies come later, so their
 * callbacks hold copies of the resolver and not references into the invocation.
 */
#include "shell/invoke.h"

#include <fmt/format.h>

#include "shell/updater/self_update.h"

namespace pelu::shell {
namespace {

// "plugin:window|inner_size" -> ("window", "inner_size")
std::pair<std::string, std::string> split_plugin_command(const std::string& command) {
  // Expects the "plugin:" prefix, which route_invocation has already tested; substr throws on a
  // command shorter than those seven characters. Only the first bar splits, so "plugin:a|b|c"
  // gives ("a", "b|c"), and without a bar the command part is empty and ends in a rejection.
  std::string rest = command.substr(std::string("plugin:").size());
  auto bar = rest.find('|');
  if (bar == std::string::npos) return {rest, ""};
  return {rest.substr(0, bar), rest.substr(bar + 1)};
}

Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json monitor_json(const std::optional<Monitor>& m) {
  // No monitor is a successful answer of null and not an error, so the page can tell "none" from a
  // failed query.
  if (!m) return nullptr;
  return Json{{"name", m->name},
              {"position", position_json(m->area.position)},
              {"size", size_json(m->area.size)},
              {"workArea", Json{{"position", position_json(m->work_area.position)},
                                {"size", size_json(m->work_area.size)}}},
              {"scaleFactor", m->scale_factor}};
}

// Sends a Result to the page. to_json runs only on success, so the converters never have to deal
// with an error.
template <class T, class F>
void answer(const Resolver& resolver, Result<T> result, F to_json) {
  if (result.ok()) {
    resolver.resolve(to_json(result.value()));
  } else {
    resolver.reject(result.error());
  }
}

// The counterpart of answer for calls without a value: success reaches the page as null.
void answer_status(const Resolver& resolver, const Status& status) {
  if (status.ok()) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(status.error());
  }
}

// A missing key, a value of another type and arguments that are not an object all give "", because
// find on a non-object returns end(). Callers therefore cannot tell an absent string from an empty
// one.
std::string string_arg(const Json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The payload of an event a page emits, with the emitting window's label in
// "emittedBy" (an object payload only; whatever the page put there is
// replaced), so that a receiver can tell which window sent it.
Json page_event_payload(const Invocation& inv) {
  // A missing payload becomes null and is passed on as it is, without the sender's label.
  Json payload = inv.args.value("payload", Json());
  if (payload.is_object()) payload[kEmittedByKey] = inv.window_label;
  return payload;
}

void run_window_command(App& app, Invocation& inv, const std::string& cmd) {
  const Resolver& r = inv.resolver;
  std::string label = string_arg(inv.args, "label");
  // Without a label the command acts on the window that sent it.
  if (label.empty()) label = inv.window_label;
  WindowPtr window = app.get_window(label);
  if (cmd == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w->label());
    return r.resolve(labels);
  }
  if (cmd == "available_monitors") {
    return answer(r, app.available_monitors(), [](const std::vector<Monitor>& all) {
      Json list = Json::array();
      for (const auto& m : all) list.push_back(monitor_json(m));
      return list;
    });
  }
  if (cmd == "primary_monitor") return answer(r, app.primary_monitor(), monitor_json);
  if (cmd == "monitor_from_point") {
    double x = inv.args.value("x", 0.0), y = inv.args.value("y", 0.0);
    return answer(r, app.monitor_from_point(x, y), monitor_json);
  }
  // The commands above do not use the window, so they are answered even when the label matches
  // none. Everything below dereferences the pointer and must stay after this check.
  if (!window) return r.reject(fmt::format("window not found: {}", label));
  auto as_bool = [](bool b) { return Json(b); };
  if (cmd == "scale_factor") return answer(r, window->scale_factor(), [](double f) { return Json(f); });
  if (cmd == "inner_size") return answer(r, window->inner_size(), size_json);
  if (cmd == "outer_size") return answer(r, window->outer_size(), size_json);
  if (cmd == "inner_position") return answer(r, window->inner_position(), position_json);
  if (cmd == "outer_position") return answer(r, window->outer_position(), position_json);
  if (cmd == "current_monitor") return answer(r, window->current_monitor(), monitor_json);
  if (cmd == "is_visible") return answer(r, window->is_visible(), as_bool);
  if (cmd == "is_focused") return answer(r, window->is_focused(), as_bool);
  if (cmd == "is_always_on_top") return answer(r, window->is_always_on_top(), as_bool);
  if (cmd == "is_minimized") return answer(r, window->is_minimized(), as_bool);
  if (cmd == "is_maximized") return answer(r, window->is_maximized(), as_bool);
  if (cmd == "title") return answer(r, window->title(), [](const std::string& t) { return Json(t); });
  if (cmd == "internal_toggle_maximize") return answer_status(r, window->toggle_maximize());
  if (cmd == "set_size") {
    // {"value": {"Logical": {"width", "height"}}} or {"Physical": {...}}
    const Json& value = inv.args.contains("value") ? inv.args["value"] : inv.args;
    // {"value": {"Logical": {"width": 800, "height": 600}}} ends in set_logical_size with 800 by
    // 600. A bare {"width": 800, "height": 600} has neither wrapper, so the arguments themselves
    // are read as a physical size. A missing dimension counts as 0.
    if (value.contains("Logical")) {
      const Json& s = value["Logical"];
      return answer_status(r, window->set_logical_size({s.value("width", 0.0), s.value("height", 0.0)}));
    }
    const Json& s = value.contains("Physical") ? value["Physical"] : value;
    return answer_status(r, window->set_size({s.value("width", 0u), s.value("height", 0u)}));
  }
  r.reject(fmt::format("plugin command window|{} is not available in this shell", cmd));
}

// The self-update commands run on the updater's own thread: they wait on the
// network. Progress goes to the calling window only.
void run_updater_command(App& app, Invocation& inv, const std::string& cmd) {
  auto updater = app.updater();
  if (!updater.ok()) return inv.resolver.reject(updater.error());
  Updater* self_update = updater.value();
  App* owner = &app;
  std::string label = inv.window_label;
  Resolver resolver = inv.resolver;
  // The job can run after route_invocation has returned and its invocation is gone, so the
  // command, label and resolver are captured by value. The app and the updater are captured as
  // plain pointers and must outlive the job.
  self_update->post([owner, self_update, cmd, label, resolver] {
    // The try block in run_plugin_command does not cover a job run later on another thread, so
    // exceptions have to become a rejection here.
    try {
      if (cmd == "check") {
        return answer(resolver, self_update->check(), [](const std::optional<UpdateInfo>& info) {
          return info ? updater::update_info_json(*info) : Json(nullptr);
        });
      }
      DownloadProgress progress = [owner, label](const DownloadEvent& event) {
        (void)owner->emit_to(label, updater::kProgressEvent, updater::download_event_json(event));
      };
      if (cmd == "download") return answer_status(resolver, self_update->download(progress));
      if (cmd == "install") return answer_status(resolver, self_update->install());
      // run_plugin_command lets only four updater commands through, so what is left at this point
      // is download_and_install.
      answer_status(resolver, self_update->download_and_install(progress));
    } catch (const std::exception& e) {
      resolver.reject(fmt::format("plugin command updater|{} failed: {}", cmd, e.what()));
    }
  });
}

// Reads the message's top-level "id" while parsing, so that a message whose
// fault comes after its id (a bad character in the arguments) still names the
// call to answer. Everything else is ignored.
class IdReader : public nlohmann::json_sax<Json> {
 public:
  // Stays null until a top-level id is found; the first non-null one is kept.
  Json id;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    // Depth 1 is the inside of the outermost object. In {"id": 7, "args": {"id": 9}} the first key
    // matches at depth 1 and 7 is stored, while the second is met at depth 2 and ignored.
    id_next_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Returning false stops the parse without throwing, and the id read so far stays in the reader.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  bool id_next_ = false;

  bool scalar(Json value) {
    if (id_next_ && depth_ == 1 && id.is_null()) id = std::move(value);
    id_next_ = false;
    return true;
  }
  bool open() {
    // An id that is itself an object or array is not taken. Clearing the flag keeps a value inside
    // it from being mistaken for the id.
    id_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
};

}  // namespace

void run_plugin_command(App& app, Invocation& inv) {
  auto [plugin, cmd] = split_plugin_command(inv.command);
  const Resolver& r = inv.resolver;
  // Turns exceptions from the branches below into a rejection, including the JSON type errors that
  // value() throws when an argument has the wrong type, such as a string for "x".
  try {
    if (plugin == "event") {
      if (cmd == "emit") return answer_status(r, app.emit(string_arg(inv.args, "event"), page_event_payload(inv)));
      if (cmd == "emit_to") {
        // The target is a label, or {"kind": "...", "label": "..."}.
        std::string target = string_arg(inv.args, "target");
        // string_arg gives "" for an object target, which leads here to its "label"; the "kind" is
        // not looked at.
        if (target.empty() && inv.args.contains("target") && inv.args["target"].is_object()) {
          target = string_arg(inv.args["target"], "label");
        }
        return answer_status(r, app.emit_to(target, string_arg(inv.args, "event"), page_event_payload(inv)));
      }
      // Listening is kept in the page by the bridge script.
      if (cmd == "listen" || cmd == "unlisten") return r.resolve(nullptr);
    }
    if (plugin == "window") return run_window_command(app, inv, cmd);
    if (plugin == "app") {
      const AppContext& c = app.context();
      if (cmd == "version") return r.resolve(c.version);
      if (cmd == "name") return r.resolve(c.product_name);
      if (cmd == "identifier") return r.resolve(c.identifier);
    }
    // No answer is sent from here for a restart.
    if (plugin == "process" && cmd == "restart") {
      app.restart();
      return;
    }
    if (plugin == "opener" && cmd == "open_url") {
      auto opener = app.opener();
      if (!opener.ok()) return r.reject(opener.error());
      return answer_status(r, opener.value()->open_url(string_arg(inv.args, "url")));
    }
    if (plugin == "autostart") {
      auto autostart = app.autostart();
      if (!autostart.ok()) return r.reject(autostart.error());
      if (cmd == "enable") return answer_status(r, autostart.value()->enable());
      if (cmd == "disable") return answer_status(r, autostart.value()->disable());
      if (cmd == "is_enabled") return answer(r, autostart.value()->is_enabled(), [](bool b) { return Json(b); });
    }
    if (plugin == "updater" &&
        (cmd == "check" || cmd == "download" || cmd == "install" || cmd == "download_and_install")) {
      return run_updater_command(app, inv, cmd);
    }
    if (plugin == "dialog" && (cmd == "message" || cmd == "confirm" || cmd == "ask")) {
      auto dialogs = app.dialogs();
      if (!dialogs.ok()) return r.reject(dialogs.error());
      std::string title = string_arg(inv.args, "title"), text = string_arg(inv.args, "message");
      // Answered when the user closes the box.
      if (cmd == "message") {
        // The callback may run after this function has returned. r is a reference into the
        // invocation, but capturing it by value copies the Resolver itself.
        return dialogs.value()->message(title, text, [r](const Status& status) { answer_status(r, status); });
      }
      return dialogs.value()->confirm(title, text, [r](Result<bool> confirmed) {
        answer(r, std::move(confirmed), [](bool b) { return Json(b); });
      });
    }
    // Reached by an unknown plugin, and by an unknown command of a plugin whose branch above does
    // not answer it, so the page still gets a reply.
    r.reject(fmt::format("plugin command {}|{} is not available in this shell", plugin, cmd));
  } catch (const std::exception& e) {
    r.reject(fmt::format("plugin command {}|{} failed: {}", plugin, cmd, e.what()));
  }
}

void route_invocation(App& app, const CommandHandler& handler, Invocation invocation) {
  // rfind with position 0 tests only the start of the string, so this is a prefix check.
  if (invocation.command.rfind("plugin:", 0) == 0) {
    const auto& check = app.context().permissions.check;
    if (check) {
      // Must come before run_plugin_command, which does no permission check of its own. A refusal
      // carries the text sent to the page.
      if (auto refusal = check(invocation)) {
        invocation.resolver.reject(*refusal);
        return;
      }
    }
    run_plugin_command(app, invocation);
    return;
  }
  // Copies taken before the handler gets the invocation, so the error paths below do not depend on
  // what it leaves there.
  std::string name = invocation.command;
  Resolver resolver = invocation.resolver;
  bool handled = false;
  try {
    handled = handler && handler(app, invocation);
  } catch (const std::exception& e) {
    // The handler may have answered before it threw; the check avoids a second answer.
    if (!resolver.answered()) resolver.reject(fmt::format("command {} failed: {}", name, e.what()));
    return;
  }
  // An unset handler counts as not handled. One that returns true has taken over the duty to
  // answer.
  if (!handled) resolver.reject(fmt::format("Command {} not found", name));
}

BridgeMessage read_bridge_message(std::string_view text) {
  BridgeMessage message;
  Json parsed;
  try {
    parsed = parse_json(text);
  } catch (const Json::parse_error& e) {
    IdReader reader;
    // A second, event-based pass over the same text, made only to recover the id. The last
    // argument turns strict mode off, so text after a complete value is not an error here.
    Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, false);
    message.id = std::move(reader.id);
    message.error = fmt::format("invalid bridge message: not valid JSON at byte {}", e.byte);
    return message;
  }
  if (!parsed.is_object()) {
    message.error = "invalid bridge message: not an object";
    return message;
  }
  // Read before the command is checked, so that the "no command" error also carries the id of the
  // call.
  if (auto id = parsed.find("id"); id != parsed.end()) message.id = *id;
  auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string()) {
    message.error = "invalid bridge message: no command";
    return message;
  }
  message.command = command->get<std::string>();
  auto args = parsed.find("args");
  // Missing arguments become an empty object; a value that is present is passed on whatever its
  // JSON type.
  message.args = args != parsed.end() ? *args : Json::object();
  return message;
}

}  // namespace pelu::shell
