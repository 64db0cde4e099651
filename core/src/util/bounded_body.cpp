/*
 * Copies chunks into a buffer until one overflows the limit, then refuses all later ones.
 */
#include "util/bounded_body.h"

namespace zor_core {

bool BoundedBody::take(std::string_view chunk) {
  if (!whole_) return false;
  // Cannot wrap: bytes_ never grows past limit_. A chunk of exactly this size still fits.
  const size_t room = limit_ - bytes_.size();
  if (chunk.size() > room) {
    bytes_.append(chunk.substr(0, room));
    whole_ = false;
    return false;
  }
  bytes_.append(chunk);
  return true;
}

}  // namespace zor_core
