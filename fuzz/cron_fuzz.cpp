// Cron expressions from arbitrary bytes: parsing never crashes, and a next time, when there is
// one, lies after the base, matches the expression (or ends a clock-change gap) and moves on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "store/cron.h"

namespace {

using std::chrono::seconds;

const date::time_zone* pick_zone(uint8_t byte) {
  static const date::time_zone* const kZones[] = {
      nullptr, date::locate_zone("Asia/Tokyo"), date::locate_zone("Europe/Berlin"),
      date::locate_zone("America/New_York"), date::locate_zone("Australia/Lord_Howe")};
  return kZones[byte % std::size(kZones)];
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t raw_base = 0;
  std::memcpy(&raw_base, data, sizeof raw_base);
  const date::time_zone* zone = pick_zone(data[4]);
  const std::string_view text(reinterpret_cast<const char*>(data + 5), size - 5);

  auto schedule = zor_core::store::parse_cron(text);
  if (!schedule) return 0;
  // Bases from 1970 to about 2106.
  const zor_core::time::TimePoint base{seconds{raw_base}};
  auto next = zor_core::store::cron_next_after(*schedule, base, zone);
  for (int i = 0; next && i < 3; ++i) {
    check(next->utc > base);
    const auto instant = date::floor<seconds>(next->utc);
    const seconds offset = zone ? zone->get_info(instant).offset : seconds{0};
    check(next->offset == offset);
    const bool at_change = zone && zone->get_info(instant).begin == instant;
    check(at_change || zor_core::store::cron_matches(
                           *schedule, date::local_seconds{instant.time_since_epoch() + offset}));
    auto later = zor_core::store::cron_next_after(*schedule, next->utc, zone);
    check(!later || later->utc > next->utc);
    next = later;
  }
  return 0;
}
