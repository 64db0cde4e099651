// A fresh folder under the system temp folder, removed with everything in it when the object
// goes away. For tests only.
#pragma once

#include <filesystem>
#include <string>

namespace zor_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, with its parent folders created.
  std::filesystem::path make_parent(const std::filesystem::path& relative) const;
  // Writes bytes to path() / relative (parents created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace zor_test
