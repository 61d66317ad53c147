/*
 * Turns text into a WAV image through espeak-ng. Both overrides take the engine lock and then call
 * start(), which initialises the engine on first use; the order matters because start() keeps its
 * result in plain statics. synthesize() next sets voice and speed, collect_samples gathers the
 * samples while the engine runs, and wav_image puts a header in front of them. Engine failures
 * come back as a SpeechPlatformError with espeak-ng's status and message.
 */
#include "platform/linux/espeak_synthesizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace pelu::platform::linux_desktop {
namespace {

SpeechPlatformError status_error(espeak_ng_STATUS status) {
  char text[512] = {};
  espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
  return {static_cast<std::uint32_t>(status), text};
}

// Samples of one synthesis, handed to the callback as the event user data.
struct Samples {
  std::vector<std::int16_t> data;
};

// Called by espeak-ng with one block of samples at a time, so blocks are appended. The final call
// has a null `wav` and adds nothing.
int collect_samples(short* wav, int count, espeak_EVENT* events) {
  auto* samples = events ? static_cast<Samples*>(events->user_data) : nullptr;
  if (samples && wav && count > 0) samples->data.insert(samples->data.end(), wav, wav + count);
  return 0;  // go on
}

// Writes the bytes lowest first, as RIFF requires, whatever the byte order of the machine: 44136
// (0xAC68) becomes 68 AC 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// A RIFF/WAVE image of 16-bit mono PCM.
std::string wav_image(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size leaves out its own 8 leading bytes, so it is the 44-byte header less 8, plus the
  // data. For 22050 samples, data_bytes is 44100 and this field is 44136.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, sample_rate);
  // Bytes per second: one channel of two bytes per sample, so 22050 Hz gives 44100. The block size
  // and the bits per sample below must agree with it.
  put_u32(out, sample_rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

class EspeakSynthesizer : public SpeechSynthesizer {
 public:
  SpeechResult<std::vector<VoiceLanguage>> voice_languages() override {
    std::lock_guard lock(engine_mutex());
    if (auto started = start(); !started.ok()) return Err<SpeechPlatformError>{started.take_error()};
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    if (!voices) return Err<SpeechPlatformError>{SpeechPlatformError{0, "espeak-ng lists no voices"}};
    std::vector<VoiceLanguage> list;
    for (; *voices; ++voices) {
      const espeak_VOICE* voice = *voices;
      // A voice without an identifier could not be selected later by synthesize().
      if (!voice->identifier || !voice->languages) continue;
      // Languages: a priority byte, then a NUL-terminated tag, until an empty tag.
      for (const char* entry = voice->languages; *entry; entry += std::strlen(entry + 1) + 2) {
        // `entry` points at the priority byte, so the tag starts one further on. The step skips
        // that byte, the tag and its NUL: for "en" it is 2 + 2 = 4 bytes. A voice with several
        // languages is listed once for each tag.
        if (entry[1]) list.push_back({entry + 1, voice->identifier});
      }
    }
    return list;
  }

  SpeechResult<std::string> synthesize(const std::string& voice_id, double rate,
                                       const std::string& text) override {
    std::lock_guard lock(engine_mutex());
    if (auto started = start(); !started.ok()) return Err<SpeechPlatformError>{started.take_error()};
    if (auto status = espeak_ng_SetVoiceByName(voice_id.c_str()); status != ENS_OK)
      return Err<SpeechPlatformError>{status_error(status)};
    if (auto status = espeak_ng_SetParameter(espeakRATE, espeak_words_per_minute(rate), 0);
        status != ENS_OK) {
      return Err<SpeechPlatformError>{status_error(status)};
    }
    // Lives on the stack: the engine runs in synchronous mode, so the callback has finished with
    // it when espeak_ng_Synthesize returns.
    Samples samples;
    // Plain UTF-8 text: no markup and no phoneme input.
    auto status = espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                       nullptr, &samples);
    if (status != ENS_OK) return Err<SpeechPlatformError>{status_error(status)};
    return wav_image(samples.data, static_cast<std::uint32_t>(espeak_ng_GetSampleRate()));
  }

 private:
  // espeak-ng's own state is process-wide: so is its lock.
  static std::mutex& engine_mutex() {
    static std::mutex mutex;
    return mutex;
  }

  // Initialises espeak-ng once per process; a failure is kept and answered again.
  static Result<void, SpeechPlatformError> start() {
    // These statics have no lock of their own; the caller must hold engine_mutex().
    static bool started = false;
    static std::optional<SpeechPlatformError> failure;
    if (started) return {};
    if (failure) return Err<SpeechPlatformError>{*failure};
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    // The context is released at once, since errors are worded from the status code alone.
    if (context) espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK) status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
      failure = status_error(status);
      return Err<SpeechPlatformError>{*failure};
    }
    espeak_SetSynthCallback(collect_samples);
    started = true;
    return {};
  }
};

}  // namespace

int espeak_words_per_minute(double rate) {
  // NaN would pass through the clamp unchanged and has no meaningful integer value; infinities get
  // the normal speed too.
  if (!std::isfinite(rate)) return espeakRATE_NORMAL;
  // Two straight lines meet at rate 1. With espeak-ng's limits of 80, 175 and 450, a rate of 0.75
  // gives 80 + 0.5 * 95 = 127.5, rounded to 128, and a rate of 2 gives 175 + 0.2 * 275 = 230.
  // Rates outside 0.5 to 6 are clamped to the slowest or fastest speed.
  double wpm = rate <= 1.0
                   ? espeakRATE_MINIMUM + (rate - 0.5) / 0.5 * (espeakRATE_NORMAL - espeakRATE_MINIMUM)
                   : espeakRATE_NORMAL + (rate - 1.0) / 5.0 * (espeakRATE_MAXIMUM - espeakRATE_NORMAL);
  return static_cast<int>(std::lround(std::clamp<double>(wpm, espeakRATE_MINIMUM, espeakRATE_MAXIMUM)));
}

std::shared_ptr<SpeechSynthesizer> make_espeak_synthesizer() {
  return std::make_shared<EspeakSynthesizer>();
}

}  // namespace pelu::platform::linux_desktop
