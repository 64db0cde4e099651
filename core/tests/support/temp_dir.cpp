/*
 * Makes a uniquely named folder, builds paths and files beneath it and deletes the tree on
 * destruction. Failures to create or write throw.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zor_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zor-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so path() matches paths that were made canonical elsewhere.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::make_parent(const std::filesystem::path& relative) const {
  // An absolute argument would replace path_ here.
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  return full;
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::string_view bytes) const {
  std::filesystem::path full = make_parent(relative);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write failed: " + full.string());
  return full;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zor_test
