/*
 * Passes speech requests from pages to the tts routines and turns their results into command
 * answers.
 */
#include "commands/tts_commands.h"

#include "tts/playback.h"
#include "tts/speak.h"
#include "tts/speak_request.h"

namespace pelu::commands::speech {

Answer speak_text(Call& call) {
  Args args(call);
  auto text = args.string("text");
  auto lang = args.string("lang");
  double rate = args.number("rate");
  if (!args.ok()) return args.error();
  // Checked before text and lang are moved into speak. A refusal here is an error object, while a
  // badly typed argument above gives a plain string.
  if (auto invalid = tts::validate_speak_request(text, lang, rate))
    return Err<Json>{tts::speak_error_json(*invalid)};
  auto spoken = tts::speak(call.app, std::move(text), std::move(lang), rate);
  if (!spoken.ok()) return Err<Json>{tts::speak_error_json(spoken.error())};
  return ok(Json(spoken.value()));
}

Answer stop_speaking(Call&) {
  return ok(Json(tts::stop_playback()));
}

}  // namespace pelu::commands::speech
