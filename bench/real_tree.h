// A tree of real files nobody here wrote: folders of this machine (/usr/include, /usr/share/doc,
// and for binary files /usr/share/icons and /usr/share/fonts) copied once under the system temp
// folder, links kept as links, with an empty .git so ripgrep honours the ignore files as the walk
// does, and .gitignore files with glob, negation, anchored, folder-only and "**" rules: a large
// one of about 400 lines at the top, and small ones in some 50 folders. Removed when destroyed.
#pragma once

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zor_bench {

class RealTree {
 public:
  RealTree(const char* name, const std::vector<std::filesystem::path>& sources) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
    for (const fs::path& source : sources) {
      std::error_code ec;
      fs::copy(source, root_ / source.filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (ec) throw std::runtime_error(fmt::format("copy {}: {}", source.string(), ec.message()));
    }
    fs::create_directories(root_ / ".git");
    write_top_rules();
    // Small files in the first folders of each copied tree.
    size_t written = 0;
    for (const fs::path& source : sources) {
      for (const auto& entry : fs::directory_iterator(root_ / source.filename())) {
        if (written == 50) break;
        if (!entry.is_directory() || entry.is_symlink()) continue;
        std::ofstream(entry.path() / ".gitignore")
            << "*.bak\n!important.bak\n/generated/\n*.[oa]\n**/tmp/**\nREADME.old\n";
        ++written;
      }
    }
    // The copy's pages go to disk now, so that no walk timed later races their writeback.
    ::sync();
  }
  ~RealTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RealTree(const RealTree&) = delete;
  RealTree& operator=(const RealTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  // Rules most of which name nothing in the tree, as a long-lived project's file does, and a few
  // that leave real files out.
  void write_top_rules() {
    std::ofstream out(root_ / ".gitignore");
    out << "# build output\n/build/\n/out/\n*.o\n*.obj\n*.so.*\n!keep.so.1\n";
    const char* extensions[] = {"pyc",  "pyo",  "class",   "log",   "tmp",    "swp",
                                "orig", "rej",  "lo",      "la",    "dll",    "exe",
                                "pdb",  "ilk",  "exp",     "lib",   "dSYM",   "gcda",
                                "gcno", "gcov", "profraw", "cache", "sqlite", "db-journal"};
    for (const char* e : extensions) out << "*." << e << "\n";
    for (int i = 0; i < 120; ++i) out << fmt::format("/vendor/lib{}/\n", i);
    for (int i = 0; i < 80; ++i) out << fmt::format("**/gen_{}_*.h\n", i);
    for (int i = 0; i < 60; ++i) out << fmt::format("docs/**/draft{}.md\n", i);
    for (int i = 0; i < 60; ++i) out << fmt::format("node_cache_{}\n", i);
    for (int i = 0; i < 40; ++i) out << fmt::format("*.tmp{}~\n", i);
    // Ones that match: changelogs of the copied docs, a header family, then some back again.
    out << "changelog.Debian.gz\n!/doc/bash/**\n**/linux/netfilter*/\n"
           "include/*/bits/*-[0-9]*.h\n!**/bits/types.h\nx86_64-linux-gnu/**/asm/\n";
  }

  std::filesystem::path root_;
};

}  // namespace zor_bench
