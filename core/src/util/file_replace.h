// Replacing a file's content whole: readers see the old bytes or the new ones, never a mix, and
// a failure leaves the old file as it was and no temporary file behind.
//
// write_file_atomically writes the bytes to a new file in the target's folder (created with
// O_EXCL | O_NOFOLLOW, so the temporary name is never a link), gives it the mode of the regular
// file it replaces without setuid and setgid (a new file gets 0666 less the umask), syncs it,
// renames it over the target and syncs the folder so the rename itself is on disk.
// write_file_atomically_at does the same inside a folder the caller opened (for instance without
// following links), naming the target by its name in that folder.
//
// A link at the target is replaced as a directory entry, so what it points to is left alone;
// with follow_link the link is resolved first and the file it names is replaced instead (its
// mode kept). With owner_only the new file is 0600 whatever it replaces.
//
// Errors are the errno of the step that failed. Thread-safe: concurrent writers of one target
// each write their own temporary file; the last rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace zor_core::files {

struct ReplaceOptions {
  bool follow_link = false;  // replace the file a link at the target names, not the link
  bool owner_only = false;   // the new file is 0600
};

Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    ReplaceOptions options = {});

Result<void, std::error_code> write_file_atomically_at(int folder, const std::string& name,
                                                       std::string_view bytes,
                                                       ReplaceOptions options = {});

// Makes the folder and each missing parent 0700; one that exists is left as it is. With
// sync_made each folder made is synced into its parent, so a power cut cannot lose it. The error
// is the errno of the step that failed.
Result<void, std::error_code> create_owner_only_folders(const std::filesystem::path& folder,
                                                        bool sync_made = false);

}  // namespace zor_core::files
