// The one way a reply body is kept: up to a limit its reader names, so no body, however long or
// endless, is held whole. A reader feeds what arrives and stops reading once take() says the
// body went past its limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor_core {

class BoundedBody {
 public:
  explicit BoundedBody(size_t limit) : limit_(limit) {}

  // Keeps what fits of the chunk; false once the body is longer than the limit (the bytes past
  // it are not kept).
  bool take(std::string_view chunk);

  size_t limit() const { return limit_; }
  // False when the body went on past the limit.
  bool whole() const { return whole_; }
  const std::string& bytes() const { return bytes_; }
  std::string release() { return std::move(bytes_); }

 private:
  size_t limit_;
  std::string bytes_;
  bool whole_ = true;
};

}  // namespace zor_core
