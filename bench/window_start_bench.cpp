// A cold start of the whole program beside a bare window, timed from outside as a user sees it:
// from the process start to its first top-level window mapped on the X server, to the first
// frame with content in that window (more than a plain background: the page drawn), and to the
// page's first request reaching the loopback provider (the program's page asks its endpoint for
// models as it starts; the bare page sends one request after its first painted frame); then the
// proportional memory (PSS) of the process and its children (WebKit's web and network
// processes). The floor is bench/bare_window: GTK3 + WebKitGTK loading a small page of its own.
//
// Sizes: an empty data folder, and 100,000 and 1,000,000 messages when search_bench has kept
// its filled stores under ZOR_BENCH_DATA (search-100000/zor.db, search-1000000/zor.db): each is
// copied once into ZOR_BENCH_DATA/window-N/ and started once untimed (its first start mirrors
// the store into the vault). In every round the bare window and every size run in turn, so the
// figures stand beside each other under the same load. Each run ends by closing the window.
//
// BM_LongChatFirstScreen opens a long conversation as a user does: the program is started on a
// store holding one conversation of 10,000 messages and 1,000 tool events
// (tests/startup/long_chat.sql, written once into ZOR_BENCH_DATA/window-longchat/), left idle
// for a few seconds (the PSS then is the idle figure), and the conversation is clicked in the
// list; then the time from the click to the first rows drawn in the chat column (`rows`), to
// the status column holding still with every row counted (`all`), and the PSS after that. The bare
// window runs in the same rounds, its PSS read after the same idle wait, and so does the floor
// page (`floor`, bench/bare_page): the page's own build in a bare window of the same size with the
// e2e fake bridge holding what the program's command handler returns for that store (read once
// with command-probe), opened by the same click; the program's figures over the floor's are the
// `_over_floor` counters (min over min, median over median, max over max).
//
// BM_LongChatClimbToTop opens the same conversation in the program and in the floor page, in
// turn each round, and holds its list at the top (Home every 50 ms) until the chat column holds
// still: the time from the first Home to its last paint, the frames over 50 ms and over 100 ms and
// the longest, and the CPU time its own process (and its main thread) and its web process took
// meanwhile.
//
// BM_StreamedAnswer sends a message in the program's window and has the provider stream a 1 MiB
// and a 64 KiB answer in 16-byte deltas as fast as it writes, the 64 KiB one at 500 deltas a
// second, and 1 MiB of Japanese as fast (in turn, each round); the time from the Return key to the
// page drawing the answer's end (the conversation's running mark in the list goes as the stored
// answer is drawn), the frames over 50 ms (the gaps between the chat column's paints on the X
// server in that time, and their share of all gaps) and the longest gap; and the latency of keys
// typed meanwhile (XTest, one every 250 ms once the last has shown): from the key to the composer's
// next paint, with the caret's blinking turned off in GTK's settings; and the PSS of the program
// and its web processes 2 s after the end, and of the program's own process alone (`_own_pss`),
// each beside the same answer opened from the store after a new start (`_stored_pss`,
// `_stored_own_pss`). In the same rounds `curl -N` reads each script's stream from the same
// provider: the time from the stream's gate opened to curl's last byte is the floor of the answer's
// end (`_curl_end`), and
// `_over_curl_med_ms` the program's end drawn, from the same release, minus it.
//
// Run inside a display and a session bus:
//   tests/support/with_xvfb.sh dbus-run-session -- build/bin/window_start_bench
// ZOR_WINDOW_BENCH_ROUNDS sets the rounds (5); ZOR_WINDOW_BENCH_PROGRAMS, a colon-separated list
// of program files, starts each of them in turn in every round (the second named "m0_2" and so
// on), so that two builds stand beside each other under the same load. ZOR_WINDOW_BENCH_ANSWERS,
// a comma-separated list of BM_StreamedAnswer's answers (1m, 64k, 64k_500hz, 1m_ja: 1 MiB of
// Japanese), streams only those.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/page_fonts.h"
#include "store_corpus.h"
#include "support/fake_provider_process.h"

// Last: Xlib defines macros (Success, Status, None) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 5;
// A first start of a large store mirrors it into the vault before its window: minutes.
constexpr auto kLongest = std::chrono::seconds(900);
// How often a key is typed while an answer streams (after the last one has shown).
constexpr auto kKeyEvery = std::chrono::milliseconds(250);
// How long keys go on after a streamed answer's end was drawn.
constexpr auto kAfterEnd = std::chrono::milliseconds(1500);

zor_test::FakeProviderProcess& provider() {
  static zor_test::FakeProviderProcess* process = new zor_test::FakeProviderProcess();
  return *process;
}

std::string bin_path(const char* name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One program to start: the bare window or the program on one data folder.
struct Subject {
  std::string name;
  std::vector<std::string> argv;
  fs::path data;  // LOCALAPPDATA and working folder; empty for the bare window
};

fs::path bench_root() {
  static const fs::path root = [] {
    const char* kept = std::getenv("ZOR_BENCH_DATA");
    if (kept != nullptr && *kept != '\0') return fs::path(kept);
    char pattern[] = "/tmp/zor-window-bench-XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  return root;
}

void write_settings(const fs::path& data) {
  const fs::path vault = data / "ai.tarnagent.desktop" / "vault";
  fs::create_directories(vault);
  std::ofstream(vault / "settings.json") << nlohmann::json{
      {"setup_completed", true},
      {"provider", "local_llm"},
      {"base_url", provider().base_url()},
      {"requires_auth", false},
      {"model", "fake-small"}}.dump();
}

// The runtime folder the instance lock lives in, private to the benchmark.
const std::string& runtime_dir() {
  static const std::string dir = [] {
    const fs::path path = bench_root() / "run";
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path.string();
  }();
  return dir;
}

// GTK's settings for every program started: the caret does not blink, so a paint of the
// composer after a key is the key shown, not the caret's blink.
std::string gtk_config_home() {
  const fs::path dir = bench_root() / "gtk-config";
  std::error_code ec;
  fs::create_directories(dir / "gtk-3.0", ec);
  std::ofstream(dir / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
  return dir.string();
}

pid_t spawn(const Subject& subject) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
  }
  env.push_back("XDG_CONFIG_HOME=" + gtk_config_home());
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
  env.push_back("XDG_RUNTIME_DIR=" + runtime_dir());
  if (!subject.data.empty()) env.push_back("LOCALAPPDATA=" + subject.data.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : subject.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!subject.data.empty()) posix_spawn_file_actions_addchdir_np(&actions, subject.data.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The process and its descendants, from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parents.emplace_back(std::stoi(name), ppid);
  }
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// Pss of one process in MiB.
double process_pss_mib(pid_t pid) {
  double kib = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));  // "Pss:  1234 kB"
  }
  return kib / 1024.0;
}

// Pss of the process tree in MiB.
double tree_pss_mib(pid_t root) {
  double mib = 0;
  for (pid_t pid : process_tree(root)) mib += process_pss_mib(pid);
  return mib;
}

// A rectangle of a window, in the window's own coordinates.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Watches the root window for the first top-level window mapped.
class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, True);  // drop what came before
  }
  ~MapWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // The mapped window and when, or nothing within kLongest.
  std::optional<std::pair<Window, Clock::time_point>> wait() {
    const auto deadline = Clock::now() + kLongest;
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
          return std::make_pair(event.xmap.window, Clock::now());
        }
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return std::nullopt;
  }

  // When the window first shows more than a plain background: every change drawn into it is
  // reported by the damage extension, and the window's pixels are read after each one until
  // they hold more than kPlainColours colours (a sample of every fourth pixel each way).
  std::optional<Clock::time_point> wait_first_content(Window window) {
    return wait_damage_until(window, [&] { return colours(window, std::nullopt) > kPlainColours; });
  }

  // When `seen` first holds, checked now and after each change the damage extension reports.
  template <typename Seen>
  std::optional<Clock::time_point> wait_damage_until(Window window, Seen seen_now) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display_, &event_base, &error_base)) return std::nullopt;
    const Damage damage = XDamageCreate(display_, window, XDamageReportNonEmpty);
    std::optional<Clock::time_point> seen;
    // What was drawn before the damage object existed.
    if (seen_now()) seen = Clock::now();
    const auto deadline = Clock::now() + kLongest;
    while (!seen && Clock::now() < deadline) {
      bool damaged = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == event_base + XDamageNotify) damaged = true;
      }
      if (damaged) {
        const auto at = Clock::now();
        XDamageSubtract(display_, damage, None, None);
        if (seen_now()) seen = at;
        continue;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    XDamageDestroy(display_, damage);
    return seen;
  }

  // When the area of the window first shows more than a plain background, from now on.
  std::optional<Clock::time_point> wait_area_content(Window window, const Area& area) {
    return wait_damage_until(window, [&] { return colours(window, area) > kPlainColours; });
  }

  // When the area last changed before it held still for `quiet` (its pixels read every 20 ms;
  // the composer's blinking caret would keep the whole window changing).
  std::optional<Clock::time_point> wait_area_still(Window window, const Area& area,
                                                   std::chrono::milliseconds quiet) {
    auto last = Clock::now();
    std::vector<unsigned long> before = pixels(window, area);
    const auto deadline = last + kLongest;
    while (Clock::now() - last < quiet && Clock::now() < deadline) {
      ::usleep(20'000);
      std::vector<unsigned long> now = pixels(window, area);
      if (now != before) {
        last = Clock::now();
        before = std::move(now);
      }
    }
    if (Clock::now() >= deadline) return std::nullopt;
    return last;
  }

  // A click of the first button at the window's point, through the XTest extension; when it
  // was sent.
  Clock::time_point click(Window window, int x, int y) {
    XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return Clock::now();
  }

  // Presses and releases each key in turn, through the XTest extension, a typist's pace apart;
  // when the last was sent.
  Clock::time_point keys(Window window, const std::vector<KeySym>& keysyms) {
    // No window manager gives the window the keyboard.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    for (KeySym keysym : keysyms) {
      const KeyCode code = XKeysymToKeycode(display_, keysym);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XFlush(display_);
      ::usleep(30'000);
    }
    return Clock::now();
  }

  // The paints of `area` (a paint is one report of the damage extension whose bounding box
  // crosses the area, subtracted at once so the next paint reports again) from now until `mark`
  // has shown more than a plain background and then gone plain again; the last entry is when it
  // went. Nothing when that did not come within kLongest.
  std::vector<Clock::time_point> paints_until_mark_gone(
      Window window, const Area& area, const Area& mark, std::vector<double>* key_ms = nullptr,
      const Area& typing = {}, std::vector<double>* after_key_ms = nullptr) {
    std::vector<Clock::time_point> paints;
    // A key typed every kKeyEvery while no key waits to be shown; shown at the next paint of
    // `typing`.
    std::optional<Clock::time_point> key_sent;
    Clock::time_point next_key = Clock::now() + kKeyEvery;
    const KeyCode key = XKeysymToKeycode(display_, XK_x);
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display_, &event_base, &error_base)) return paints;
    const Damage damage = XDamageCreate(display_, window, XDamageReportBoundingBox);
    const auto crosses = [](const XRectangle& box, const Area& a) {
      return box.x < a.x + a.width && box.x + box.width > a.x && box.y < a.y + a.height &&
             box.y + box.height > a.y;
    };
    const auto deadline = Clock::now() + kLongest;
    bool shown = colours(window, mark) > kPlainColours;
    bool gone = false;
    // After the mark went, keys go on for kAfterEnd into `after_key_ms`: the page may still be
    // drawing the stored answer.
    std::optional<Clock::time_point> gone_at;
    const auto watching = [&] {
      if (!gone) return Clock::now() < deadline;
      return after_key_ms != nullptr && Clock::now() < *gone_at + kAfterEnd;
    };
    while (watching()) {
      bool in_area = false;
      bool on_mark = false;
      bool in_typing = false;
      bool damaged = false;
      if (key_ms != nullptr && !key_sent && Clock::now() >= next_key) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XFlush(display_);
        key_sent = Clock::now();
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base + XDamageNotify) continue;
        damaged = true;
        const XRectangle& box = reinterpret_cast<XDamageNotifyEvent*>(&event)->area;
        in_area = in_area || crosses(box, area);
        on_mark = on_mark || crosses(box, mark);
        in_typing = in_typing || (key_ms != nullptr && crosses(box, typing));
      }
      if (damaged) {
        const auto now = Clock::now();
        XDamageSubtract(display_, damage, None, None);
        if (in_area && !gone) paints.push_back(now);
        if (in_typing && key_sent) {
          // A key typed before the end counts with the stream's, however late it shows.
          (gone && *key_sent >= *gone_at ? after_key_ms : key_ms)
              ->push_back(std::chrono::duration<double, std::milli>(now - *key_sent).count());
          key_sent.reset();
          next_key = now + kKeyEvery;
        }
        if (on_mark && !gone) {
          const bool plain = colours(window, mark) <= kPlainColours;
          if (!plain) shown = true;
          if (plain && shown) {
            gone = true;
            gone_at = now;
            paints.push_back(now);
          }
        }
        continue;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    XDamageDestroy(display_, damage);
    if (!gone) paints.clear();
    return paints;
  }

  // The paints of `area` while `keysym` is pressed every `every` (the window given the
  // keyboard), until no paint has crossed the area for `quiet`; nothing when that did not come
  // within kLongest. The first entry is when the first key went.
  std::vector<Clock::time_point> paints_while_pressing(Window window, const Area& area,
                                                       KeySym keysym,
                                                       std::chrono::milliseconds every,
                                                       std::chrono::milliseconds quiet) {
    std::vector<Clock::time_point> paints;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display_, &event_base, &error_base)) return paints;
    const Damage damage = XDamageCreate(display_, window, XDamageReportBoundingBox);
    const KeyCode key = XKeysymToKeycode(display_, keysym);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const auto deadline = Clock::now() + kLongest;
    auto next_key = Clock::now();
    paints.push_back(next_key);
    while (Clock::now() - paints.back() < quiet && Clock::now() < deadline) {
      if (Clock::now() >= next_key) {
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XFlush(display_);
        next_key += every;
      }
      bool in_area = false;
      bool damaged = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base + XDamageNotify) continue;
        damaged = true;
        const XRectangle& box = reinterpret_cast<XDamageNotifyEvent*>(&event)->area;
        in_area = in_area || (box.x < area.x + area.width && box.x + box.width > area.x &&
                              box.y < area.y + area.height && box.y + box.height > area.y);
      }
      if (damaged) {
        XDamageSubtract(display_, damage, None, None);
        if (in_area) paints.push_back(Clock::now());
        continue;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    XDamageDestroy(display_, damage);
    if (Clock::now() >= deadline) paints.clear();
    return paints;
  }

  // Asks the window to close, as a window manager's close button does.
  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  static constexpr size_t kPlainColours = 2;

  // A sample of the area's pixels: every fourth each way.
  std::vector<unsigned long> pixels(Window window, const Area& area) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display_, window, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < image->height; y += 4) {
      for (int x = 0; x < image->width; x += 4) out.push_back(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return out;
  }

  // Distinct colours in a sample of the window's pixels (of the area, or all of them).
  size_t colours(Window window, const std::optional<Area>& area) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return 0;
    const Area r = area.value_or(Area{0, 0, attributes.width, attributes.height});
    XImage* image = XGetImage(display_, window, r.x, r.y, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::vector<unsigned long> seen;
    for (int y = 0; y < image->height && seen.size() <= kPlainColours; y += 4) {
      for (int x = 0; x < image->width && seen.size() <= kPlainColours; x += 4) {
        const unsigned long pixel = XGetPixel(image, x, y);
        if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
      }
    }
    XDestroyImage(image);
    return seen.size();
  }

  Display* display_;
};

// Waits for the process to end, up to 30 s, then kills it; true when it ended by itself.
bool reap(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    ::usleep(20'000);
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// Waits, up to 10 s, until none of the processes is left (a pid reused meanwhile only waits).
void wait_gone(const std::vector<pid_t>& pids) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (pid_t pid : pids) {
    while (::kill(pid, 0) == 0 && Clock::now() < deadline) ::usleep(10'000);
  }
}

struct Run {
  double mapped_ms = -1;
  double frame_ms = -1;
  double page_ms = -1;
  double pss_mib = -1;
};

// When the page's first request reached the provider, or nothing by kLongest. The provider
// answers a wait with 408 after two minutes: ask again until then.
std::optional<Clock::time_point> page_request_at(httplib::Client& control,
                                                 Clock::time_point start) {
  while (Clock::now() - start < kLongest) {
    auto reply = control.Get("/__wait_requests?count=1");
    if (reply && reply->status == 200) return Clock::now();
    if (!reply || reply->status != 408) break;
  }
  return std::nullopt;
}

Run start_once(const Subject& subject) {
  Run run;
  MapWatch watch;
  if (!watch.open() || !provider().set_script(R"({"replies": [], "models": ["fake-small"]})")) {
    return run;
  }
  httplib::Client control("127.0.0.1", provider().port());
  control.set_read_timeout(std::chrono::seconds(180));
  const auto start = Clock::now();
  const pid_t pid = spawn(subject);
  if (pid < 0) return run;
  auto page = std::async(std::launch::async, [&] { return page_request_at(control, start); });
  const auto mapped = watch.wait();
  const auto frame = mapped ? watch.wait_first_content(mapped->first) : std::nullopt;
  const auto page_at = page.get();
  if (mapped && frame && page_at) {
    run.mapped_ms = ms_between(start, mapped->second);
    run.frame_ms = ms_between(start, *frame);
    run.page_ms = ms_between(start, *page_at);
    run.pss_mib = tree_pss_mib(pid);
  }
  // WebKit's web and network processes outlive the window by a moment; on two CPUs the next
  // subject would start beside them.
  const std::vector<pid_t> tree = process_tree(pid);
  if (mapped) watch.close(mapped->first);
  if (!reap(pid)) run = {};
  wait_gone(tree);
  return run;
}

int rounds() {
  const char* set = std::getenv("ZOR_WINDOW_BENCH_ROUNDS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : kDefaultRounds;
}

// The programs to start: tarn-agent beside this benchmark, or those ZOR_WINDOW_BENCH_PROGRAMS
// names.
std::vector<std::string> programs() {
  std::vector<std::string> out;
  const char* set = std::getenv("ZOR_WINDOW_BENCH_PROGRAMS");
  std::stringstream list(set != nullptr ? set : "");
  for (std::string path; std::getline(list, path, ':');) {
    if (!path.empty()) out.push_back(path);
  }
  if (out.empty()) out.push_back(bin_path("tarn-agent"));
  return out;
}

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  out.push_back({"bare", {bin_path("bare_window"), provider().base_url() + "/models"}, {}});
  const std::vector<std::string> all_programs = programs();
  // Each size is started by every program in turn.
  auto add = [&](const std::string& size, const fs::path& folder) {
    for (size_t i = 0; i < all_programs.size(); ++i) {
      const std::string suffix = i == 0 ? "" : "_" + std::to_string(i + 1);
      out.push_back({size + suffix, {all_programs[i]}, folder});
    }
  };
  const fs::path empty = bench_root() / "window-0";
  fs::remove_all(empty);
  write_settings(empty);
  add("m0", empty);
  for (int size : {100'000, 1'000'000}) {
    const fs::path source = bench_root() / ("search-" + std::to_string(size)) / "zor.db";
    const fs::path folder = bench_root() / ("window-" + std::to_string(size));
    const fs::path db = folder / "ai.tarnagent.desktop" / "vault" / "zor.db";
    if (!fs::exists(db)) {
      if (!fs::exists(source)) {
        std::fprintf(stderr, "no %s: size %d left out (run search_bench with ZOR_BENCH_DATA)\n",
                     source.c_str(), size);
        continue;
      }
      write_settings(folder);
      fs::copy_file(source, db);
    }
    write_settings(folder);  // the provider's port changes between runs
    add("m" + std::to_string(size / 1000) + "k", folder);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ColdStartBesideBareWindow(benchmark::State& state) {
  const std::vector<Subject> all = subjects();
  // The first start of each folder writes its first project or mirrors its store: untimed.
  for (const Subject& subject : all) {
    if (start_once(subject).page_ms < 0) {
      state.SkipWithError(("a first start failed: " + subject.name).c_str());
      return;
    }
  }
  std::vector<std::vector<Run>> runs(all.size());
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      for (size_t i = 0; i < all.size(); ++i) {
        const Run run = start_once(all[i]);
        if (run.page_ms < 0) {
          state.SkipWithError(("a start failed: " + all[i].name).c_str());
          return;
        }
        runs[i].push_back(run);
      }
    }
  }
  std::vector<double> bare_mapped, bare_frame, bare_page;
  for (const Run& r : runs[0]) {
    bare_mapped.push_back(r.mapped_ms);
    bare_frame.push_back(r.frame_ms);
    bare_page.push_back(r.page_ms);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<double> mapped, frame, page, pss;
    for (const Run& r : runs[i]) {
      mapped.push_back(r.mapped_ms);
      frame.push_back(r.frame_ms);
      page.push_back(r.page_ms);
      pss.push_back(r.pss_mib);
    }
    const std::string& name = all[i].name;
    state.counters[name + "_mapped_med_ms"] = median(mapped);
    state.counters[name + "_frame_med_ms"] = median(frame);
    state.counters[name + "_page_med_ms"] = median(page);
    state.counters[name + "_mapped_min_ms"] = *std::min_element(mapped.begin(), mapped.end());
    state.counters[name + "_page_min_ms"] = *std::min_element(page.begin(), page.end());
    state.counters[name + "_pss_med_mib"] = median(pss);
    if (i > 0) {
      state.counters[name + "_mapped_over_bare"] = median(mapped) / median(bare_mapped);
      state.counters[name + "_frame_over_bare"] = median(frame) / median(bare_frame);
      state.counters[name + "_page_over_bare"] = median(page) / median(bare_page);
    }
  }
}
BENCHMARK(BM_ColdStartBesideBareWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- A long conversation opened ------------------------------------------------------------

// What the page does after its first request (the rest of its start, the Markdown engine) is
// over well within this; the PSS after it is the idle figure.
constexpr auto kIdleWait = std::chrono::seconds(4);
// The conversation counts as read whole once the status column (which counts its rows) has held
// still this long.
constexpr auto kStill = std::chrono::milliseconds(1500);
// The conversation list's first row and the chat column's upper part, in the window's
// coordinates (1000 x 680): the new-chat view and an empty chat leave that part plain, the rows
// of a conversation opened at its end fill it.
constexpr int kFirstConversationX = 120;
constexpr int kFirstConversationY = 150;
constexpr Area kChatTop{330, 60, 400, 160};
constexpr Area kStatusColumn{750, 60, 240, 340};

struct OpenRun {
  double idle_pss_mib = -1;
  double rows_ms = -1;  // click to the first rows drawn
  double all_ms = -1;   // click to the last change before the window held still
  double open_pss_mib = -1;
};

// The page reopens the conversation it showed last (its local storage): each start of the
// program begins with none open. The floor page keeps none (an ephemeral data manager).
void forget_last_view(const Subject& subject) {
  if (!subject.data.empty()) fs::remove_all(subject.data / "ai.tarnagent.desktop" / "webview");
}

// Starts the subject, waits for its page's first request and kIdleWait, reads the PSS; for the
// program and the floor page (`open` true) then clicks the first conversation and times its rows.
OpenRun open_once(const Subject& subject, bool open) {
  OpenRun run;
  MapWatch watch;
  if (!watch.open() || !provider().set_script(R"({"replies": [], "models": ["fake-small"]})")) {
    return run;
  }
  httplib::Client control("127.0.0.1", provider().port());
  control.set_read_timeout(std::chrono::seconds(180));
  forget_last_view(subject);
  const auto start = Clock::now();
  const pid_t pid = spawn(subject);
  if (pid < 0) return run;
  const auto mapped = watch.wait();
  const bool page_seen = mapped && page_request_at(control, start);
  if (page_seen) {
    std::this_thread::sleep_for(kIdleWait);
    run.idle_pss_mib = tree_pss_mib(pid);
    if (open) {
      const auto clicked = watch.click(mapped->first, kFirstConversationX, kFirstConversationY);
      const auto rows = watch.wait_area_content(mapped->first, kChatTop);
      const auto all =
          rows ? watch.wait_area_still(mapped->first, kStatusColumn, kStill) : std::nullopt;
      if (rows && all) {
        run.rows_ms = ms_between(clicked, *rows);
        run.all_ms = ms_between(clicked, *all);
        run.open_pss_mib = tree_pss_mib(pid);
      } else {
        run.idle_pss_mib = -1;
      }
    }
  }
  const std::vector<pid_t> tree = process_tree(pid);
  if (mapped) watch.close(mapped->first);
  if (!reap(pid)) run = {};
  wait_gone(tree);
  return run;
}

// The folder of the long conversation: a store made by a first start of the program, then the
// conversation written into it with the sqlite3 shell.
std::optional<fs::path> long_chat_folder(const std::string& program) {
  const fs::path folder = bench_root() / "window-longchat";
  const fs::path vault = folder / "ai.tarnagent.desktop" / "vault";
  write_settings(folder);  // the provider's port changes between runs
  if (fs::exists(vault / "conversations" / "long-chat")) return folder;
  if (start_once({"first", {program}, folder}).page_ms < 0) return std::nullopt;
  const std::string sql = std::string(TARN_SOURCE_DIR) + "/tests/startup/long_chat.sql";
  const std::string command = "sqlite3 '" + (vault / "zor.db").string() + "' < '" + sql + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  fs::remove(folder / "floor-seed.json");
  // A vault that is not empty is not exported again at the start.
  fs::create_directories(vault / "conversations" / "long-chat");
  return folder;
}

// Runs a program with its standard output into `out`; true when it exited 0.
bool run_to_file(const std::vector<std::string>& args, const fs::path& out,
                 const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const bool spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the program's page is given for the long conversation's folder, through the program's
// own command handler (command-probe on the same store): the replies the page asks for as it
// starts and opens the conversation that differ from the fake's own, as written. Kept in the folder
// as JSON (floor-seed.json: {command: reply text}) once; a new store removes it.
std::optional<nlohmann::json> floor_seed(const fs::path& folder) {
  const fs::path file = folder / "floor-seed.json";
  if (auto kept = read_text(file)) {
    try {
      return nlohmann::json::parse(*kept);
    } catch (const nlohmann::json::exception&) {
    }
  }
  const std::string conv = R"({"convId":"long-chat"})";
  const std::pair<std::string, std::string> calls[] = {
      {"get_settings", "{}"},
      {"current_model", "{}"},
      {"list_models", "{}"},
      {"get_context_window", R"({"model":"fake-small"})"},
      {"list_projects", "{}"},
      {"list_conversations", R"({"projectId":null,"includeTasks":true,"archived":false})"},
      {"get_plan_state", conv},
      {"get_current_issue", conv},
      {"get_usage_state", conv},
      {"get_session_cwd", conv},
      {"load_chat", conv},
  };
  nlohmann::json seed = nlohmann::json::object();
  const fs::path reply = bench_root() / "probe-reply.json";
  for (const auto& [command, args] : calls) {
    if (!run_to_file({bin_path("command-probe"), "--data", folder.string(), command, args}, reply,
                     {"XDG_RUNTIME_DIR=" + runtime_dir()})) {
      std::fprintf(stderr, "command-probe %s failed\n", command.c_str());
      return std::nullopt;
    }
    auto text = read_text(reply);
    if (!text) return std::nullopt;
    while (!text->empty() && text->back() == '\n') text->pop_back();
    seed[command] = *text;
  }
  fs::remove(reply);
  std::ofstream(file) << seed.dump();
  return seed;
}

// The floor page of the long conversation: the page's build (ui/dist) in bare_page with the e2e
// fake bridge (bundled once per run by ui/e2e/fake-bundle.mjs) answering as the program does for
// that store (floor_seed): its settings and models, the projects, the conversation list, the
// conversation's state, and its load_chat reply as text, which the fake cuts pages from. The fake
// reads that text into rows on its first page; the seed has it do so at the page's start, so the
// floor's first page costs what the page does with it, not the fake's parse of the whole
// conversation.
std::optional<Subject> floor_page(const fs::path& folder) {
  const auto seed = floor_seed(folder);
  if (!seed) return std::nullopt;
  const fs::path dir = bench_root() / "floor";
  fs::create_directories(dir);
  static bool bundled = false;
  const fs::path fake = dir / "fake-tarn.js";
  if (!bundled) {
    const std::string bundler = std::string(TARN_SOURCE_DIR) + "/ui/e2e/fake-bundle.mjs";
    if (!run_to_file({"node", bundler, fake.string()}, "/dev/null")) {
      std::fprintf(stderr, "the fake bridge could not be bundled (%s)\n", bundler.c_str());
      return std::nullopt;
    }
    bundled = true;
  }
  const fs::path seed_script = dir / "seed.js";
  // The replies go in as JSON string literals: each is read by JSON.parse as the page's bridge
  // reads the program's.
  std::ofstream(seed_script)
      << "((seed) => {\n"
         "  const fake = window.__fake;\n"
         "  const lists = { list_projects: 'projects', list_conversations: 'conversations' };\n"
         "  for (const [name, text] of Object.entries(seed)) {\n"
         "    if (name === 'load_chat') continue;\n"
         "    const reply = JSON.parse(text);\n"
         "    if (name in lists) fake.db[lists[name]] = reply;\n"
         "    else fake.handlers[name] = () => reply;\n"
         "  }\n"
         "  fake.db.chatReplies = { 'long-chat': seed.load_chat };\n"
         "  fake.handlers.load_chat({ convId: 'long-chat', limit: 1 });\n"
         "})("
      << seed->dump() << ");\n";
  return Subject{
      "floor",
      {bin_path("bare_page"), std::string(TARN_SOURCE_DIR) + "/ui/dist",
       provider().base_url() + "/models", "--script", fake.string(), "--script",
       seed_script.string(), "--style", tarn_agent::platform::default_font_style_sheet()},
      {}};
}

// A figure's min, median and max over the rounds: NAME_min_ms, NAME_med_ms, NAME_max_ms.
void three_counters(benchmark::State& state, const std::string& name, std::vector<double> v) {
  state.counters[name + "_min_ms"] = *std::min_element(v.begin(), v.end());
  state.counters[name + "_med_ms"] = median(v);
  state.counters[name + "_max_ms"] = *std::max_element(v.begin(), v.end());
}
// A program's figure over the floor page's: its min over the floor's min, and so on.
void ratio_counters(benchmark::State& state, const std::string& name, const std::vector<double>& v,
                    const std::vector<double>& floor) {
  state.counters[name + "_over_floor_min"] =
      *std::min_element(v.begin(), v.end()) / *std::min_element(floor.begin(), floor.end());
  state.counters[name + "_over_floor_med"] = median(v) / median(floor);
  state.counters[name + "_over_floor_max"] =
      *std::max_element(v.begin(), v.end()) / *std::max_element(floor.begin(), floor.end());
}

double load_average() {
  double one = -1;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

void BM_LongChatFirstScreen(benchmark::State& state) {
  const std::vector<std::string> all_programs = programs();
  const auto folder = long_chat_folder(all_programs.front());
  const auto floor = folder ? floor_page(*folder) : std::nullopt;
  if (!folder || !floor) {
    state.SkipWithError("the long conversation's store or its floor page could not be made");
    return;
  }
  std::vector<std::pair<Subject, bool>> all = {
      {{"bare", {bin_path("bare_window"), provider().base_url() + "/models"}, {}}, false},
      {*floor, true}};
  for (size_t i = 0; i < all_programs.size(); ++i) {
    const std::string suffix = i == 0 ? "" : "_" + std::to_string(i + 1);
    all.push_back({{"chat" + suffix, {all_programs[i]}, *folder}, true});
  }
  // A first start of each, untimed: the files it reads come into the page cache.
  for (const auto& [subject, open] : all) (void)open_once(subject, open);
  state.counters["load_start"] = load_average();
  std::vector<std::vector<OpenRun>> runs(all.size());
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      for (size_t i = 0; i < all.size(); ++i) {
        const OpenRun run = open_once(all[i].first, all[i].second);
        if (run.idle_pss_mib < 0) {
          state.SkipWithError(("a start failed: " + all[i].first.name).c_str());
          return;
        }
        runs[i].push_back(run);
      }
    }
  }
  state.counters["load_end"] = load_average();
  double bare_idle = 0;
  std::vector<double> floor_rows, floor_whole, floor_open_pss;
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<double> idle, rows, whole, open_pss;
    for (const OpenRun& r : runs[i]) {
      idle.push_back(r.idle_pss_mib);
      rows.push_back(r.rows_ms);
      whole.push_back(r.all_ms);
      open_pss.push_back(r.open_pss_mib);
    }
    const std::string& name = all[i].first.name;
    state.counters[name + "_idle_pss_med_mib"] = median(idle);
    if (!all[i].second) {
      bare_idle = median(idle);
      continue;
    }
    three_counters(state, name + "_rows", rows);
    three_counters(state, name + "_all", whole);
    state.counters[name + "_open_pss_med_mib"] = median(open_pss);
    state.counters[name + "_idle_pss_over_bare"] = median(idle) / bare_idle;
    if (all[i].first.name == "floor") {
      floor_rows = rows;
      floor_whole = whole;
      floor_open_pss = open_pss;
      continue;
    }
    ratio_counters(state, name + "_rows", rows, floor_rows);
    ratio_counters(state, name + "_all", whole, floor_whole);
    state.counters[name + "_open_pss_over_floor"] = median(open_pss) / median(floor_open_pss);
  }
}
BENCHMARK(BM_LongChatFirstScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- A long answer streamed ---------------------------------------------------------------

// The composer of the new-chat view (in the middle of the chat column) and the chat column, in
// the window's coordinates.
constexpr int kComposerX = 460;
constexpr int kComposerY = 390;
constexpr Area kChatColumn{225, 45, 510, 570};
// The mark beside the conversation's row in the list while its answer runs: the answer's end is
// shown when it goes (the page drops it as it draws the stored answer).
constexpr Area kRunningMark{164, 131, 18, 18};
// The composer below the chat column, where the keys typed while an answer streams show.
constexpr Area kComposerArea{225, 620, 510, 55};
constexpr size_t kDeltaBytes = 16;
constexpr auto kLongFrame = std::chrono::milliseconds(50);
// How long after the answer's end its memory is read: 2 s, or ZOR_WINDOW_BENCH_PSS_AFTER_S (the
// answer's search row, written after the end, takes seconds for a long Japanese text).
std::chrono::milliseconds after_answer() {
  const char* set = std::getenv("ZOR_WINDOW_BENCH_PSS_AFTER_S");
  const int seconds = set != nullptr ? std::atoi(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 2);
}

// `size` bytes of this repository's Markdown documents (or of Japanese Markdown), repeated as
// needed, in deltas of about kDeltaBytes, each ending on a whole UTF-8 character, as a script
// of one streamed reply. Its first step is a gate, so the stream cannot end before the
// benchmark asks for its end.
std::string stream_script(size_t size, int pace_ms = 0, bool japanese = false) {
  std::string text = japanese ? zor_bench::japanese_markdown(size) : std::string();
  for (const char* file : {"README.md", "ui/README.md", "bench/README.md"}) {
    if (japanese) break;
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/" + file);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.empty()) return {};
  nlohmann::json events = nlohmann::json::array({{{"gate", true}}});
  size_t sent = 0;
  size_t at = 0;
  while (sent < size) {
    size_t end = std::min(at + kDeltaBytes, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (pace_ms > 0) events.push_back({{"delay_ms", pace_ms}});
    events.push_back({{"text", text.substr(at, end - at)}});
    sent += end - at;
    at = end == text.size() ? 0 : end;
  }
  events.push_back({{"finish_reason", "stop"}});
  return nlohmann::json{{"replies", {{{"events", events}}}}, {"models", {"fake-small"}}}.dump();
}

// Whether a chat request reaches the provider within `limit`.
bool chat_request_within(httplib::Client& control, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto reply = control.Get("/__requests");
    if (reply && reply->status == 200 &&
        reply->body.find("/chat/completions") != std::string::npos) {
      return true;
    }
    ::usleep(20'000);
  }
  return false;
}

struct StreamRun {
  double end_ms = -1;      // the message sent to the answer's end drawn
  int long_frames = -1;    // gaps over kLongFrame between the chat column's paints
  double longest_ms = -1;  // the longest of those gaps
  double key_med_ms = -1;  // keys typed meanwhile: from the key to the composer painted
  double key_max_ms = -1;
  int over50_permille = -1;  // of the gaps, those over kLongFrame, in thousandths
  double pss_mib = -1;  // the program's and its web processes' PSS after_answer() after the end
  double after_provider_ms = -1;   // the provider's end to the answer's end drawn
  double after_key_max_ms = -1;    // keys typed in kAfterEnd after the end, the latest shown
  double stored_pss_mib = -1;      // the same answer opened from the store after a new start
  double own_pss_mib = -1;         // the program's own process alone, after the answer
  double stored_own_pss_mib = -1;  // and with the answer opened from the store
  double after_release_ms = -1;    // the stream's gate opened to the answer's end drawn
};

// Types a message into the composer of the shown window and sends it with Return; then watches
// the chat column's paints until the answer's running mark has come and gone. `name` tags the
// gaps printed, as the programs of a run alternate.
StreamRun send_and_watch(MapWatch& watch, Window window, httplib::Client& control,
                         const std::string& name) {
  StreamRun run;
  // Keys typed before the composer has the focus go nowhere: type again until the message
  // reaches the provider.
  std::optional<Clock::time_point> sent;
  for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
    (void)watch.click(window, kComposerX, kComposerY);
    ::usleep(100'000);
    (void)watch.keys(window, {XK_g, XK_o});
    const auto returned = watch.keys(window, {XK_Return});
    if (chat_request_within(control, std::chrono::seconds(10))) sent = returned;
  }
  if (!sent) {
    std::fprintf(stderr, "the typed message did not reach the provider\n");
    return run;
  }
  // Opens the stream's gate; answers once the provider has written the whole reply.
  const auto released = Clock::now();
  auto ended = std::async(std::launch::async, [&control]() -> std::optional<Clock::time_point> {
    auto reply = control.Post("/__release", "", "text/plain");
    if (!reply || reply->status != 200) return std::nullopt;
    return Clock::now();
  });
  std::vector<double> key_ms;
  std::vector<double> after_key_ms;
  const auto paints = watch.paints_until_mark_gone(window, kChatColumn, kRunningMark, &key_ms,
                                                   kComposerArea, &after_key_ms);
  const auto provider_end = ended.get();
  if (!provider_end || paints.empty()) return run;
  if (!key_ms.empty()) {
    run.key_med_ms = median(key_ms);
    run.key_max_ms = *std::max_element(key_ms.begin(), key_ms.end());
  }
  if (!after_key_ms.empty()) {
    run.after_key_max_ms = *std::max_element(after_key_ms.begin(), after_key_ms.end());
  }
  run.end_ms = ms_between(*sent, paints.back());
  run.after_provider_ms = ms_between(*provider_end, paints.back());
  run.after_release_ms = ms_between(released, paints.back());
  run.long_frames = 0;
  run.longest_ms = 0;
  const bool print_gaps = std::getenv("ZOR_WINDOW_BENCH_GAPS") != nullptr;
  for (size_t i = 1; i < paints.size(); ++i) {
    if (paints[i] - paints[i - 1] > kLongFrame) ++run.long_frames;
    run.longest_ms = std::max(run.longest_ms, ms_between(paints[i - 1], paints[i]));
    // Where the long gaps fall: their end against the provider's end and the answer's.
    if (print_gaps && paints[i] - paints[i - 1] > 2 * kLongFrame) {
      std::fprintf(
          stderr,
          "%s: gap %.0f ms, ending %.0f ms after the provider's end, %.0f before the end drawn\n",
          name.c_str(), ms_between(paints[i - 1], paints[i]), ms_between(*provider_end, paints[i]),
          ms_between(paints[i], paints.back()));
    }
  }
  if (paints.size() > 1) {
    run.over50_permille = static_cast<int>(1000 * run.long_frames / (paints.size() - 1));
  }
  return run;
}

// The PSS with the answer just streamed opened from the store: a new start on the same folder,
// its page idle for kIdleWait, the newest conversation clicked in the list, read after_answer()
// after the chat column held still for kStill.
// The tree's PSS and the program's own process's.
std::pair<double, double> stored_pss(const Subject& subject, httplib::Client& control) {
  std::pair<double, double> pss = {-1, -1};
  MapWatch watch;
  if (!watch.open()) return pss;
  fs::remove_all(subject.data / "ai.tarnagent.desktop" / "webview");
  const auto start = Clock::now();
  const pid_t pid = spawn(subject);
  if (pid < 0) return pss;
  const auto mapped = watch.wait();
  if (mapped && page_request_at(control, start)) {
    std::this_thread::sleep_for(kIdleWait);
    (void)watch.click(mapped->first, kFirstConversationX, kFirstConversationY);
    if (watch.wait_area_content(mapped->first, kChatTop) &&
        watch.wait_area_still(mapped->first, kChatColumn, kStill)) {
      std::this_thread::sleep_for(after_answer());
      pss = {tree_pss_mib(pid), process_pss_mib(pid)};
    }
  }
  const std::vector<pid_t> tree = process_tree(pid);
  if (mapped) watch.close(mapped->first);
  if (!reap(pid)) pss = {-1, -1};
  wait_gone(tree);
  return pss;
}

// Starts the program on the subject's folder with the reply of `script` ready, waits for its
// page and kIdleWait, and streams the reply into its window; then the PSS with the same answer
// opened from the store.
StreamRun stream_once(const Subject& subject, const std::string& script) {
  StreamRun run;
  MapWatch watch;
  if (!watch.open()) return run;
  httplib::Client control("127.0.0.1", provider().port());
  control.set_read_timeout(std::chrono::seconds(180));
  // Posted as JSON: the server reads a form-encoded body (curl's default) only up to 8 KiB.
  const auto scripted = control.Post("/__script", script, "application/json");
  if (!scripted || scripted->status != 200) return run;
  // Each start begins on the new-chat view (the page reopens the conversation it showed last).
  fs::remove_all(subject.data / "ai.tarnagent.desktop" / "webview");
  const auto start = Clock::now();
  const pid_t pid = spawn(subject);
  if (pid < 0) return run;
  const auto mapped = watch.wait();
  if (mapped && page_request_at(control, start)) {
    std::this_thread::sleep_for(kIdleWait);
    run = send_and_watch(watch, mapped->first, control, subject.name);
    if (run.end_ms >= 0) {
      std::this_thread::sleep_for(after_answer() - kAfterEnd);
      run.pss_mib = tree_pss_mib(pid);
      run.own_pss_mib = process_pss_mib(pid);
    }
  }
  const std::vector<pid_t> tree = process_tree(pid);
  if (mapped) watch.close(mapped->first);
  if (!reap(pid)) run = {};
  wait_gone(tree);
  if (run.end_ms >= 0) {
    std::tie(run.stored_pss_mib, run.stored_own_pss_mib) = stored_pss(subject, control);
  }
  return run;
}

// The floor of a streamed answer's end: the same script's stream read by `curl -N` from the same
// provider, the time from the gate's release to curl's end (its last byte read); nothing when it
// failed.
std::optional<double> curl_once(const std::string& script) {
  httplib::Client control("127.0.0.1", provider().port());
  control.set_read_timeout(std::chrono::seconds(180));
  const auto scripted = control.Post("/__script", script, "application/json");
  if (!scripted || scripted->status != 200) return std::nullopt;
  const std::vector<std::string> args = {
      "curl",
      "-sS",
      "-N",
      "-o",
      "/dev/null",
      "-H",
      "Content-Type: application/json",
      "-d",
      R"({"model":"fake-small","stream":true,"messages":[{"role":"user","content":"go"}]})",
      provider().base_url() + "/chat/completions"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  std::optional<double> took;
  if (chat_request_within(control, std::chrono::seconds(10))) {
    const auto released = Clock::now();
    auto reply = control.Post("/__release", "", "text/plain");
    int status = 0;
    if (reply && reply->status == 200 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      took = ms_between(released, Clock::now());
    }
  }
  if (!took) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return took;
}

// A 1 MiB and a 64 KiB answer streamed in turn into the program's window, from a fresh data
// folder; the first program's folder is started once untimed (it writes its first project).
void BM_StreamedAnswer(benchmark::State& state) {
  const fs::path folder = bench_root() / "window-stream";
  write_settings(folder);
  const std::vector<std::string> all_programs = programs();
  if (start_once({"first", {all_programs.front()}, folder}).page_ms < 0) {
    state.SkipWithError("the first start failed");
    return;
  }
  struct Case {
    std::string name;
    std::string script;
    std::vector<StreamRun> runs;
  };
  struct Answer {
    std::string name;
    size_t size;
    int pace_ms;
    bool japanese = false;
  };
  // The third as a fast model writes: 500 deltas a second.
  std::vector<Answer> answers = {{"1m", size_t{1} << 20, 0},
                                 {"64k", size_t{64} << 10, 0},
                                 {"64k_500hz", size_t{64} << 10, 2},
                                 {"1m_ja", size_t{1} << 20, 0, true}};
  if (const char* only = std::getenv("ZOR_WINDOW_BENCH_ANSWERS")) {
    const std::string list = std::string(",") + only + ",";
    std::erase_if(answers, [&list](const Answer& a) {
      return list.find("," + a.name + ",") == std::string::npos;
    });
  }
  if (answers.empty()) {
    state.SkipWithError("ZOR_WINDOW_BENCH_ANSWERS names none of the answers");
    return;
  }
  std::vector<Case> cases;
  // The floor of each script's end, read by curl in the same rounds: one list a script.
  std::vector<std::vector<double>> curl_ms(answers.size());
  std::vector<size_t> program_of;
  for (size_t i = 0; i < all_programs.size(); ++i) {
    const std::string suffix = i == 0 ? "" : "_" + std::to_string(i + 1);
    for (const Answer& a : answers) {
      cases.push_back({a.name + suffix, stream_script(a.size, a.pace_ms, a.japanese), {}});
      program_of.push_back(i);
    }
  }
  if (cases.front().script.empty()) {
    state.SkipWithError("no Markdown documents to stream");
    return;
  }
  state.counters["load_start"] = load_average();
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      for (size_t i = 0; i < cases.size(); ++i) {
        const StreamRun run =
            stream_once({cases[i].name, {all_programs[program_of[i]]}, folder}, cases[i].script);
        if (run.end_ms < 0) {
          state.SkipWithError(("a streamed answer failed: " + cases[i].name).c_str());
          return;
        }
        cases[i].runs.push_back(run);
        if (i < curl_ms.size()) {
          const auto curl = curl_once(cases[i].script);
          if (!curl) {
            state.SkipWithError(("curl's stream failed: " + cases[i].name).c_str());
            return;
          }
          curl_ms[i].push_back(*curl);
        }
      }
    }
  }
  state.counters["load_end"] = load_average();
  for (size_t i = 0; i < curl_ms.size(); ++i) {
    three_counters(state, cases[i].name + "_curl_end", curl_ms[i]);
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::vector<double> end, frames, longest, key_med, key_max, permille, pss, stored,
        after_provider, after_key, after_release, own, stored_own;
    for (const StreamRun& r : c.runs) {
      end.push_back(r.end_ms);
      frames.push_back(r.long_frames);
      longest.push_back(r.longest_ms);
      key_med.push_back(r.key_med_ms);
      key_max.push_back(r.key_max_ms);
      permille.push_back(r.over50_permille);
      pss.push_back(r.pss_mib);
      stored.push_back(r.stored_pss_mib);
      own.push_back(r.own_pss_mib);
      stored_own.push_back(r.stored_own_pss_mib);
      after_provider.push_back(r.after_provider_ms);
      after_key.push_back(r.after_key_max_ms);
      after_release.push_back(r.after_release_ms);
    }
    // From the gate's release, the program's end drawn against curl's last byte, by median.
    const std::vector<double>& curl = curl_ms[k % curl_ms.size()];
    three_counters(state, c.name + "_after_release", after_release);
    state.counters[c.name + "_over_curl_med_ms"] = median(after_release) - median(curl);
    state.counters[c.name + "_pss_med_mib"] = median(pss);
    state.counters[c.name + "_stored_pss_med_mib"] = median(stored);
    for (const auto& [figure, values] : {std::pair{"_pss", &pss},
                                         {"_stored_pss", &stored},
                                         {"_own_pss", &own},
                                         {"_stored_own_pss", &stored_own}}) {
      state.counters[c.name + figure + "_min_mib"] =
          *std::min_element(values->begin(), values->end());
      state.counters[c.name + figure + "_max_mib"] =
          *std::max_element(values->begin(), values->end());
    }
    state.counters[c.name + "_own_pss_med_mib"] = median(own);
    state.counters[c.name + "_stored_own_pss_med_mib"] = median(stored_own);
    state.counters[c.name + "_after_provider_med_ms"] = median(after_provider);
    state.counters[c.name + "_after_provider_max_ms"] =
        *std::max_element(after_provider.begin(), after_provider.end());
    state.counters[c.name + "_after_end_key_max_ms"] =
        *std::max_element(after_key.begin(), after_key.end());
    state.counters[c.name + "_longest_max_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters[c.name + "_key_med_ms"] = median(key_med);
    state.counters[c.name + "_key_max_ms"] = *std::max_element(key_max.begin(), key_max.end());
    state.counters[c.name + "_over50_permille_med"] = median(permille);
    state.counters[c.name + "_end_min_ms"] = *std::min_element(end.begin(), end.end());
    state.counters[c.name + "_end_med_ms"] = median(end);
    state.counters[c.name + "_end_max_ms"] = *std::max_element(end.begin(), end.end());
    state.counters[c.name + "_over50_min"] = *std::min_element(frames.begin(), frames.end());
    state.counters[c.name + "_over50_med"] = median(frames);
    state.counters[c.name + "_over50_max"] = *std::max_element(frames.begin(), frames.end());
    state.counters[c.name + "_longest_med_ms"] = median(longest);
  }
}
BENCHMARK(BM_StreamedAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The long conversation climbed to its top --------------------------------------------

// A point in the chat column's left margin (no link there): a click on it makes the list the
// element the keyboard scrolls. Home is pressed this often while the list climbs, as a user
// holds the scroll bar at the top.
constexpr int kListMarginX = 232;
constexpr int kListMarginY = 330;
constexpr auto kHomeEvery = std::chrono::milliseconds(50);
constexpr auto kClimbLongFrame = std::chrono::milliseconds(50);
// A frame a user sees as a stall: the climb's aim is none.
constexpr auto kClimbStall = std::chrono::milliseconds(100);

// CPU time (user and system) so far of a subject's own process, of its main thread alone, and
// of its web processes, in ms: where a climb's work runs on two CPUs.
struct CpuSplit {
  double own_ms = 0;
  double own_main_ms = 0;
  double web_ms = 0;
};

// The name and the utime + stime (in ms) of a /proc stat file.
std::optional<std::pair<std::string, double>> stat_cpu(const fs::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) rest >> skipped;  // state .. cmajflt
  double utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return std::nullopt;
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::make_pair(line.substr(open + 1, close - open - 1), (utime + stime) * tick_ms);
}

CpuSplit cpu_split(pid_t root) {
  CpuSplit out;
  for (pid_t pid : process_tree(root)) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const auto cpu = stat_cpu(proc / "stat");
    if (!cpu) continue;
    if (pid == root) {
      out.own_ms += cpu->second;
      if (const auto main = stat_cpu(proc / "task" / std::to_string(pid) / "stat")) {
        out.own_main_ms += main->second;
      }
    } else if (cpu->first.starts_with("WebKitWebProces")) {  // the kernel keeps 15 characters
      out.web_ms += cpu->second;
    }
  }
  return out;
}

struct ClimbRun {
  double top_ms = -1;    // the first Home to the chat column's last paint before it held still
  int long_frames = -1;  // gaps over kClimbLongFrame between the chat column's paints
  int stalls = -1;       // gaps over kClimbStall
  double longest_ms = -1;
  int paints = -1;
  CpuSplit cpu;  // taken in that time
};

// Starts the program on the long conversation's folder, opens the conversation as
// BM_LongChatFirstScreen does and, once its first rows are drawn, holds its list at the top
// (Home every kHomeEvery) until the chat column has held still for kStill: the oldest row is
// in view and nothing older is left to put before it.
ClimbRun climb_once(const Subject& subject) {
  ClimbRun run;
  MapWatch watch;
  if (!watch.open() || !provider().set_script(R"({"replies": [], "models": ["fake-small"]})")) {
    return run;
  }
  httplib::Client control("127.0.0.1", provider().port());
  control.set_read_timeout(std::chrono::seconds(180));
  forget_last_view(subject);
  const auto start = Clock::now();
  const pid_t pid = spawn(subject);
  if (pid < 0) return run;
  const auto mapped = watch.wait();
  if (mapped && page_request_at(control, start)) {
    std::this_thread::sleep_for(kIdleWait);
    (void)watch.click(mapped->first, kFirstConversationX, kFirstConversationY);
    if (watch.wait_area_content(mapped->first, kChatTop)) {
      (void)watch.click(mapped->first, kListMarginX, kListMarginY);
      const CpuSplit before = cpu_split(pid);
      const auto paints =
          watch.paints_while_pressing(mapped->first, kChatColumn, XK_Home, kHomeEvery, kStill);
      const CpuSplit after = cpu_split(pid);
      run.cpu = {after.own_ms - before.own_ms, after.own_main_ms - before.own_main_ms,
                 after.web_ms - before.web_ms};
      if (paints.size() > 1) {
        run.top_ms = ms_between(paints.front(), paints.back());
        run.paints = static_cast<int>(paints.size() - 1);
        run.long_frames = 0;
        run.stalls = 0;
        run.longest_ms = 0;
        for (size_t i = 1; i < paints.size(); ++i) {
          if (paints[i] - paints[i - 1] > kClimbLongFrame) ++run.long_frames;
          if (paints[i] - paints[i - 1] > kClimbStall) ++run.stalls;
          run.longest_ms = std::max(run.longest_ms, ms_between(paints[i - 1], paints[i]));
        }
      }
    }
  }
  const std::vector<pid_t> tree = process_tree(pid);
  if (mapped) watch.close(mapped->first);
  if (!reap(pid)) run = {};
  wait_gone(tree);
  return run;
}

void BM_LongChatClimbToTop(benchmark::State& state) {
  const std::vector<std::string> all_programs = programs();
  const auto folder = long_chat_folder(all_programs.front());
  const auto floor = folder ? floor_page(*folder) : std::nullopt;
  if (!folder || !floor) {
    state.SkipWithError("the long conversation's store or its floor page could not be made");
    return;
  }
  std::vector<Subject> all = {*floor};
  for (size_t i = 0; i < all_programs.size(); ++i) {
    const std::string suffix = i == 0 ? "" : "_" + std::to_string(i + 1);
    all.push_back({"climb" + suffix, {all_programs[i]}, *folder});
  }
  // A first start of each, untimed: the files it reads come into the page cache.
  for (const auto& subject : all) (void)climb_once(subject);
  state.counters["load_start"] = load_average();
  std::vector<std::vector<ClimbRun>> runs(all.size());
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      for (size_t i = 0; i < all.size(); ++i) {
        const ClimbRun run = climb_once(all[i]);
        if (run.top_ms < 0) {
          state.SkipWithError(("a climb failed: " + all[i].name).c_str());
          return;
        }
        runs[i].push_back(run);
      }
    }
  }
  state.counters["load_end"] = load_average();
  std::vector<double> floor_top;
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<double> top, frames, stalls, longest, paints, own, own_main, web;
    for (const ClimbRun& r : runs[i]) {
      top.push_back(r.top_ms);
      frames.push_back(r.long_frames);
      stalls.push_back(r.stalls);
      longest.push_back(r.longest_ms);
      paints.push_back(r.paints);
      own.push_back(r.cpu.own_ms);
      own_main.push_back(r.cpu.own_main_ms);
      web.push_back(r.cpu.web_ms);
    }
    const std::string& name = all[i].name;
    three_counters(state, name + "_top", top);
    state.counters[name + "_over50_med"] = median(frames);
    state.counters[name + "_over50_max"] = *std::max_element(frames.begin(), frames.end());
    state.counters[name + "_over100_med"] = median(stalls);
    state.counters[name + "_over100_max"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters[name + "_paints_med"] = median(paints);
    state.counters[name + "_longest_med_ms"] = median(longest);
    state.counters[name + "_longest_max_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters[name + "_cpu_own_med_ms"] = median(own);
    state.counters[name + "_cpu_own_main_med_ms"] = median(own_main);
    state.counters[name + "_cpu_web_med_ms"] = median(web);
    if (i == 0) {
      floor_top = top;
    } else {
      ratio_counters(state, name + "_top", top, floor_top);
    }
  }
}
BENCHMARK(BM_LongChatClimbToTop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
