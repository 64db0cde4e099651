// A full-disk model of one folder, for tests of what survives a disk that fills.
//
// While a FullDisk lives, a write into a regular file under its root (write, pwrite, pwrite64)
// succeeds only within the blocks the file already has (its st_blocks), as on a disk with no
// free block left, and fallocate of such a file fails with ENOSPC; everything else goes straight
// to the kernel. A test executable that compiles full_disk.cpp defines those calls itself, so
// every caller in the process, SQLite's included, passes through the model.
//
// One model at a time. Thread-safe.
#pragma once

#include <filesystem>

namespace zor_test {

class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& root);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace zor_test
