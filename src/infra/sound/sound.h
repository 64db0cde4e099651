// Notification sounds. Built-in loops and files play on one sound thread that owns the audio
// output and takes requests over an unbounded channel; system sounds (freedesktop sound names,
// reached through the settings' aliases) play through libcanberra on the calling thread.
//
// Requests are handled one at a time in the order they were sent: every Play replaces the
// current sound (also when the new file fails), Stop clears it, and a repeating sound seeks back
// to its start at each end of stream. Failures are WARN lines of this module's target, never
// errors to the caller. Every function here may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "infra/settings/settings.h"
#include "infra/thread_group.h"
#include "util/sync.h"

struct _GstElement;

namespace tarn_agent::infra::sound {

inline constexpr std::string_view kTarget = "tarn_agent::infra::sound";

inline constexpr std::string_view kUnknownPresetWarn = "同梱の通知音に無い id です";
inline constexpr std::string_view kPresetUnresolvedWarn = "同梱の通知音を解決できません";
inline constexpr std::string_view kSystemSoundWarn = "システム音を鳴らせませんでした";
inline constexpr std::string_view kNoDeviceWarn =
    "音声出力デバイスが見つからないため通知音は鳴らせません";
inline constexpr std::string_view kOpenFileWarn = "通知音のファイルを開けません";
inline constexpr std::string_view kDecodeWarn = "通知音のファイルを再生できません";

struct PlayRequest {
  std::filesystem::path path;
  bool repeat = false;
};
struct StopRequest {};
using SoundRequest = std::variant<PlayRequest, StopRequest>;
using SoundSender = zor_core::sync::Sender<SoundRequest>;
using SoundReceiver = zor_core::sync::Receiver<SoundRequest>;

// What the sound thread reports of its current sound (for observers such as tests).
struct SoundEvent {
  enum class Kind { kStarted, kLooped, kEnded, kStopped };
  Kind kind;
  std::filesystem::path path;
};

// Where thread sounds go. open() is called once, on the sound thread; make_sink() once per
// sound, returning a new (floating) GStreamer sink element, or null.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual bool open() = 0;
  virtual _GstElement* make_sink() = 0;
  virtual void observe(const SoundEvent&) {}
};

// The default audio sink (autoaudiosink); no usable device when it falls back to a fake sink
// or cannot open.
std::unique_ptr<AudioOutput> default_audio_output();
// A sink made by the named element factory ("fakesink" in tests), played in real time; open()
// fails when the element cannot be made or reach READY. The observer sees every SoundEvent.
std::unique_ptr<AudioOutput> element_audio_output(std::string factory,
                                                  std::function<void(const SoundEvent&)> observer);

// Starts the sound thread on the output in `threads` (its owner stops and joins it) and returns
// the sending side. The thread also ends when every sender is gone. A thread that cannot start
// ends the process.
SoundSender spawn_sound_thread(ThreadGroup& threads,
                               std::unique_ptr<AudioOutput> output = default_audio_output());
// The sound thread's body: no usable device logs the no-device WARN and returns at once (later
// requests are dropped); otherwise handles requests until every sender is gone or `stop` is
// requested.
void sound_thread_main(SoundReceiver requests, AudioOutput& output, std::stop_token stop = {});

// One sound on the output, playing from the moment it is made; stopped when destroyed.
class Sound;
// Starts the file on the output; none (with the open or decode WARN) when it cannot play.
std::unique_ptr<Sound> sound_worker(AudioOutput& output, const std::filesystem::path& path,
                                    bool repeat);

// System sounds by alias. The libcanberra context is made on first use.
class SystemSounds {
 public:
  SystemSounds();
  ~SystemSounds();
  SystemSounds(const SystemSounds&) = delete;
  SystemSounds& operator=(const SystemSounds&) = delete;

  // Plays the alias's sound, again at each end while repeat holds until stop(). The error is
  // libcanberra's text.
  zor_core::Result<void, std::string> play(std::string_view alias, bool repeat);
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The freedesktop sound name of an alias: the table's name, else the alias itself.
std::string system_sound_name(std::string_view alias);

// The file of a built-in loop: "sounds/<file>" in the resource folder (resources/ beside the
// executable, else the source tree's resources/ the program was built from). The error names
// what is missing.
zor_core::Result<std::filesystem::path, std::string> preset_file(std::string_view preset_id);
// The preset table's file name of a trimmed id, or nullopt outside the table.
std::optional<std::string_view> preset_file_name(std::string_view preset_id);

// Plays what the setting names: preset and file through the thread, system through libcanberra;
// other kinds (and other spellings of the three kind words) play nothing. Returns at once.
void play_sound_setting(const settings::SoundSetting& setting, SoundSender& sender,
                        SystemSounds& system);
// Stops the system sound and the thread's sound.
void stop_sound(SoundSender& sender, SystemSounds& system);

// The sounds as the application handle plays them: the sender, the system sounds and where the
// current setting of each cue is read (under the settings lock, by whoever supplies it).
struct SoundPlayer {
  SoundSender sender;
  std::shared_ptr<SystemSounds> system;
  // true: the approval sound, false: the turn-end sound.
  std::function<settings::SoundSetting(bool approval)> setting_of;
};
void play_sound_setting(SoundPlayer& player, bool approval);
void stop_sound(SoundPlayer& player);

}  // namespace tarn_agent::infra::sound
