/*
 * Turns sound settings into playback along two separate paths. Preset and file sounds become
 * requests on a channel; the sound thread takes them one by one, and sound_worker builds a
 * GStreamer playbin for each, which a Sound then owns together with the thread that watches its
 * bus. System sounds skip the channel and go straight to a libcanberra context shared by the whole
 * process, where a finish callback drives the repeat. The output has to pass open() before the
 * sound thread takes any request, and it must outlive every Sound, which keeps a reference to it.
 */
#include "infra/sound/sound.h"

#include <canberra.h>
#include <gst/gst.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "infra/resource_files.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/panic.h"
#include "util/text.h"

namespace tarn_agent::infra::sound {
namespace log = zor_core::log;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPresets{{
    {"ambient", "notify-ambient-loop.mp3"},
    {"bright", "notify-bright-loop.mp3"},
    {"japanese", "notify-japanese-loop.mp3"},
}};

// The aliases the settings offer, as freedesktop sound names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAliases{{
    {"SystemAsterisk", "dialog-information"},
    {"SystemExclamation", "dialog-warning"},
    {"SystemHand", "dialog-error"},
    {"SystemQuestion", "dialog-question"},
    {"SystemDefault", "bell"},
    {"SystemNotification", "message"},
    {"Notification.Default", "message-new-instant"},
    {"Notification.IM", "message-new-instant"},
    {"Notification.Mail", "message-new-email"},
    {"Notification.Reminder", "alarm-clock-elapsed"},
}};

// One id serves every system sound, so stop() can cancel by it without knowing which sound is
// playing. The context is shared by the process, so the id covers sounds started through another
// SystemSounds object too.
constexpr guint32 kSystemSoundId = 1;

// Cuts ASCII white space only and returns a view into the caller's text, so it must not outlive
// that text. For "  bell\n" first is 2 and last is 5, which gives the 4 characters "bell"; blank
// text gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Called from both open() and sound_worker, since either may be the first to need GStreamer.
// call_once also means that a failed start is logged once and not tried again.
void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      log::warn(kTarget, "GStreamer could not start",
                {log::text("error", error ? error->message : "")});
      if (error) g_error_free(error);
    }
  });
}

// Takes ownership of the error: the message is copied out before the GError is freed, and null is
// accepted.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// An output whose sinks all come from one named element factory. open() tests the factory with a
// throwaway sink; each sound then gets a sink of its own from make_sink().
class ElementOutput : public AudioOutput {
 public:
  ElementOutput(std::string factory, std::function<void(const SoundEvent&)> observer)
      : factory_(std::move(factory)), observer_(std::move(observer)) {}

  bool open() override {
    init_gstreamer();
    GstElement* sink = make_sink();
    if (!sink) return false;
    // A new element carries a floating reference; sinking it makes this function the owner, so the
    // unref below really frees it.
    gst_object_ref_sink(sink);
    // Reaching READY makes a real sink open its device, and it is also the step at which
    // autoaudiosink picks its inner sink. The check for a fake one must therefore come after the
    // state change.
    const bool ready = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE &&
                       !fell_back_to_fake(sink);
    // An element has to be back in NULL before its last reference goes; this also releases the
    // device for the sinks that play later.
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return ready;
  }

  GstElement* make_sink() override {
    GstElement* sink = gst_element_factory_make(factory_.c_str(), nullptr);
    // A fakesink does not follow the clock by default and would swallow a file at once. With sync
    // on, ends and loops come at the times a real device would give.
    if (sink && factory_ == "fakesink") g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
  }

  void observe(const SoundEvent& event) override {
    if (observer_) observer_(event);
  }

 private:
  // autoaudiosink puts a fake sink inside when no real one opens.
  bool fell_back_to_fake(GstElement* sink) const {
    // A fakesink asked for by name is a valid choice, not a fallback, and a sink that is not a bin
    // has no inner sink to look at.
    if (factory_ == "fakesink" || !GST_IS_BIN(sink)) return false;
    bool fake = false;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* child = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(child);
      if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "fakesink") fake = true;
      // Drops the reference to this child so that the value can take the next one.
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return fake;
  }

  std::string factory_;
  std::function<void(const SoundEvent&)> observer_;
};

}  // namespace

// One playbin with a watcher thread that loops it (repeat) and reports its end.
class Sound {
 public:
  // Takes over the caller's reference to the playbin, which is already playing. The watcher starts
  // in the body, once every member it reads has been set.
  Sound(AudioOutput& output, GstElement* playbin, std::filesystem::path path, bool repeat)
      : output_(output), playbin_(playbin), path_(std::move(path)), repeat_(repeat) {
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  }
  // The watcher is joined before the playbin is shut down and released, because watch() still uses
  // it. The join also makes kStopped the last event of a sound, sent even when kEnded came before
  // it.
  ~Sound() {
    watcher_.request_stop();
    watcher_.join();
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_object_unref(playbin_);
    output_.observe({SoundEvent::Kind::kStopped, path_});
  }
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

 private:
  // Runs on the watcher thread, so kLooped and kEnded reach the observer from there, not from the
  // thread that made the sound.
  void watch(const std::stop_token& stop) {
    GstBus* bus = gst_element_get_bus(playbin_);
    while (!stop.stop_requested()) {
      // The 50 ms limit bounds how long a stop request goes unnoticed, and with it the wait in the
      // destructor. Messages of other types are discarded by the filtered pop, so they do not pile
      // up on the bus.
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, 50 * GST_MSECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (!message) continue;
      const bool eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
      gst_message_unref(message);
      if (eos && repeat_) {
        output_.observe({SoundEvent::Kind::kLooped, path_});
        // The flush clears the end-of-stream state, so the pipeline plays again from 0 without
        // being rebuilt. An error is not looped even with repeat on: it falls through to kEnded.
        gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), 0);
        continue;
      }
      // Played once (or failed mid-way): the sound stays current, silent.
      output_.observe({SoundEvent::Kind::kEnded, path_});
      break;
    }
    gst_object_unref(bus);
  }

  AudioOutput& output_;
  GstElement* playbin_;
  std::filesystem::path path_;
  bool repeat_;
  std::jthread watcher_;
};

std::unique_ptr<AudioOutput> default_audio_output() {
  return std::make_unique<ElementOutput>("autoaudiosink", nullptr);
}

std::unique_ptr<AudioOutput> element_audio_output(std::string factory,
                                                  std::function<void(const SoundEvent&)> observer) {
  return std::make_unique<ElementOutput>(std::move(factory), std::move(observer));
}

// Builds the pipeline in PAUSED, checks that it decodes, and only then lets it play. It blocks the
// caller meanwhile, and each early return has to release what it holds by that point.
std::unique_ptr<Sound> sound_worker(AudioOutput& output, const std::filesystem::path& path,
                                    bool repeat) {
  {
    // Opening the file first gives a missing or forbidden file its own WARN with the system's
    // reason. The inner scope closes the stream before GStreamer opens the file itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Saved at once, before building the log fields can overwrite errno.
      const int error = errno;
      log::warn(kTarget, kOpenFileWarn,
                {log::text("path", path.string()),
                 log::text("error", std::error_code(error, std::generic_category()).message())});
      return nullptr;
    }
  }
  init_gstreamer();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) return nullptr;
  gst_object_ref_sink(playbin);
  GstElement* sink = output.make_sink();
  if (!sink) {
    gst_object_unref(playbin);
    return nullptr;
  }
  GError* uri_error = nullptr;
  // The URI needs an absolute path, and the conversion escapes special characters: a space in the
  // name becomes %20.
  gchar* uri = gst_filename_to_uri(std::filesystem::absolute(path).string().c_str(), &uri_error);
  if (!uri) {
    log::warn(kTarget, kDecodeWarn,
              {log::text("path", path.string()), log::text("error", take_error(uri_error))});
    // The sink has not been handed to the playbin yet, so it is released separately here. Once
    // "audio-sink" is set, the playbin owns it and later failures release the playbin alone.
    gst_object_unref(sink);
    gst_object_unref(playbin);
    return nullptr;
  }
  // Video and subtitles are never wanted: audio only.
  g_object_set(playbin, "uri", uri, "audio-sink", sink, "video-sink",
               gst_element_factory_make("fakesink", nullptr), "volume", 1.0, nullptr);
  g_free(uri);

  // Preroll decodes the start of the file: any format playbin knows plays, anything else fails.
  std::string error_text;
  // The change to PAUSED usually finishes in the background, so get_state waits for it, for 10
  // seconds at most. Any result but SUCCESS counts as a failure, including a change still under
  // way when the time is up.
  if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(playbin, nullptr, nullptr, 10 * GST_SECOND) !=
          GST_STATE_CHANGE_SUCCESS) {
    error_text = "the file could not be decoded";
  }
  GstBus* bus = gst_element_get_bus(playbin);
  // Does not wait: it takes an error already posted. Its text replaces the general one above, and
  // an error found here fails the sound even if the preroll succeeded.
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    error_text = take_error(error);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  if (!error_text.empty()) {
    log::warn(kTarget, kDecodeWarn,
              {log::text("path", path.string()), log::text("error", error_text)});
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return nullptr;
  }
  if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return nullptr;
  }
  // Reported before the Sound and its watcher exist, so kEnded of a very short file cannot
  // overtake kStarted.
  output.observe({SoundEvent::Kind::kStarted, path});
  return std::make_unique<Sound>(output, playbin, path, repeat);
}

// Requests wait while sound_worker prerolls, so a Stop sent during that time takes effect only
// after it. When the loop ends, `current` is destroyed and its sound stops with it.
void sound_thread_main(SoundReceiver requests, AudioOutput& output, std::stop_token stop) {
  if (!output.open()) {
    log::warn(kTarget, kNoDeviceWarn);
    return;
  }
  std::unique_ptr<Sound> current;
  while (std::optional<SoundRequest> request = requests.pop(stop)) {
    if (std::holds_alternative<StopRequest>(*request)) {
      current.reset();
      continue;
    }
    const auto& play = std::get<PlayRequest>(*request);
    // The new sound starts before the old one stops; a failed one still ends the old.
    std::unique_ptr<Sound> next = sound_worker(output, play.path, play.repeat);
    // Destroys the previous Sound, or leaves no current sound when `next` is null.
    current = std::move(next);
  }
}

SoundSender spawn_sound_thread(ThreadGroup& threads, std::unique_ptr<AudioOutput> output) {
  auto [sender, receiver] = zor_core::sync::unbounded<SoundRequest>();
  // Shared so the body stays copyable; only the thread uses them.
  auto body = std::make_shared<std::pair<SoundReceiver, std::unique_ptr<AudioOutput>>>(
      std::move(receiver), std::move(output));
  threads.spawn([body](std::stop_token stop) {
    // The receiver is moved into the call, so it is gone as soon as sound_thread_main returns,
    // even if the shared body lives longer.
    sound_thread_main(std::move(body->first), *body->second, stop);
  });
  // `sender` is a structured binding, which a plain return would copy rather than move.
  return std::move(sender);
}

// The match is exact, case included: "SystemHand" gives "dialog-error", while "systemhand" or a
// freedesktop name such as "bell" passes through unchanged.
std::string system_sound_name(std::string_view alias) {
  for (const auto& [name, sound] : kAliases)
    if (name == alias) return std::string(sound);
  return std::string(alias);
}

namespace {

// One context for the process, never destroyed: libcanberra unloads its output driver on destroy
// while the driver's playback thread may still be finishing a cancelled sound, which then jumps
// into unmapped code.
zor_core::Result<ca_context*, std::string> shared_context() {
  static zor_core::Mutex mu;
  static ca_context* context = nullptr;
  zor_core::MutexLock lock(mu);
  if (context) return context;
  if (const int created = ca_context_create(&context); created < 0) {
    // Left null after a failure, so the next call tries to create the context again.
    context = nullptr;
    return std::string(ca_strerror(created));
  }
  ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "tarn-agent", nullptr);
  return context;
}

}  // namespace

// Held by shared_ptr so that a finish callback, which carries only a weak_ptr, can tell that its
// SystemSounds is gone.
struct SystemSounds::Impl {
  zor_core::Mutex mu;
  ca_context* context GUARDED_BY(mu) = nullptr;  // The shared one, once a sound played.
  std::string repeating GUARDED_BY(mu);          // The name replayed at each end; empty: none.
  // Raised by every play() and stop(), and copied into each sound's token. If a repeating A starts
  // as 1 and a repeating B as 2, A's end finds 1 against 2 and does nothing; without the number it
  // would start B a second time.
  std::atomic<unsigned> generation{0};

  int start_locked(const std::string& name, std::weak_ptr<Impl> self, unsigned generation_now)
      REQUIRES(mu) {
    ca_proplist* props = nullptr;
    ca_proplist_create(&props);
    ca_proplist_sets(props, CA_PROP_EVENT_ID, name.c_str());
    // Belongs to the callback once the sound has been accepted. When play_full fails the callback
    // does not run, so the token is deleted here.
    auto* token = new std::pair<std::weak_ptr<Impl>, unsigned>(std::move(self), generation_now);
    const int result = ca_context_play_full(context, kSystemSoundId, props, &finished, token);
    ca_proplist_destroy(props);
    if (result < 0) delete token;
    return result;
  }

  // libcanberra's thread, once per played sound: a repeat still in force plays it again.
  static void finished(ca_context*, uint32_t, int error, void* data) {
    std::unique_ptr<std::pair<std::weak_ptr<Impl>, unsigned>> token(
        static_cast<std::pair<std::weak_ptr<Impl>, unsigned>*>(data));
    std::shared_ptr<Impl> impl = token->first.lock();
    // A cancelled sound arrives with an error and leaves here, before the lock: stop() holds mu
    // while it cancels.
    if (!impl || error != CA_SUCCESS) return;
    zor_core::MutexLock lock(impl->mu);
    if (impl->repeating.empty() || impl->generation.load() != token->second) return;
    impl->start_locked(impl->repeating, impl, token->second);
  }
};

SystemSounds::SystemSounds() : impl_(std::make_shared<Impl>()) {}
SystemSounds::~SystemSounds() { stop(); }

zor_core::Result<void, std::string> SystemSounds::play(std::string_view alias, bool repeat) {
  const std::string name = system_sound_name(alias);
  zor_core::MutexLock lock(impl_->mu);
  // Fetched on the first play only; after a failure it stays null and the next play asks again.
  if (!impl_->context) {
    auto context = shared_context();
    if (!context) return std::move(context).error();
    impl_->context = *context;
  }
  // Raised before the new sound starts, which cuts off the repeat of an earlier one.
  const unsigned generation = ++impl_->generation;
  impl_->repeating = repeat ? name : std::string();
  if (const int played = impl_->start_locked(name, impl_, generation); played < 0) {
    impl_->repeating.clear();
    return std::string(ca_strerror(played));
  }
  return {};
}

// The repeat is switched off before the cancel, so a sound that ends by itself at this moment is
// not played again. Without a context nothing was played and there is nothing to cancel.
void SystemSounds::stop() {
  zor_core::MutexLock lock(impl_->mu);
  ++impl_->generation;
  impl_->repeating.clear();
  if (impl_->context) ca_context_cancel(impl_->context, kSystemSoundId);
}

// The returned view points into the constant table and stays valid for the whole run.
std::optional<std::string_view> preset_file_name(std::string_view preset_id) {
  for (const auto& [id, file] : kPresets)
    if (id == preset_id) return file;
  return std::nullopt;
}

zor_core::Result<std::filesystem::path, std::string> preset_file(std::string_view preset_id) {
  const std::optional<std::string_view> file = preset_file_name(preset_id);
  if (!file) return std::string("no built-in sound of this id");
  return infra::find_resource_file(std::filesystem::path("sounds") / *file);
}

// Blank values are skipped without a log line. For a preset, " bright " is trimmed to "bright" and
// resolved here to sounds/notify-bright-loop.mp3, whereas a file path is opened only on the sound
// thread, which logs its failures.
void play_sound_setting(const settings::SoundSetting& setting, SoundSender& sender,
                        SystemSounds& system) {
  if (setting.kind == "preset") {
    const std::string_view id = trim(setting.preset);
    if (id.empty()) return;
    // Checked apart from preset_file so that an id outside the table and a missing resource file
    // get different WARN lines.
    if (!preset_file_name(id)) {
      log::warn(kTarget, kUnknownPresetWarn, {log::text("preset", id)});
      return;
    }
    auto file = preset_file(id);
    if (!file) {
      log::warn(kTarget, kPresetUnresolvedWarn,
                {log::text("preset", id), log::text("error", file.error())});
      return;
    }
    // A sound that finds the player busy or stopped is skipped, never waited for.
    (void)sender.try_send(SoundRequest(PlayRequest{*file, setting.repeat}));
  } else if (setting.kind == "system") {
    const std::string_view alias = trim(setting.system);
    if (alias.empty()) return;
    if (!system.play(alias, setting.repeat)) {
      log::warn(kTarget, kSystemSoundWarn, {log::text("alias", alias)});
    }
  } else if (setting.kind == "file") {
    const std::string_view path = trim(setting.path);
    if (path.empty()) return;
    // As above: skipped when the player is busy or stopped.
    (void)sender.try_send(SoundRequest(PlayRequest{std::filesystem::path(path), setting.repeat}));
  }
}

// The system sound is cancelled before this returns; the thread's sound ends when the request
// reaches the front of the queue.
void stop_sound(SoundSender& sender, SystemSounds& system) {
  system.stop();
  (void)sender.try_send(SoundRequest(StopRequest{}));  // a stopped player plays nothing to stop
}

// Asks setting_of anew for each cue, so a changed setting applies from the next sound on. A player
// without system sounds plays nothing, not even presets or files.
void play_sound_setting(SoundPlayer& player, bool approval) {
  if (!player.setting_of || !player.system) return;
  play_sound_setting(player.setting_of(approval), player.sender, *player.system);
}

void stop_sound(SoundPlayer& player) {
  if (!player.system) return;
  stop_sound(player.sender, *player.system);
}

}  // namespace tarn_agent::infra::sound
