/*
 * Carries out the model's file calls: reading, listing, writing, editing, creating, moving and
 * deleting. Each *_run function parses its arguments, has the path resolved under the policy, does
 * the work and answers with a text, and the first failing step ends the call with a ToolError.
 * Whole-file writes pass through write_replacing. Those writes, like create, move and delete, act
 * on a name relative to a folder descriptor from open_entry instead of on the full path. Editing
 * matches on a copy with LF line ends and maps the hit back to the decoded original.
 */
#include "tools/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "tools/args/file_args.h"
#include "tools/documents/cache.h"
#include "tools/documents/document.h"
#include "tools/documents/select.h"
#include "tools/shift_jis.h"
#include "tools/text_decode.h"
#include "tools/walk.h"
#include "util/file_replace.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace zor_core::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooLarge =
    "ファイルが大きすぎます（{} / 上限 {}）。読み込むと長時間かかるため中止しました。"
    "必要なら分割してから読んでください。";
constexpr const char* kNoSections =
    "このファイルには区切りがありません（sections は PDF・Office 文書・EPUB にだけ使えます）";
constexpr const char* kReadFooter = "（行 {}–{} を表示 / 全 {} 行）";
constexpr const char* kReadBudgetNote =
    "\n（文字数の上限 {} 文字で切りました。続きは offset={} から）";
constexpr const char* kEmptyDir = "（空のフォルダ）";
constexpr const char* kListBudgetNote =
    "\n…（{} 件中 {} 件だけ表示しています。max_depth "
    "を下げるか、より深いフォルダを直接指定してください）";
constexpr const char* kListLimitNote =
    "\n…（上位 {} 件のみ表示。max_depth を下げるか、より深いフォルダを直接指定してください）";
constexpr const char* kListErrorsNote = "\n…（開けなかったため中身を見ていません: {}）";
constexpr const char* kWritten = "{} に {} バイト書き込みました";
constexpr const char* kNotFound = "置換対象の文字列が見つかりません";
constexpr const char* kNotUnique =
    "置換対象が {} 箇所あり一意に定まりません（より長い文脈を指定してください）";
constexpr const char* kLossy =
    "このファイルは UTF-8・UTF-16・Shift_JIS のどれとしても読めないため、編集すると元のバイトが"
    "変わってしまいます。編集を中止しました";
constexpr const char* kUnencodable =
    "Shift_JIS で表せない文字が含まれるため編集を中止しました（ファイルは Shift_JIS です）: {}";
constexpr const char* kEdited = "{} を編集しました";
constexpr const char* kCreated = "フォルダ {} を作成しました";
constexpr const char* kMoveTargetExists = "移動先 {} は既に在ります。別の名前を指定してください";
constexpr const char* kMoved = "{} を {} へ移動しました";
constexpr const char* kDeleted = "{} を削除しました";

ToolError failed(std::string text) { return ToolError::tool_failed(std::move(text)); }
ToolError refused(PathRefusal refusal) { return failed(std::string(refusal_text(refusal))); }
// Expects an errno value, which the caller must have saved before another call can overwrite it.
ToolError system_error(int error) { return failed(std::generic_category().message(error)); }

ToolError too_large(uint64_t size) {
  return failed(fmt::format(fmt::runtime(kTooLarge), format_file_size(size),
                            format_file_size(kReadFileMaxBytes)));
}

ToolResult<void> within_read_cap(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  // A file of exactly the cap passes. If the size cannot be determined the check passes as well
  // and the failure is left to the read that follows.
  if (!ec && size > kReadFileMaxBytes) return too_large(size);
  return {};
}

// The bytes of a text file for read_file and edit_file; a file that grew past the cap while
// being read gets the same text as one that was too large before.
ToolResult<std::string> text_file_bytes(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (bytes) return std::move(bytes).value();
  // The real size is not known at this point, so the smallest size above the cap stands in for it
  // in the text.
  if (bytes.error() == std::errc::file_too_large) return too_large(kReadFileMaxBytes + 1);
  return failed(bytes.error().message());
}

// Turns a path refusal into a ToolError, so that the callers can use TRY on a resolved path.
ToolResult<fs::path> guard(PathResult resolved) {
  if (!resolved) return refused(resolved.error());
  return std::move(resolved).value();
}

// `from` must not be empty, or the search would find the same position forever. Inserted text is
// not searched again, which lets "\n" be replaced by "\r\n" without looping.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// A CR that is not followed by LF stays as it is.
std::string crlf_to_lf(std::string_view text) { return replace_all(text, "\r\n", "\n"); }

// The text of a read_file call before windowing.
ToolResult<std::string> file_text(const fs::path& path, const args::ReadFileArgs& args,
                                  DocumentReader* documents, std::stop_token stop) {
  // An empty section list counts as no list, so the whole document is rendered.
  const bool wants_sections = args.sections && !args.sections->empty();
  if (auto kind = document_kind(path)) {
    auto document = read_document(documents, *kind, path, std::move(stop));
    if (!document) return failed(document.error());
    if (!wants_sections) return render_document_text(**document);
    auto selected = select_sections(**document, *args.sections);
    if (!selected) return failed(selected.error());
    return render_document_text(*selected);
  }
  // Asking for sections of a plain text file is an error rather than ignored, so the model does
  // not take the full text for a selection.
  if (wants_sections) return failed(kNoSections);
  TRY(const std::string bytes, text_file_bytes(path));
  return decode_file_text(bytes).text;
}

// A text with CRLF turned into LF, and where the removed CRs stood.
struct LfText {
  // The LF-only copy that matching runs on; its offsets must go through original_offset before
  // they are used on the original.
  std::string text;
  // Ascending, because to_lf appends while walking forward; the binary searches below depend on
  // that.
  std::vector<size_t> cr_before;  // positions in `text` of each LF that followed a removed CR
  bool all_crlf = false;          // every line break was CRLF

  // The offset in the original text of `offset` in `text`: a CR before a LF at `offset` is
  // taken into the span that starts there.
  size_t original_offset(size_t offset) const {
    // Adds the number of CRs removed before `offset`. "a\r\nb" becomes "a\nb" with cr_before {1}:
    // offset 1, the LF, maps to 1, where the CR stands, and offset 2, the b, maps to 3.
    return offset +
           static_cast<size_t>(std::lower_bound(cr_before.begin(), cr_before.end(), offset) -
                               cr_before.begin());
  }
  // Whether new line breaks for the span [offset, offset + length) are CRLF: those of its own
  // line breaks, else those of the whole file.
  bool uses_crlf_at(size_t offset, size_t length) const {
    // The first line break inside the span decides for the whole replacement, even if later ones
    // differ.
    const size_t lf = text.find('\n', offset);
    if (lf != std::string::npos && lf < offset + length)
      return std::binary_search(cr_before.begin(), cr_before.end(), lf);
    // For a span without a line break, a file with mixed line ends therefore gets LF.
    return all_crlf;
  }
};

LfText to_lf(std::string_view original) {
  LfText out;
  out.text.reserve(original.size());
  size_t breaks = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    if (original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n') {
      // The CR is dropped and the LF after it is pushed in the next round, so the current size is
      // the position that LF will have.
      out.cr_before.push_back(out.text.size());
      continue;
    }
    if (original[i] == '\n') ++breaks;
    out.text.push_back(original[i]);
  }
  // `breaks` counts every LF, including those of CRLF pairs. A text without line breaks is not
  // all_crlf, so breaks added to it are LF.
  out.all_crlf = breaks > 0 && breaks == out.cr_before.size();
  return out;
}

// The folder of `path` opened without following links and the final name, for the *at calls:
// a folder swapped for a link after the guard's check is refused instead of written through.
struct FolderEntry {
  // Owned by this object and closed in the destructor; -1 means nothing is open. Copying is
  // deleted because two copies would close the same descriptor twice.
  int folder = -1;
  std::string name;
  FolderEntry() = default;
  FolderEntry(const FolderEntry&) = delete;
  FolderEntry& operator=(const FolderEntry&) = delete;
  ~FolderEntry() {
    if (folder >= 0) ::close(folder);
  }
};

Result<void, int> open_entry(const fs::path& path, FolderEntry& entry) {
  auto folder = open_folder_no_links(path.parent_path());
  if (!folder) return unexpected(folder.error().value());
  // Overwrites the descriptor without closing an earlier one, so `entry` must be freshly
  // constructed.
  entry.folder = *folder;
  entry.name = path.filename().native();
  return {};
}

// Removes the folder `name` inside `folder` with everything in it, relative to descriptors
// opened without following links all the way down, so nothing outside it can be reached.
Result<void, int> remove_folder_at(int folder, const std::string& name) {
  // O_NOFOLLOW together with O_DIRECTORY makes the open fail if the name has become a link or a
  // file.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // On failure fdopendir has not taken over fd, so it is closed here, with errno saved first
    // because close may change it. After success, closedir closes fd too.
    const int error = errno;
    ::close(fd);
    return unexpected(error);
  }
  int error = 0;
  // Names are collected first and removed after the reading has ended, since POSIX leaves open how
  // readdir treats entries that change during the scan.
  std::vector<std::string> folders;
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view child(e->d_name);
    if (child == "." || child == "..") continue;
    struct stat st {};
    // The entry itself is examined, not a link's target, so a link to a folder lands in `files`
    // and only the link is unlinked. An entry that cannot be examined is skipped; if it still
    // exists, removing the folder at the end fails.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    (S_ISDIR(st.st_mode) ? folders : files).emplace_back(child);
  }
  // A failure does not stop the loop: the remaining entries are still removed and the first error
  // is kept. A failed call can thus leave the folder partly emptied.
  for (const std::string& child : files) {
    if (::unlinkat(fd, child.c_str(), 0) != 0 && error == 0) error = errno;
  }
  // The recursion works relative to fd, so the directory stream that owns it may be closed only
  // after this loop.
  for (const std::string& child : folders) {
    if (auto removed = remove_folder_at(fd, child); !removed && error == 0) error = removed.error();
  }
  ::closedir(dir);
  // Returned before the attempt on the folder itself, so the caller sees the actual cause instead
  // of "directory not empty".
  if (error != 0) return unexpected(error);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return unexpected(errno);
  return {};
}

// The folder is opened without following links and the file replaced by its name in it.
Result<void, int> replace_file(const fs::path& path, std::string_view bytes) {
  FolderEntry entry;
  TRY_VOID(open_entry(path, entry));
  auto written = zor_core::files::write_file_atomically_at(entry.folder, entry.name, bytes);
  if (!written) return unexpected(written.error().value());
  return {};
}

ToolResult<void> write_replacing(const fs::path& path, std::string_view bytes) {
  // edit_file_run has made this check before reading; it is repeated here right before the write
  // and is the only one for write_file_run.
  if (auto refusal = in_place_write_refusal(path)) return refused(*refusal);
  auto written = replace_file(path, bytes);
  if (!written) return system_error(written.error());
  return {};
}

std::string encode_utf16(std::string_view utf8, bool little_endian) {
  // The text starts with the byte order mark, by which encode_like recognises the byte order on
  // the next edit.
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  auto unit = [&](uint16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little_endian ? lo : hi;
    out += little_endian ? hi : lo;
  };
  for (char32_t c : text::to_u32(utf8)) {
    if (c < 0x10000) {
      unit(static_cast<uint16_t>(c));
    } else {
      // Characters above U+FFFF need a surrogate pair. U+1F600 minus 0x10000 is 0xF600: the upper
      // ten bits 0x3D give 0xD83D, the lower ten 0x200 give 0xDE00.
      c -= 0x10000;
      unit(static_cast<uint16_t>(0xD800 + (c >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

// The edited text in the encoding the file was read in.
ToolResult<std::string> encode_like(std::string_view original, const DecodedText& decoded,
                                    const std::string& text) {
  // The cases exclude one another in this order: UTF-8 text goes out unchanged, a byte order mark
  // in the original bytes selects UTF-16, and what remains is written as Shift_JIS.
  if (decoded.utf8) return text;
  if (original.starts_with("\xFF\xFE")) return encode_utf16(text, true);
  if (original.starts_with("\xFE\xFF")) return encode_utf16(text, false);
  auto encoded = encode_shift_jis(text);
  if (encoded) return std::move(encoded).value();
  std::string characters;
  // Lists every character the encoder rejected, in the form 「😀」(U+1F600), so the model knows what
  // to replace.
  for (char32_t c : encoded.error().characters) {
    if (!characters.empty()) characters += ", ";
    characters += fmt::format("「{}」(U+{:04X})", text::from_u32(std::u32string(1, c)),
                              static_cast<uint32_t>(c));
  }
  return failed(fmt::format(fmt::runtime(kUnencodable), characters));
}

}  // namespace

Result<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  return read_regular_file(path, kReadFileMaxBytes);
}

ToolResult<std::string> read_file_run(const PathPolicy& policy, size_t budget,
                                      std::string_view argument_text, DocumentReader* documents,
                                      std::stop_token stop) {
  TRY(const auto args, args::parse_read_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_tool_path(policy, args.path)));
  // Checked before file_text, so the cap also holds for documents, which do not go through
  // text_file_bytes.
  TRY_VOID(within_read_cap(path));
  TRY(const std::string text, file_text(path, args, documents, std::move(stop)));

  const std::string normalised = crlf_to_lf(text);
  const auto lines = text::split_lines(normalised);
  const size_t total = lines.size();
  size_t start = 0;
  // `offset` is 1-based, and 0 is treated like 1. An offset past the end is clamped to the line
  // count, which leaves an empty window.
  if (args.offset) start = *args.offset == 0 ? 0 : std::min<uint64_t>(*args.offset - 1, total);
  // `limit` can lower the number of lines but not raise it above kReadFileMaxLines.
  const size_t count =
      args.limit && *args.limit < kReadFileMaxLines ? *args.limit : kReadFileMaxLines;
  const size_t end = std::min(total, start + count);
  const auto window = std::span(lines).subspan(start, end - start);
  const LineSelection taken = take_lines_within_budget(window, budget);

  // The footer is left out only if the answer holds the complete file; otherwise the model must
  // learn which part it is seeing.
  if (start == 0 && taken.shown == total && !taken.cut) return taken.text;
  std::string answer =
      taken.text + "\n" +
      fmt::format(fmt::runtime(kReadFooter), start + 1, start + taken.shown, total);
  if (taken.truncated)
    answer += fmt::format(fmt::runtime(kReadBudgetNote), budget, start + taken.shown + 1);
  return answer;
}

ToolResult<std::string> list_dir_run(const PathPolicy& policy, size_t budget,
                                     std::string_view argument_text) {
  TRY(const auto args, args::parse_list_dir_args(argument_text));
  // A missing depth and a depth of 0 both mean 1.
  const size_t depth = args.max_depth && *args.max_depth != 0 ? *args.max_depth : 1;
  TRY(const fs::path path, guard(resolve_tool_path(policy, args.path)));
  auto walked = walk_files(policy, path, depth, std::nullopt, kListDirMaxEntries);
  if (!walked) return failed(walked.error());

  std::string answer;
  if (walked->entries.empty()) {
    answer = kEmptyDir;
  } else {
    std::vector<std::string> lines;
    for (const auto& entry : walked->entries) {
      // Entries with a known size are listed as "f" with that size; the others get "d" or "f"
      // without one.
      lines.push_back(
          entry.size() ? fmt::format("f {} ({})", entry.rel_path(), format_file_size(*entry.size()))
                       : fmt::format("{} {}", entry.is_dir() ? "d" : "f", entry.rel_path()));
    }
    const LineSelection taken = take_lines_within_budget(lines, budget);
    answer = taken.text;
    // Two separate limits can apply: the character budget cuts the lines shown here, while
    // kListDirMaxEntries has already cut the walk. The total in this note is the number of entries
    // collected, so both notes may appear together.
    if (taken.truncated)
      answer += fmt::format(fmt::runtime(kListBudgetNote), lines.size(), taken.shown);
    if (walked->truncated) answer += fmt::format(fmt::runtime(kListLimitNote), kListDirMaxEntries);
  }
  // Added after the empty-folder text as well, because a folder can look empty only because it
  // could not be opened.
  if (!walked->errors.empty())
    answer += fmt::format(fmt::runtime(kListErrorsNote), fmt::join(walked->errors, ", "));
  return answer;
}

ToolResult<std::string> write_file_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_write_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_new_tool_path(policy, args.path)));
  TRY_VOID(write_replacing(path, args.content));
  // Reports the path as the model gave it, not the resolved one, and the size in bytes, not
  // characters.
  return fmt::format(fmt::runtime(kWritten), args.path, args.content.size());
}

ToolResult<std::string> edit_file_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_edit_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_tool_path(policy, args.path)));
  // Checked this early so that a file that may not be written is not read and decoded first.
  if (auto refusal = in_place_write_refusal(path)) return refused(*refusal);
  TRY_VOID(within_read_cap(path));
  TRY(const std::string original, text_file_bytes(path));
  const DecodedText decoded = decode_file_text(original);
  // If the bytes are reported as UTF-8 but are not valid UTF-8, encode_like would not give the
  // untouched parts back byte for byte, so the edit stops before matching.
  if (decoded.utf8 && !text::is_valid_utf8(original)) return failed(kLossy);

  // Matching ignores line endings; the lines outside the match keep their own.
  const LfText text = to_lf(decoded.text);
  const std::string old_text = crlf_to_lf(args.old_text);
  size_t count = 0;
  size_t first = std::string::npos;
  // The search goes on after the first hit because the count goes into the failure text. An empty
  // old_text matches at every position including the end, so it is unique only in an empty file;
  // max keeps the loop moving in that case.
  for (size_t pos = 0; pos <= text.text.size();) {
    const size_t hit = text.text.find(old_text, pos);
    if (hit == std::string::npos) break;
    if (count++ == 0) first = hit;
    pos = hit + std::max<size_t>(old_text.size(), 1);
  }
  if (count == 0) return failed(kNotFound);
  if (count > 1) return failed(fmt::format(fmt::runtime(kNotUnique), count));

  const size_t from = text.original_offset(first);
  // Both ends are mapped, so CRs fall on the right side. In "a\r\nb", old_text "a" covers bytes 0
  // to 1 and leaves the CRLF alone, while "a\n" covers 0 to 3 and takes it along.
  const size_t to = text.original_offset(first + old_text.size());
  // Reduced to LF first; otherwise a CRLF in new_text would become "\r\r\n" in the conversion
  // below.
  std::string replacement = crlf_to_lf(args.new_text);
  if (text.uses_crlf_at(first, old_text.size()))
    replacement = replace_all(replacement, "\n", "\r\n");
  // Starts from the decoded text with its CRs still in place, so everything outside the match
  // keeps its line ends.
  std::string edited = decoded.text;
  edited.replace(from, to - from, replacement);
  TRY(const std::string encoded, encode_like(original, decoded, edited));
  TRY_VOID(write_replacing(path, encoded));
  return fmt::format(fmt::runtime(kEdited), args.path);
}

ToolResult<std::string> create_dir_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_create_dir_args(argument_text));
  TRY(const fs::path path, guard(resolve_new_tool_path(policy, args.path)));
  FolderEntry entry;
  if (auto opened = open_entry(path, entry); !opened) return system_error(opened.error());
  // Creates only the last folder of the path; open_entry has already failed if the parent does not
  // exist. The mode is narrowed by the process umask.
  if (::mkdirat(entry.folder, entry.name.c_str(), 0777) != 0) {
    struct stat st {};
    const int error = errno;
    // A folder that already exists counts as success, so repeating the call does no harm. A file
    // or link of that name does not, and the saved EEXIST is reported.
    const bool existing_folder =
        error == EEXIST &&
        ::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode);
    if (!existing_folder) return system_error(error);
  }
  return fmt::format(fmt::runtime(kCreated), args.path);
}

ToolResult<std::string> move_path_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_move_path_args(argument_text));
  // The source has to pass the rule for removable paths, as in delete_path_run, because a move
  // takes it away from its place.
  TRY(const fs::path from, guard(resolve_removable_tool_path(policy, args.from)));
  TRY(const fs::path to, guard(resolve_new_tool_path(policy, args.to)));
  FolderEntry source;
  FolderEntry target;
  if (auto opened = open_entry(from, source); !opened) return system_error(opened.error());
  if (auto opened = open_entry(to, target); !opened) return system_error(opened.error());
  // RENAME_NOREPLACE lets the kernel check and rename in one step, so a target that appears in the
  // meantime is not overwritten. A move between file systems fails with the system's text; nothing
  // is copied instead.
  if (::renameat2(source.folder, source.name.c_str(), target.folder, target.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return failed(fmt::format(fmt::runtime(kMoveTargetExists), args.to));
    return system_error(errno);
  }
  return fmt::format(fmt::runtime(kMoved), args.from, args.to);
}

ToolResult<std::string> delete_path_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_delete_path_args(argument_text));
  TRY(const fs::path path, guard(resolve_removable_tool_path(policy, args.path)));
  FolderEntry entry;
  if (auto opened = open_entry(path, entry); !opened) return system_error(opened.error());
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW a link is not taken for a folder, so it is unlinked below and its
  // target stays.
  if (::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return system_error(errno);
  if (S_ISDIR(st.st_mode)) {
    // Opens the folder again by name, without following links, so a link put there since the check
    // above makes the call fail.
    if (auto removed = remove_folder_at(entry.folder, entry.name); !removed)
      return system_error(removed.error());
  } else if (::unlinkat(entry.folder, entry.name.c_str(), 0) != 0) {
    return system_error(errno);
  }
  return fmt::format(fmt::runtime(kDeleted), args.path);
}

}  // namespace zor_core::tools
