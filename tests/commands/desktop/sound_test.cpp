/*
 * Tests sound playback on a running thread, and the step that turns a settings record into either
 * a queued request or a desktop system sound. The fixture makes wave files with sox and starts the
 * thread on fakesink, whose callback writes each reported event as text into a shared EventLog.
 * Those tests send a request and then wait for its event text before going on, because the thread
 * works on its own schedule. The later tests start no thread: they run the thread's main function
 * directly, inspect the receiving end of the channel, or play through an ALSA null device.
 */
#include "infra/sound/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace sound = tarn_agent::infra::sound;
using sound::SoundEvent;
using Kind = SoundEvent::Kind;
using zor_core::log::Level;

namespace sound_test {

// Records what the sound thread reports and lets a test wait for an exact event.
class EventLog {
 public:
  // Runs from the output's callback while a test may be waiting on another thread, so the push
  // happens under the same mutex that the waiting predicate reads with.
  void add(const SoundEvent& event) {
    std::lock_guard lock(mu_);
    events_.push_back(describe(event));
    changed_.notify_all();
  }
  // Waits until the event has been seen `times` times; false after a generous limit.
  bool wait_for(const std::string& event, int times = 1) {
    std::unique_lock lock(mu_);
    // The predicate counts over the whole history, so an event that arrived before the wait began
    // still counts. For the same reason a second start of one file has to be awaited with times =
    // 2, as 1 would be satisfied by the old entry.
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
      return std::count(events_.begin(), events_.end(), event) >= times;
    });
  }
  // Hands out a copy made under the lock, so a test can walk through it while the sound thread
  // keeps adding.
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Keeps only the file name, so a start of /some/dir/long.wav becomes "started long.wav" and the
  // expected texts need no temporary path.
  static std::string describe(const SoundEvent& event) {
    // Indexed by the numeric value of Kind, so the order here must follow the enum and a new kind
    // needs its own entry.
    const char* kinds[] = {"started", "looped", "ended", "stopped"};
    return std::string(kinds[static_cast<int>(event.kind)]) + " " + event.path.filename().string();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The command goes through the shell, which is why callers put single quotes round the paths. A
// failed assertion returns from this helper only, not from the calling test.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class SoundThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 0.2 seconds this one reaches its end quickly, for the "ended" and "looped" events; the 30
    // second file below is for sounds that have to be cut off while playing.
    run("sox -n -r 22050 -c 1 '" + file("short.wav") + "' synth 0.2 sine 440 2>/dev/null");
    run("sox -n -r 22050 -c 1 '" + file("long.wav") + "' synth 30 sine 330 2>/dev/null");
  }
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  // Starts the thread on fakesink; the sender is returned.
  sound::SoundSender start() {
    // The callback copies the shared_ptr, so the log exists for as long as the output can still
    // report to it.
    return sound::spawn_sound_thread(
        threads_, sound::element_audio_output(
                      "fakesink", [log = log_](const SoundEvent& event) { log->add(event); }));
  }

  zor_test::TempDir dir_;
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  tarn_agent::infra::ThreadGroup threads_;  // last: the thread is joined before the rest goes
};

sound::SoundRequest play(const std::string& path, bool repeat = false) {
  return sound::PlayRequest{path, repeat};
}

TEST_F(SoundThread, PlayReplaceAndStopInOrder) {
  auto sender = start();
  // Repeating keeps this sound from ending by itself, so it can only leave through the replacement
  // below.
  ASSERT_TRUE(sender.send(play(file("long.wav"), true)));
  ASSERT_TRUE(log_->wait_for("started long.wav"));
  ASSERT_TRUE(sender.send(play(file("short.wav"))));
  ASSERT_TRUE(log_->wait_for("stopped long.wav"));
  ASSERT_TRUE(sender.send(sound::SoundRequest(sound::StopRequest{})));
  ASSERT_TRUE(log_->wait_for("stopped short.wav"));
  // The new sound starts before the old one stops; a Stop with nothing playing does nothing.
  ASSERT_TRUE(sender.send(sound::SoundRequest(sound::StopRequest{})));
  ASSERT_TRUE(sender.send(play(file("long.wav"))));
  // Waits for the second start, since the first is still in the log; it also shows that the thread
  // went on serving requests after the idle Stop.
  ASSERT_TRUE(log_->wait_for("started long.wav", 2));
  const auto events = log_->events();
  const std::vector<std::string> expected{"started long.wav", "started short.wav",
                                          "stopped long.wav"};
  // Checked first, so that taking begin() + 3 below stays inside the vector. Only these three
  // entries have their exact order compared.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3), expected);
}

TEST_F(SoundThread, RepeatPlaysPastTheEnd) {
  auto sender = start();
  ASSERT_TRUE(sender.send(play(file("short.wav"), true)));
  // Three loops show that the sound restarts again and again, not just once; passing the end must
  // be reported as "looped" and not as "ended".
  EXPECT_TRUE(log_->wait_for("looped short.wav", 3));
  const auto events = log_->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "ended short.wav"), 0);
}

TEST_F(SoundThread, FilesOfEveryPickerFormatPlay) {
  run("sox '" + file("short.wav") + "' '" + file("short.flac") + "'");
  run("sox '" + file("short.wav") + "' '" + file("short.ogg") + "'");
  run("lame --quiet '" + file("short.wav") + "' '" + file("short.mp3") + "'");
  // Created before the thread starts, so a warning logged during start-up would be counted too.
  zor_test::LogCapture capture;
  auto sender = start();
  for (const char* name : {"short.wav", "short.flac", "short.ogg", "short.mp3"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sender.send(play(file(name))));
    // Waiting for the natural end before the next send matters: a new request would replace the
    // sound, which is then reported as "stopped".
    EXPECT_TRUE(log_->wait_for(std::string("ended ") + name));
  }
  EXPECT_EQ(capture.count(Level::kWarn), 0u);
}

TEST_F(SoundThread, ABrokenOrMissingFileWarnsAndEndsTheCurrentSound) {
  const auto broken = dir_.write("broken.mp3", "this is not a sound at all, only text\n");
  zor_test::LogCapture capture;
  auto sender = start();
  ASSERT_TRUE(sender.send(play(file("long.wav"), true)));
  ASSERT_TRUE(log_->wait_for("started long.wav"));
  ASSERT_TRUE(sender.send(play(broken.string())));
  // A file that cannot be decoded still replaces what was playing. The count below is read right
  // after this event, so it relies on the warning being logged before the stop is reported.
  ASSERT_TRUE(log_->wait_for("stopped long.wav"));
  EXPECT_EQ(capture.count(Level::kWarn, sound::kDecodeWarn), 1u);

  ASSERT_TRUE(sender.send(play(file("long.wav"), true)));
  // The count is 2 here and for the stop below, because the entries of the first round stay in the
  // log.
  ASSERT_TRUE(log_->wait_for("started long.wav", 2));
  ASSERT_TRUE(sender.send(play(file("missing.mp3"))));
  ASSERT_TRUE(log_->wait_for("stopped long.wav", 2));
  EXPECT_EQ(capture.count(Level::kWarn, sound::kOpenFileWarn), 1u);
}

TEST_F(SoundThread, BuiltInLoopsDecode) {
  auto sender = start();
  for (const char* id : {"ambient", "bright", "japanese"}) {
    SCOPED_TRACE(id);
    // This local hides the fixture's file() helper inside the loop; the path comes from the
    // built-in presets, not from the temporary folder.
    auto file = sound::preset_file(id);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(sender.send(play(file->string())));
    EXPECT_TRUE(log_->wait_for("started " + file->filename().string()));
  }
}

TEST(SoundOutput, NoUsableSinkWarnsOnceAndDropsLaterRequests) {
  zor_test::LogCapture capture;
  auto [sender, receiver] = zor_core::sync::unbounded<sound::SoundRequest>();
  auto output = sound::element_audio_output("no-such-sink-element", nullptr);
  // Runs on the test's own thread and has to return by itself although the sender is still open,
  // as nothing here closes the channel.
  sound::sound_thread_main(std::move(receiver), *output);
  EXPECT_EQ(capture.count(Level::kWarn, sound::kNoDeviceWarn), 1u);
  // The receiver was given away above, so a later send is refused at once and adds no second
  // warning.
  EXPECT_FALSE(sender.try_send(play("/tmp/x.mp3")));
  EXPECT_EQ(capture.count(Level::kWarn), 1u);
}

TEST(SoundSetting, KindsAndPresetIds) {
  struct Case {
    const char* kind;
    const char* preset;
    const char* path;
    const char* played;  // file name sent to the thread; null: nothing
    const char* warn;    // null: no log line
  };
  // Ids and paths are trimmed, so " bright " plays, while matching is case sensitive: "Bright" as
  // an id warns, and "Preset" or "FILE" as a kind does nothing, silently. Blank values are silent
  // as well.
  const Case cases[] = {
      {"preset", " bright ", "", "notify-bright-loop.mp3", nullptr},
      {"preset", "Bright", "", nullptr, "同梱の通知音に無い id です"},
      {"preset", "  ", "", nullptr, nullptr},
      {"Preset", "bright", "", nullptr, nullptr},
      {"off", "bright", "/a.mp3", nullptr, nullptr},
      {"file", "", "  /music/a.flac ", "a.flac", nullptr},
      {"file", "", "   ", nullptr, nullptr},
      {"FILE", "", "/music/a.flac", nullptr, nullptr},
  };
  sound::SystemSounds system;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.preset + "/" + c.path);
    // A fresh capture and channel for each case, so nothing logged or queued by one row can reach
    // the next.
    zor_test::LogCapture capture;
    auto [sender, receiver] = zor_core::sync::unbounded<sound::SoundRequest>();
    tarn_agent::infra::settings::SoundSetting setting;
    setting.kind = c.kind;
    setting.preset = c.preset;
    setting.path = c.path;
    setting.repeat = true;
    sound::play_sound_setting(setting, sender, system);
    // Does not wait, so the request must already be queued when play_sound_setting returns.
    auto request = receiver.try_pop();
    if (c.played) {
      ASSERT_TRUE(request);
      const auto& played = std::get<sound::PlayRequest>(*request);
      EXPECT_EQ(played.path.filename(), c.played);
      EXPECT_TRUE(played.repeat);
      if (std::string(c.kind) == "file") {
        // The whole path is compared here, since the file name alone would not show that the
        // leading blanks were removed.
        EXPECT_EQ(played.path, "/music/a.flac");
      }
    } else {
      EXPECT_FALSE(request);
    }
    if (c.warn) {
      ASSERT_EQ(capture.count(Level::kWarn, c.warn), 1u);
      EXPECT_EQ(capture.events().front().fields.front().value, "Bright");
    } else {
      EXPECT_EQ(capture.events().size(), 0u);
    }
  }
}

TEST(SystemSounds, AliasesAndPlaybackOnANullDevice) {
  // The last pair has no alias and must come back unchanged.
  const std::pair<const char*, const char*> aliases[] = {
      {"SystemAsterisk", "dialog-information"},
      {"SystemExclamation", "dialog-warning"},
      {"SystemHand", "dialog-error"},
      {"SystemQuestion", "dialog-question"},
      {"SystemDefault", "bell"},
      {"Notification.Default", "message-new-instant"},
      {"complete", "complete"},
  };
  for (const auto& [alias, name] : aliases) EXPECT_EQ(sound::system_sound_name(alias), name);

  zor_test::TempDir dir;
  // Makes the default ALSA device a null one, so playing succeeds on a machine without sound
  // hardware.
  const auto config = dir.write("asound.conf", "pcm.!default { type null }\n");
  zor_test::ScopedEnv alsa("ALSA_CONFIG_PATH", config.string());
  sound::SystemSounds system;
  auto played = system.play("SystemAsterisk", true);
  EXPECT_TRUE(played) << played.error();
  system.stop();
  EXPECT_FALSE(system.play("no-such-sound-name-anywhere", false));
}

TEST(SystemSounds, AnUnknownAliasLogsTheWarning) {
  zor_test::TempDir dir;
  const auto config = dir.write("asound.conf", "pcm.!default { type null }\n");
  zor_test::ScopedEnv alsa("ALSA_CONFIG_PATH", config.string());
  zor_test::LogCapture capture;
  auto [sender, receiver] = zor_core::sync::unbounded<sound::SoundRequest>();
  sound::SystemSounds system;
  tarn_agent::infra::settings::SoundSetting setting;
  setting.kind = "system";
  // The blanks must be gone in the logged value below, and the empty channel shows that system
  // sounds bypass the sound thread.
  setting.system = " no-such-sound-name-anywhere ";
  sound::play_sound_setting(setting, sender, system);
  ASSERT_EQ(capture.count(Level::kWarn, sound::kSystemSoundWarn), 1u);
  EXPECT_EQ(capture.events().front().fields.front().value, "no-such-sound-name-anywhere");
  EXPECT_FALSE(receiver.try_pop());
}

}  // namespace sound_test
