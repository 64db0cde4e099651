#include "tools/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
ToolError system_error(int error) { return failed(std::generic_category().message(error)); }

ToolResult<fs::path> guard(PathResult resolved) {
  if (!resolved) return refused(resolved.error());
  return std::move(resolved).value();
}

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

std::string crlf_to_lf(std::string_view text) { return replace_all(text, "\r\n", "\n"); }

// The text of a read_file call before windowing.
ToolResult<std::string> file_text(const fs::path& path, const args::ReadFileArgs& args,
                                  DocumentReader* documents) {
  const bool wants_sections = args.sections && !args.sections->empty();
  if (auto kind = document_kind(path)) {
    auto document = read_document(documents, *kind, path);
    if (!document) return failed(document.error());
    if (!wants_sections) return render_document_text(**document);
    auto selected = select_sections(**document, *args.sections);
    if (!selected) return failed(selected.error());
    return render_document_text(*selected);
  }
  if (wants_sections) return failed(kNoSections);
  auto bytes = read_file_bytes(path);
  if (!bytes) return failed(bytes.error().message());
  return decode_file_text(*bytes).text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

ToolResult<void> write_replacing(const fs::path& path, std::string_view bytes) {
  auto written = zor_core::files::write_file_atomically(path, bytes);
  if (!written) return system_error(written.error().value());
  return {};
}

std::string encode_utf16(std::string_view utf8, bool little_endian) {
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
  if (decoded.utf8) return text;
  if (original.starts_with("\xFF\xFE")) return encode_utf16(text, true);
  if (original.starts_with("\xFE\xFF")) return encode_utf16(text, false);
  auto encoded = encode_shift_jis(text);
  if (encoded) return std::move(encoded).value();
  std::string characters;
  for (char32_t c : encoded.error().characters) {
    if (!characters.empty()) characters += ", ";
    characters += fmt::format("「{}」(U+{:04X})", text::from_u32(std::u32string(1, c)),
                              static_cast<uint32_t>(c));
  }
  return failed(fmt::format(fmt::runtime(kUnencodable), characters));
}

}  // namespace

Result<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::error_code(error, std::generic_category());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

ToolResult<std::string> read_file_run(const PathPolicy& policy, size_t budget,
                                      std::string_view argument_text, DocumentReader* documents) {
  TRY(const auto args, args::parse_read_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_tool_path(policy, args.path)));
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (!ec && size > kReadFileMaxBytes)
    return failed(fmt::format(fmt::runtime(kTooLarge), format_file_size(size),
                              format_file_size(kReadFileMaxBytes)));
  TRY(const std::string text, file_text(path, args, documents));

  const std::string normalised = crlf_to_lf(text);
  const auto lines = split_lines(normalised);
  const size_t total = lines.size();
  size_t start = 0;
  if (args.offset) start = *args.offset == 0 ? 0 : std::min<uint64_t>(*args.offset - 1, total);
  const size_t count =
      args.limit && *args.limit < kReadFileMaxLines ? *args.limit : kReadFileMaxLines;
  const size_t end = std::min(total, start + count);
  const auto window = std::span(lines).subspan(start, end - start);
  const LineSelection taken = take_lines_within_budget(window, budget);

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
      lines.push_back(entry.size
                          ? fmt::format("f {} ({})", entry.rel_path, format_file_size(*entry.size))
                          : fmt::format("{} {}", entry.is_dir ? "d" : "f", entry.rel_path));
    }
    const LineSelection taken = take_lines_within_budget(lines, budget);
    answer = taken.text;
    if (taken.truncated)
      answer += fmt::format(fmt::runtime(kListBudgetNote), lines.size(), taken.shown);
    if (walked->truncated) answer += fmt::format(fmt::runtime(kListLimitNote), kListDirMaxEntries);
  }
  if (!walked->errors.empty())
    answer += fmt::format(fmt::runtime(kListErrorsNote), fmt::join(walked->errors, ", "));
  return answer;
}

ToolResult<std::string> write_file_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_write_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_new_tool_path(policy, args.path)));
  TRY_VOID(write_replacing(path, args.content));
  return fmt::format(fmt::runtime(kWritten), args.path, args.content.size());
}

ToolResult<std::string> edit_file_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_edit_file_args(argument_text));
  TRY(const fs::path path, guard(resolve_tool_path(policy, args.path)));
  auto bytes = read_file_bytes(path);
  if (!bytes) return failed(bytes.error().message());
  const DecodedText decoded = decode_file_text(*bytes);
  if (decoded.utf8 && !text::is_valid_utf8(*bytes)) return failed(kLossy);

  const bool crlf = decoded.text.find("\r\n") != std::string::npos;
  const std::string text = crlf_to_lf(decoded.text);
  const std::string old_text = crlf_to_lf(args.old_text);
  size_t count = 0;
  size_t first = std::string::npos;
  for (size_t pos = 0; pos <= text.size();) {
    const size_t hit = text.find(old_text, pos);
    if (hit == std::string::npos) break;
    if (count++ == 0) first = hit;
    pos = hit + std::max<size_t>(old_text.size(), 1);
  }
  if (count == 0) return failed(kNotFound);
  if (count > 1) return failed(fmt::format(fmt::runtime(kNotUnique), count));

  std::string edited = text;
  edited.replace(first, old_text.size(), crlf_to_lf(args.new_text));
  if (crlf) edited = replace_all(edited, "\n", "\r\n");
  TRY(const std::string encoded, encode_like(*bytes, decoded, edited));
  TRY_VOID(write_replacing(path, encoded));
  return fmt::format(fmt::runtime(kEdited), args.path);
}

ToolResult<std::string> create_dir_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_create_dir_args(argument_text));
  TRY(const fs::path path, guard(resolve_new_tool_path(policy, args.path)));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return failed(ec.message());
  return fmt::format(fmt::runtime(kCreated), args.path);
}

ToolResult<std::string> move_path_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_move_path_args(argument_text));
  TRY(const fs::path from, guard(resolve_removable_tool_path(policy, args.from)));
  TRY(const fs::path to, guard(resolve_new_tool_path(policy, args.to)));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return failed(fmt::format(fmt::runtime(kMoveTargetExists), args.to));
    return system_error(errno);
  }
  return fmt::format(fmt::runtime(kMoved), args.from, args.to);
}

ToolResult<std::string> delete_path_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto args, args::parse_delete_path_args(argument_text));
  TRY(const fs::path path, guard(resolve_removable_tool_path(policy, args.path)));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec)))
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
  if (ec) return failed(ec.message());
  return fmt::format(fmt::runtime(kDeleted), args.path);
}

}  // namespace zor_core::tools
