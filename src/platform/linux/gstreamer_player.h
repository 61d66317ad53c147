// The media player of the Linux desktop: GStreamer plays a WAV image from
// memory (appsrc, wavparse, conversion, then the audio sink). The pipeline's
// end and error messages are taken on the thread that posts them and their
// events are queued to the shell's event loop through `post`; nothing in the
// player ever waits for that loop, so closing a player on the loop is safe.
// Registered by the desktop layers; tests give it a fake sink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/speech.h"

namespace pelu::platform::linux_desktop {

struct GstreamerMediaOptions {
  // A GStreamer bin description of the audio sink ("fakesink" in tests).
  std::string audio_sink = "autoaudiosink";
  // Queues a job to the shell's event loop without waiting for it.
  std::function<void(std::function<void()>)> post;
};

std::shared_ptr<SpeechMedia> make_gstreamer_media(GstreamerMediaOptions options);

}  // namespace pelu::platform::linux_desktop
