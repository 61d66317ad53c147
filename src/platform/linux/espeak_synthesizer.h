// The system synthesizer of the Linux desktop: espeak-ng with the voices of
// espeak-ng-data, synthesising in its synchronous mode into a WAV image in
// memory. espeak-ng keeps process-wide state, so every call into it is made
// under one lock of this module; overlapping requests wait for each other
// here. Registered by the desktop layers; speech tests and the speech
// benchmark use it directly.
#pragma once

#include <memory>

#include "platform/speech.h"

namespace pelu::platform::linux_desktop {

std::shared_ptr<SpeechSynthesizer> make_espeak_synthesizer();

// espeak-ng's speed in words a minute for a speaking-rate factor: 0.5 is its
// slowest, 1 its normal and 6 its fastest speed, linear in between.
int espeak_words_per_minute(double rate);

}  // namespace pelu::platform::linux_desktop
