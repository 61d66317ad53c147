/*
 * Reads single settings from the settings store, putting the default in place of a missing or
 * wrongly typed value, and writes them for the setter commands. Every read opens the store anew
 * and takes one key. Every write goes through `apply_setter`, where the setter's class decides
 * which failure ends the call before the effect and the event.
 */
#include "store/settings.h"

#include "shell/shell.h"
#include "store/settings_store.h"

namespace pelu::store {

Result<std::string> read_string(shell::App& app, const StringSetting& setting) {
  auto store = open_settings_store(app);
  if (!store.ok()) return Err{store.take_error()};
  auto value = (*store)->get(setting.key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::string(setting.fallback);
}

Result<bool> read_bool(shell::App& app, const BoolSetting& setting) {
  auto store = open_settings_store(app);
  if (!store.ok()) return Err{store.take_error()};
  auto value = (*store)->get(setting.key);
  if (value && value->is_boolean()) return value->get<bool>();
  return setting.fallback;
}

bool read_plain_bool(shell::App& app, const BoolSetting& setting) {
  return read_bool(app, setting).value_or(setting.fallback);
}

Result<double> get_tts_rate(shell::App& app) {
  auto store = open_settings_store(app);
  if (!store.ok()) return Err{store.take_error()};
  auto value = (*store)->get(kTtsRateKey);
  // An out-of-range number is not clamped: a stored 3 answers 1.0, not 2.0.
  if (value && value->is_number()) {
    double rate = value->get<double>();
    if (rate >= kTtsRateMin && rate <= kTtsRateMax) return rate;
  }
  return kTtsRateDefault;
}

Status apply_setter(shell::App& app, const Setter& setter, KeyValues values, const Json& payload,
                    void (*effect)(shell::App&, const Json& payload)) {
  auto store = open_settings_store(app);
  if (store.ok()) {
    for (const auto& [key, value] : values) (*store)->set(key, value);
    Status saved = (*store)->save();
    // The new values stay in the store here, and its own timer tries the write again.
    if (!saved.ok() && setter.kind == SetterClass::Strict) {
      return Err{std::string(setter.persist_failure) + saved.error()};
    }
  } else if (setter.kind != SetterClass::Lenient) {
    return Err{store.take_error()};
  }
  if (effect) effect(app, payload);
  if (setter.event) (void)app.emit(setter.event, payload);
  return {};
}

void save_ocr_high_precision(shell::App& app, bool enabled) {
  (void)apply_setter(app, {SetterClass::Lenient, "ocr-high-precision-update"}, {{kOcrHighPrecision.key, enabled}},
                     enabled);
}

}  // namespace pelu::store
