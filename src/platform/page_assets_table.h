// The packed page files as the build generates them (page_assets_data.cpp): a table sorted by
// path and one blob of gzip members. Only page_assets.cpp reads it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tarn_agent::platform {

struct PackedAsset {
  std::string_view path;
  std::size_t offset;       // into the blob
  std::size_t packed_size;  // of its gzip member
  std::size_t size;         // inflated
};

std::span<const PackedAsset> packed_assets();
std::span<const unsigned char> packed_blob();

}  // namespace tarn_agent::platform
