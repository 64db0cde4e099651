/*
 * Turns paths into file contents with a MIME type. A request path becomes a table key through
 * asset_path_of, and an AssetSource looks that key up. The packed source searches a sorted table
 * and inflates the entry's gzip member afresh on each hit, while the in-memory source copies from
 * its map. index_document works through the same interface, so either source can supply the page.
 */
#include "platform/page_assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/page_assets_table.h"
#include "util/panic.h"

namespace tarn_agent::platform {
namespace {

// Gzip member to bytes; the packer made every member, so a failure is a broken build.
std::string inflate_gzip(std::span<const unsigned char> gz, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; a bare zlib stream
  // would fail here.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) zor_core::panic("page assets: inflateInit2");
  stream.next_in = const_cast<unsigned char*>(gz.data());
  stream.avail_in = static_cast<uInt>(gz.size());
  stream.next_out = reinterpret_cast<unsigned char*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer has exactly the recorded size, so one Z_FINISH call must complete the member. Data
  // that inflates to more cannot reach Z_STREAM_END, and data that inflates to less is caught by
  // total_out.
  const int rc = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (rc != Z_STREAM_END || stream.total_out != size) zor_core::panic("page assets: bad member");
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<Asset> EmbeddedAssets::find(std::string_view path) const {
  const std::span<const PackedAsset> table = packed_assets();
  // The search relies on the table being sorted in string_view's own order. It stops at the first
  // path not less than the wanted one, which may be another path, hence the equality check.
  const auto it =
      std::lower_bound(table.begin(), table.end(), path,
                       [](const PackedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return std::nullopt;
  return Asset{inflate_gzip(packed_blob().subspan(it->offset, it->packed_size), it->size),
               mime_type_for(path)};
}

std::optional<Asset> MemoryAssets::find(std::string_view path) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return Asset{it->second, mime_type_for(path)};
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"webmanifest", "application/manifest+json"},
  }};
  // Only the last segment is searched for a dot: "v1.2/readme" has no extension, while
  // "assets/app.min.JS" gives "JS", folded to "js".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    for (char c : name.substr(dot + 1)) ext.push_back(lower(c));
    for (const auto& [known, mime] : kTypes) {
      if (known == ext) return std::string(mime);
    }
  }
  return "application/octet-stream";
}

std::string asset_path_of(std::string_view request_path) {
  // "/assets/a.js?v=2#top" becomes "assets/a.js"; "/?x=1" is cut to "/", then to nothing, which
  // names index.html. Percent escapes stay as they are.
  const std::size_t cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (request_path.empty()) return "index.html";
  return std::string(request_path);
}

std::optional<std::string> index_document(const AssetSource& assets) {
  auto index = assets.find("index.html");
  if (!index) return std::nullopt;
  constexpr std::string_view kHead = "<head>";
  const std::size_t head = index->bytes.find(kHead);
  if (head == std::string::npos) return std::nullopt;
  // The policy must precede the head's other elements to govern them. Its text holds no double
  // quote, which would end the attribute early.
  index->bytes.insert(
      head + kHead.size(),
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kPageCsp) + "\">");
  return std::move(index->bytes);
}

}  // namespace tarn_agent::platform
