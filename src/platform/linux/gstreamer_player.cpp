/*
 * Plays a WAV image held in memory through a GStreamer pipeline made for that one image.
 * create_player() builds the pipeline, wraps it in a player and queues the whole image with its
 * end of stream, so play() has only to start it. The bus handler turns the end or the first error
 * into one event and hands it to `post`. Handler, player and queued jobs share a PlaybackState by
 * reference count, so none of them depends on the player still existing.
 */
#include "platform/linux/gstreamer_player.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace pelu::platform::linux_desktop {
namespace {

std::string valid_utf8(const char* text) {
  if (!text) return {};
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string out = valid;
  g_free(valid);
  return out;
}

// Takes ownership of `error` and frees it, so callers must not touch it afterwards. A null error
// yields code 0 and the fallback text.
SpeechPlatformError gerror_error(GError* error, const char* fallback) {
  if (!error) return {0, fallback};
  SpeechPlatformError out{static_cast<std::uint32_t>(error->code), valid_utf8(error->message)};
  g_error_free(error);
  return out;
}

Result<void, SpeechPlatformError> start_gstreamer() {
  static std::once_flag once;
  static std::optional<SpeechPlatformError> failure;
  // Concurrent first callers wait here until initialisation is done. A failure is kept and
  // returned to later callers without a new attempt.
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) failure = gerror_error(error, "GStreamer could not start");
  });
  if (failure) return Err<SpeechPlatformError>{*failure};
  return {};
}

// What the bus handler shares with the player; it may outlive the player in
// jobs already queued to the event loop.
struct PlaybackState {
  PlayerEvents events;
  std::function<void(std::function<void()>)> post;
  std::atomic<bool> closed{false};
  std::atomic<bool> finished{false};  // an end or a failure was reported
  std::mutex error_mutex;
  std::string last_error;
};

// Runs on the thread that posts the message; only queues the event.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  // Copies the shared pointer, so a job queued below keeps the state alive after the handler's own
  // copy is deleted.
  auto state = *static_cast<std::shared_ptr<PlaybackState>*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      // The exchange lets just one thread claim the report: an error followed by an end of stream
      // yields a single event.
      if (!state->closed && !state->finished.exchange(true) && state->events.ended) {
        state->post([state] { state->events.ended(); });
      }
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::string text = error ? valid_utf8(error->message) : std::string();
      if (error) g_error_free(error);
      {
        // Stored even when no event is sent, because play() reads it after a failed start. The
        // lock is needed as this may be a streaming thread.
        std::lock_guard lock(state->error_mutex);
        state->last_error = text;
      }
      if (!state->closed && !state->finished.exchange(true) && state->events.failed) {
        state->post([state, text] { state->events.failed(text); });
      }
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;
}

class GstreamerPlayer : public SpeechPlayer {
 public:
  GstreamerPlayer(GstElement* pipeline, std::shared_ptr<PlaybackState> state)
      : pipeline_(pipeline), state_(std::move(state)) {
    // The handler gets a heap copy of the shared pointer, which GStreamer deletes through the last
    // argument when the handler is removed.
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(
        bus, on_bus_message, new std::shared_ptr<PlaybackState>(state_),
        [](gpointer data) { delete static_cast<std::shared_ptr<PlaybackState>*>(data); });
    gst_object_unref(bus);
  }

  ~GstreamerPlayer() override {
    // Closing comes first: it stops the streaming threads before the handler and then the pipeline
    // are let go.
    close();
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
  }

  Result<void, SpeechPlatformError> play() override {
    std::lock_guard lock(mutex_);
    // Playing after close() succeeds without effect, so a late call cannot restart a stopped
    // pipeline.
    if (state_->closed) return {};
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // A separate lock from mutex_. The bus handler takes error_mutex but never mutex_, so
      // close() can wait for streaming threads while holding mutex_ without a deadlock.
      std::lock_guard error_lock(state_->error_mutex);
      return Err<SpeechPlatformError>{SpeechPlatformError{
          0, state_->last_error.empty() ? "the audio pipeline could not start playing" : state_->last_error}};
    }
    return {};
  }

  void close() override {
    std::lock_guard lock(mutex_);
    // Set before the pipeline stops, so messages posted during the shutdown raise no event. Later
    // calls return here.
    if (state_->closed.exchange(true)) return;
    // Waits for the streaming threads, which never wait for the event loop.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

 private:
  std::mutex mutex_;  // orders play and close
  GstElement* pipeline_;
  std::shared_ptr<PlaybackState> state_;
};

class GstreamerMedia : public SpeechMedia {
 public:
  explicit GstreamerMedia(GstreamerMediaOptions options) : options_(std::move(options)) {}

  SpeechResult<std::shared_ptr<SpeechPlayer>> create_player(std::string wav, PlayerEvents events) override {
    if (auto started = start_gstreamer(); !started.ok())
      return Err<SpeechPlatformError>{started.take_error()};
    // The sink description is the program's own setting, never outside input.
    std::string description =
        "appsrc name=source ! wavparse ! audioconvert ! audioresample ! " + options_.audio_sink;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline)
      return Err<SpeechPlatformError>{gerror_error(error, "the audio pipeline could not be made")};
    // gst_parse_launch can return a partial pipeline together with an error, so both have to be
    // released.
    if (error) {  // made, but something in it is missing
      gst_object_unref(pipeline);
      return Err<SpeechPlatformError>{gerror_error(error, "the audio pipeline could not be made")};
    }
    auto state = std::make_shared<PlaybackState>();
    state->events = std::move(events);
    // Without a `post` option, events run directly on the thread that posted the message.
    state->post = options_.post ? options_.post : [](std::function<void()> job) { job(); };
    // The player owns the pipeline from here on, so the error returns below release it by dropping
    // `player`.
    auto player = std::make_shared<GstreamerPlayer>(pipeline, state);

    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    if (!source) return Err<SpeechPlatformError>{SpeechPlatformError{0, "the audio pipeline has no source"}};
    // Read before `wav` is moved from. The queue limit below is one byte above the image size, so
    // the single buffer does not fill the queue.
    const auto size = wav.size();
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-wav");
    g_object_set(source, "caps", caps, "format", GST_FORMAT_BYTES, "max-bytes",
                 static_cast<guint64>(size + 1), nullptr);
    gst_caps_unref(caps);
    // The buffer wraps this string without copying it, and the string is deleted when GStreamer
    // frees the memory.
    auto* bytes = new std::string(std::move(wav));
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(),
                                    bytes, [](gpointer data) { delete static_cast<std::string*>(data); });
    // Pushing hands the buffer over, even on failure, so it is not released here. The end of
    // stream tells the pipeline that no more data follows.
    GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    if (pushed == GST_FLOW_OK) pushed = gst_app_src_end_of_stream(GST_APP_SRC(source));
    gst_object_unref(source);
    if (pushed != GST_FLOW_OK) {
      // Flow errors are negative and wrap when cast: -2 becomes 4294967294.
      return Err<SpeechPlatformError>{SpeechPlatformError{static_cast<std::uint32_t>(pushed),
                                                          "the speech could not be handed to the player"}};
    }
    return std::shared_ptr<SpeechPlayer>(std::move(player));
  }

 private:
  GstreamerMediaOptions options_;
};

}  // namespace

std::shared_ptr<SpeechMedia> make_gstreamer_media(GstreamerMediaOptions options) {
  return std::make_shared<GstreamerMedia>(std::move(options));
}

}  // namespace pelu::platform::linux_desktop
