// A power-cut model of one folder, for crash-safety tests of the store and its vault.
//
// The disk after a power cut holds, for each file, its bytes as of its last completed fsync or
// fdatasync (a file made and never synced is empty), and each folder holds the entries it had at
// its own last sync: a new name, a rename or a removal survives only once its folder is synced.
// What the folder holds when the model starts counts as on the disk.
//
// A test executable that compiles power_cut.cpp (the store's, the session host's) defines fsync,
// fdatasync and syncfs itself, so every sync the code under test asks for, SQLite's included,
// passes through the model while one is recording; otherwise they go straight to the kernel. At
// each completed sync under the folder the model writes what the disk would hold if the power went
// right after it, as a folder of its own: cutting anywhere between two syncs leaves the same disk,
// so these images are every cut.
//
// One model records at a time. Thread-safe: syncs may come from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace zor_test {

class PowerCut {
 public:
  // Starts recording under `root`; the images go into numbered folders under `images`.
  PowerCut(const std::filesystem::path& root, const std::filesystem::path& images);
  ~PowerCut();  // stops recording
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  // Completed syncs under the root so far; the image of sync n is images()[n - 1].
  size_t syncs() const;
  // Writes one more image, of the disk as it stands now, and returns its path.
  std::filesystem::path image_now();
  // Every image written, in order.
  std::vector<std::filesystem::path> images() const;

  struct Model;

 private:
  std::unique_ptr<Model> model_;
};

}  // namespace zor_test
