// Whether the programs the program starts (exec, custom tools, MCP servers, package commands,
// runtime installs) get the values of the start's `.env` (dotenv.h), as variables and through
// "$NAME" values: only once the user has trusted that file as it was read, the trust record
// naming the file as it was found (the path the window shows, a link not followed) with the
// SHA-256 of its bytes. One byte changed gives another print, and the file's values are held
// back again from the next start on, until the user trusts it anew (the model direnv keeps for
// `.envrc`); a `.env` that links to a file trusted under another path is held back until it is
// trusted itself. The gate alone hands values to infra/child_env/child_env.h, and takes them
// back when it goes. The program's own lookups take the log filter, NO_COLOR and the model
// either way. Built once at start-up; thread-safe.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dotenv.h"
#include "infra/settings/trust_record.h"
#include "util/result.h"

namespace tarn_agent::app {

// Refusal of a trust whose print is not the file's as it was read.
inline constexpr std::string_view kDotenvChanged =
    ".env の内容が表示したものと違うため、信頼しませんでした。表示し直した内容を確かめてから、"
    "もう一度信頼してください。";
// WARN at start while a `.env` is held back from the programs the program starts.
inline constexpr std::string_view kDotenvHeldBack =
    ".env values are held back from the programs it starts until the user trusts the file";
// WARN at start, once, when the `.env` found was not read, with the reason.
inline constexpr std::string_view kDotenvNotRead = ".env was not read";

// What the window shows: the file (and what it links to, when it is a link), the names it sets
// (never the values), its print and whether the programs the agent runs get its values.
struct DotenvStatus {
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> link_target;
  std::vector<std::string> names;
  std::optional<std::string> fingerprint;
  bool trusted = false;
};

struct DotenvTrustError {
  enum class Kind {
    kChanged,     // the print is not the file's as it was read: kDotenvChanged
    kNotWritten,  // the trust record could not be written: the system's text
  };
  Kind kind;
  std::string detail;
  std::string display() const {
    return kind == Kind::kChanged ? std::string(kDotenvChanged) : detail;
  }
};

class DotenvGate {
 public:
  // No `.env` (tests and tools).
  explicit DotenvGate(infra::settings::TrustRecord& trust) : trust_(trust) {}
  // Hands the children the file's values when its print is the one trusted; otherwise logs
  // kDotenvHeldBack with the file and its names, or kDotenvNotRead with the file and why.
  DotenvGate(DotenvOutcome outcome, infra::settings::TrustRecord& trust);
  ~DotenvGate();
  DotenvGate(const DotenvGate&) = delete;
  DotenvGate& operator=(const DotenvGate&) = delete;

  DotenvStatus status() const;

  // The user trusts the file as the window showed it: `fingerprint` must be the print of the
  // bytes read at start (kChanged otherwise, nothing recorded). Records it and hands the values
  // to the programs started from now on. Without a `.env` nothing happens.
  zor_core::Result<void, DotenvTrustError> trust(std::string_view fingerprint);

 private:
  void give_children();

  const DotenvOutcome outcome_;
  infra::settings::TrustRecord& trust_;
  std::atomic<bool> trusted_ = false;
};

}  // namespace tarn_agent::app
