// The generated tree of the file-walk and file-search benchmarks: 200,000 files in 20,000 folders
// (50 top folders d00..d49 of 400 folders s000..s399, 10 files f0..f9 each, the extensions txt,
// rs, log, o, md in turn), an empty .git so ripgrep honours the ignore files as the walk does,
// and three .gitignore files (`*.log`, `/d01/`, `*.o` with a negation, `f1.*`). The caller says
// what each file holds. Made under the system temp folder, removed when the tree is destroyed.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace zor_bench {

inline constexpr int kTreeTopFolders = 50;
inline constexpr int kTreeSubFolders = 400;  // per top folder
inline constexpr int kTreeFilesPerFolder = 10;

class FileTree {
 public:
  // The text of file f{file} in d{top}/s{sub}.
  using Content = std::function<std::string(int top, int sub, int file)>;

  // top_folders < kTreeTopFolders makes a smaller tree of the same shape (5: 20,000 files).
  FileTree(const char* name, const Content& content, int top_folders = kTreeTopFolders) {
    std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = std::filesystem::canonical(pattern);
    constexpr const char* kExtensions[] = {"txt", "rs", "log", "o", "md"};
    for (int t = 0; t < top_folders; ++t) {
      for (int s = 0; s < kTreeSubFolders; ++s) {
        const auto dir = root_ / fmt::format("d{:02}", t) / fmt::format("s{:03}", s);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < kTreeFilesPerFolder; ++f) {
          std::ofstream(dir / fmt::format("f{}.{}", f, kExtensions[f % 5])) << content(t, s, f);
        }
      }
    }
    std::filesystem::create_directories(root_ / ".git");
    std::ofstream(root_ / ".gitignore") << "*.log\n/d01/\nbuild/\n";
    std::ofstream(root_ / "d02/.gitignore") << "*.o\n!s001/*.o\n";
    std::ofstream(root_ / "d03/s003/.gitignore") << "f1.*\n";
  }
  ~FileTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace zor_bench
