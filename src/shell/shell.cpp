/*
 * Holds what the backends share: the single answer to a page call, the default ways to emit,
 * plug-in names and the injected script. Copies of a Resolver point to one State, so an answer
 * through one copy closes them all. Both App defaults end in the backend's own emit().
 */
#include <atomic>

#include "shell/shell.h"
#include "shell_bridge_js.h"  // generated from bridge.js

namespace pelu::shell {

struct Resolver::State {
  std::function<void(bool, Json)> deliver;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(std::function<void(bool ok, Json value)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Resolver::resolve(Json value) const {
  // exchange() sets the flag and returns its old value in one step, so of two threads answering at
  // once only one sees false and delivers.
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(true, std::move(value));
}

void Resolver::reject(Json error) const {
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(false, std::move(error));
}

bool Resolver::answered() const { return state_->answered.load(); }

Status App::emit_json(const std::string& event, const std::string& payload_json) {
  Json payload = parse_json_or_discarded(payload_json);
  if (payload.is_discarded()) return Err{"emit " + event + ": the payload is not JSON"};
  return emit(event, payload);
}

Status App::emit_when_listening(const std::string&, const std::string& event, const Json& payload) {
  return emit(event, payload);
}

const char* plugin_name(PluginKind kind) {
  switch (kind) {
    case PluginKind::Opener: return "opener";
    case PluginKind::DeepLink: return "deep-link";
    case PluginKind::SingleInstance: return "single-instance";
    case PluginKind::GlobalShortcut: return "global-shortcut";
    case PluginKind::Store: return "store";
    case PluginKind::Clipboard: return "clipboard-manager";
    case PluginKind::Dialog: return "dialog";
    case PluginKind::FileSystem: return "fs";
    case PluginKind::Autostart: return "autostart";
    case PluginKind::Updater: return "updater";
    case PluginKind::Process: return "process";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

std::string bridge_script(const std::string& window_label) {
  std::string script = kBridgeScript;
  // The label is a JSON string literal inside the script.
  std::string quoted = Json(window_label).dump();
  // The marker includes its quotes because dump() brings its own, with escapes: a label a"b goes
  // in as "a\"b" and cannot end the literal early.
  const std::string marker = "\"__PELU_LABEL__\"";
  auto at = script.find(marker);
  if (at != std::string::npos) script.replace(at, marker.size(), quoted);
  return script;
}

}  // namespace pelu::shell
