// The page's files: a table of paths to gzipped bytes, packed into the executable at build time
// from ui/dist (or a placeholder page when ui/dist has not been built). Lookups are exact: a
// path either names a packed file or nothing, so no request can reach outside the table.
// Immutable after start; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agent::platform {

struct Asset {
  std::string bytes;  // as served (inflated)
  std::string mime;   // "text/html; charset=utf-8", ...
};

// Where the scheme and page-server get files from; tests give their own pages.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // path without the leading "/" ("index.html", "assets/index-1a2b.js"); nothing when unknown.
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// The files packed into this executable.
class EmbeddedAssets : public AssetSource {
 public:
  std::optional<Asset> find(std::string_view path) const override;
};

// Files given in memory, keyed by path; the MIME type from the extension.
class MemoryAssets : public AssetSource {
 public:
  explicit MemoryAssets(std::map<std::string, std::string, std::less<>> files)
      : files_(std::move(files)) {}
  std::optional<Asset> find(std::string_view path) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// The MIME type by the file's extension (case-insensitive); "application/octet-stream" for one
// not in the table.
std::string mime_type_for(std::string_view path);

// The asset path a request path names: the leading "/" dropped, "" and "/" naming index.html,
// the query and fragment ignored.
std::string asset_path_of(std::string_view request_path);

// The Content-Security-Policy every page file is served with.
inline constexpr std::string_view kPageCsp =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The page's index.html as the view loads it: its Content-Security-Policy as the first element of
// its head, the rest byte for byte. The view loads it as the document of tarn://app/index.html
// and every file it asks for through the scheme; served by the scheme, the first document waited
// for a pass of the main loop and the response's policy check (tens of milliseconds before the
// page's first script). Nothing when there is no index.html or it has no "<head>".
std::optional<std::string> index_document(const AssetSource& assets);

}  // namespace tarn_agent::platform
