/*
 * Builds the concrete desktop layers and registers them on the app as managed state, most of them
 * under an interface type so that lookups need not know the implementation. desktop_layers() fills
 * the small bundle of functions and startup entries, and install_desktop_layers() adds the larger
 * services beside it.
 */
#include "platform/linux/desktop_layers.h"

#include "platform/linux/espeak_synthesizer.h"
#include "platform/linux/gstreamer_player.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/system_memory.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/xdg_entries.h"
#include "platform/linux/xfixes_clipboard_listener.h"
#include "platform/linux/xtest_key_simulator.h"
#include "shell/shell.h"

namespace pelu::platform::linux_desktop {

PlatformLayers desktop_layers() {
  PlatformLayers layers;
  layers.register_url_scheme = register_url_scheme;
  layers.startup_entries = std::make_shared<XdgStartupEntries>(XdgStartupEntries::for_current_user());
  layers.clipboard_listener = make_xfixes_clipboard_listener;
  layers.commit_status = [] { return read_commit_status(); };
  return layers;
}

void install_desktop_layers(shell::App& app) {
  app.manage<PlatformLayers>(std::make_shared<PlatformLayers>(desktop_layers()));
  app.manage<CredentialStore>(std::make_shared<SecretServiceStore>());
  GstreamerMediaOptions media;  // the default audio sink
  // Captures `app` by reference, and players copy this function, so `app` has to outlive the media
  // and its players. Player events reach the event loop through it.
  media.post = [&app](std::function<void()> job) { app.dispatch(std::move(job)); };
  app.manage<SpeechPlatform>(std::make_shared<SpeechPlatform>(
      SpeechPlatform{make_espeak_synthesizer(), make_gstreamer_media(std::move(media))}));
  app.manage<ScreenCapture>(make_x11_screen_capture());
  app.manage<SystemOcr>(std::make_shared<TesseractOcr>());
  app.manage<KeyInput>(std::make_shared<KeyInput>(KeyInput{make_xtest_key_simulator}));
}

}  // namespace pelu::platform::linux_desktop
