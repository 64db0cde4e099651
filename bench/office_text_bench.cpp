// Text of real-sized Office files through extract_office_text, beside LibreOffice reading the same
// files in the same run. The files are made once by LibreOffice headless from text of this
// machine and kept in the temp folder, so later runs reuse them:
//   manual.docx   LibreOffice's own Access2Base manual (HTML under /usr/share/doc)
//   deckN.pptx    one slide per entry of dpkg's changelog (title, items, the rest as notes)
//   files.xlsx    the packages' files from /var/lib/dpkg/info/*.md5sums with size and time
//   book.epub     the Node.js API reference (all.html), one chapter per module
// `office_text_bench --child KIND FILE` is one extraction in a fresh process (the whole-process
// and first-call figures); it prints the extraction's own milliseconds, sections and bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/office.h"
#include "util/process.h"
#include "util/result.h"

namespace {

namespace fs = std::filesystem;
namespace tools = zor_core::tools;
namespace process = zor_core::process;
using tools::DocumentKind;
using zor_core::Result;

// Both a cap and a minimum: files_csv stops at this many rows and refuses to write a file with
// fewer.
constexpr size_t kWorkbookRows = 40'000;
// Items beyond this go into the slide's notes, so no changelog text is lost from the deck.
constexpr size_t kItemsPerSlide = 8;

// Gives the path without creating the folder; code that writes there creates it first.
const fs::path& data_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zor-office-text-bench";
  return dir;
}

// LibreOffice with a profile of its own, so a user's running instance is never joined.
Result<process::Outcome, std::string> soffice(std::vector<std::string> args) {
  process::Spec spec;
  spec.program = "soffice";
  spec.args = {"-env:UserInstallation=file://" + (data_dir() / "profile").string(), "--headless"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // 512 MiB, because with --cat the document's whole text comes back through standard output.
  spec.output_cap = 512u << 20;
  spec.time_limit = std::chrono::minutes(10);
  auto ran = process::run(spec);
  // Two kinds of failure end up as one error string: the process gave no outcome at all, or it ran
  // and ended badly, in which case its stderr is added.
  if (!ran) return "soffice: " + ran.error().message;
  if (!ran->succeeded()) return "soffice: " + ran->describe(spec) + "\n" + ran->err;
  return std::move(ran.value());
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works character by character in one pass, so the & of an entity just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c. Quotes stay as they are, which is enough for element text but
// not for attribute values.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b,c becomes "a""b,c".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// An HTML manual as LibreOffice's Writer imports it (not as a web page, which has no DOCX
// export); `promote_h2` makes each h2 a chapter heading, where the EPUB export splits.
std::optional<std::string> writer_html(const fs::path& source, bool promote_h2,
                                       const fs::path& to) {
  auto html = read_file(source);
  // A returned string is the reason for failure and nullopt means success. converted() relies on
  // this from every maker passed to it.
  if (!html) return fmt::format("{} is missing", source.string());
  if (promote_h2) {
    for (auto [from, with] : {std::pair{"<h2", "<h1"}, std::pair{"</h2>", "</h1>"}}) {
      // Each replacement is as long as what it replaces, so later positions do not shift. Leaving
      // the > out of the opening pattern keeps attributes: <h2 id="x"> becomes <h1 id="x">.
      for (size_t at = 0; (at = html->find(from, at)) != std::string::npos; at += 3) {
        html->replace(at, std::string_view(from).size(), with);
      }
    }
  }
  std::ofstream(to, std::ios::binary) << *html;
  return std::nullopt;
}

// One changelog entry: the unindented heading line, its bullet items with their markers kept, and
// the text after " -- " of the closing line.
struct ChangelogEntry {
  std::string title;
  std::vector<std::string> items;
  std::string trailer;
};

std::vector<ChangelogEntry> dpkg_changelog() {
  process::Spec spec{.program = "gzip", .args = {"-dc", "/usr/share/doc/dpkg/changelog.gz"}};
  spec.output_cap = 64u << 20;
  auto ran = process::run(spec);
  // A failed gzip gives an empty list, which deck_fodp then reports as too few entries.
  if (!ran || !ran->succeeded()) return {};
  std::vector<ChangelogEntry> entries;
  size_t pos = 0;
  const std::string& text = ran->out;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line break runs to the end of the text; pos then lands past the end
    // and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    // Indentation drives the parsing: a line starting in the first column opens a new entry, and
    // indented lines belong to the latest one.
    if (line[0] != ' ') {
      entries.push_back({std::string(line), {}, {}});
    } else if (entries.empty()) {
      // Indented text before the first heading has no entry to join, so it is dropped; back() on
      // the empty list would be undefined.
      continue;
    } else if (line.starts_with(" -- ")) {
      // Tested before the item branch, because this line also starts with a space and would
      // otherwise be joined to the last item.
      entries.back().trailer = std::string(line.substr(4));
    } else {
      const size_t first = line.find_first_not_of(' ');
      std::string_view item = line.substr(first);
      auto& items = entries.back().items;
      // Continuation lines join the item above.
      if (item.starts_with("* ") || item.starts_with("- ") || item.starts_with("[ ") ||
          items.empty()) {
        items.emplace_back(item);
      } else {
        // "  * Fix a" followed by "    and b" becomes the single item "* Fix a and b".
        items.back() += ' ';
        items.back() += item;
      }
    }
  }
  return entries;
}

// Writes the deck as flat OpenDocument XML, a single file without a zip container, which soffice
// then converts to PPTX. Entry i becomes slide i + 1.
std::optional<std::string> deck_fodp(size_t slides, const fs::path& to) {
  const auto entries = dpkg_changelog();
  // Checked before the loop, which indexes entries[i] for every slide without a further test.
  if (entries.size() < slides) return std::string("dpkg's changelog has too few entries");
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
      "<office:body><office:presentation>\n";
  for (size_t i = 0; i < slides; ++i) {
    const auto& entry = entries[i];
    xml += fmt::format(
        "<draw:page draw:name=\"s{}\"><draw:frame presentation:class=\"title\" svg:x=\"1cm\" "
        "svg:y=\"1cm\" svg:width=\"26cm\" svg:height=\"3cm\"><draw:text-box><text:p>{}</text:p>"
        "</draw:text-box></draw:frame>\n<draw:frame presentation:class=\"outline\" svg:x=\"1cm\" "
        "svg:y=\"4.5cm\" svg:width=\"26cm\" svg:height=\"13cm\"><draw:text-box><text:list>",
        i + 1, xml_escaped(entry.title));
    // An entry with 11 items shows 8 on the slide and puts 3 in the notes; one with 5 shows them
    // all.
    const size_t shown = std::min(entry.items.size(), kItemsPerSlide);
    for (size_t k = 0; k < shown; ++k) {
      xml += fmt::format("<text:list-item><text:p>{}</text:p></text:list-item>",
                         xml_escaped(entry.items[k]));
    }
    xml +=
        "</text:list></draw:text-box></draw:frame>\n<presentation:notes><draw:frame "
        "presentation:class=\"notes\" svg:x=\"2cm\" svg:y=\"14cm\" svg:width=\"17cm\" "
        "svg:height=\"12cm\"><draw:text-box>";
    for (size_t k = shown; k < entry.items.size(); ++k) {
      xml += fmt::format("<text:p>{}</text:p>", xml_escaped(entry.items[k]));
    }
    // The trailer is written whatever the number of items, so each slide has at least one notes
    // paragraph.
    xml += fmt::format(
        "<text:p>{}</text:p></draw:text-box></draw:frame></presentation:notes>"
        "</draw:page>\n",
        xml_escaped(entry.trailer));
  }
  std::ofstream(to, std::ios::binary) << xml << "</office:presentation></office:body>"
                                      << "</office:document>\n";
  return std::nullopt;
}

// package, md5sum, path, bytes, modified (UTC): a row per installed file that still exists.
std::optional<std::string> files_csv(const fs::path& to) {
  std::vector<fs::path> lists;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields no entries instead of throwing, and the row
  // check at the end reports the shortage.
  for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info", ec)) {
    if (entry.path().extension() == ".md5sums") lists.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting makes the choice of rows under the cap repeatable for
  // the same installed packages.
  std::sort(lists.begin(), lists.end());
  std::string csv = "package,md5sum,path,bytes,modified\n";
  size_t rows = 0;
  for (const auto& list : lists) {
    auto text = read_file(list);
    if (!text) continue;
    // The list's name without its extension is the package: bash.md5sums gives bash.
    const std::string package = list.stem().string();
    size_t pos = 0;
    while (pos < text->size() && rows < kWorkbookRows) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      const std::string_view line(text->data() + pos, end - pos);
      pos = end + 1;
      // A line holds the sum, two spaces and a path without its leading slash, so "<sum>
      // usr/bin/x" gives /usr/bin/x. Lines without the double space are skipped.
      const size_t gap = line.find("  ");
      if (gap == std::string_view::npos) continue;
      const std::string path = "/" + std::string(line.substr(gap + 2));
      struct stat st {};
      // lstat does not follow symbolic links, so a link is listed with its own size and time.
      // Files that are gone are left out.
      if (::lstat(path.c_str(), &st) != 0) continue;
      std::tm tm{};
      ::gmtime_r(&st.st_mtime, &tm);
      char when[32];
      // The text takes 19 characters and a terminator, so 32 bytes are enough. This plain form
      // lets the CSV import detect it as a date.
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
      csv += fmt::format("{},{},{},{},{}\n", csv_field(package), line.substr(0, gap),
                         csv_field(path), st.st_size, when);
      ++rows;
    }
  }
  // Returns before writing, so a shortage leaves no CSV and converted() passes this reason on.
  if (rows < kWorkbookRows) return fmt::format("only {} rows of installed files", rows);
  std::ofstream(to, std::ios::binary) << csv;
  return std::nullopt;
}

// `path` is set even when the file could not be made, so check `missing` before using it.
struct Sample {
  fs::path path;
  std::string missing;  // why the file could not be made; empty when it exists
};

// source: the file LibreOffice converts; make: writes it, or says why not.
template <typename Make>
Sample converted(const std::string& name, const std::string& source, Make&& make,
                 std::vector<std::string> convert) {
  const fs::path dir = data_dir();
  Sample sample{dir / name, {}};
  // An existing result is reused whatever it was made from. After changing a maker, a filter or a
  // constant such as kItemsPerSlide, delete the folder or the old file will still be measured.
  if (fs::exists(sample.path)) return sample;
  fs::create_directories(dir);
  // The source is written only when the result is absent, and a reason from the maker ends the
  // work before soffice starts.
  if (auto why = make(dir / source)) {
    sample.missing = *why;
    return sample;
  }
  // soffice names its output after the source, so `name` and `source` must share a stem:
  // manual.html becomes manual.docx.
  convert.insert(convert.end(), {"--outdir", dir.string(), (dir / source).string()});
  auto ran = soffice(convert);
  if (!ran) {
    sample.missing = ran.error();
  } else if (!fs::exists(sample.path)) {
    // soffice can end with success and still write nothing, so the file itself is checked and
    // soffice's output is kept as the explanation.
    sample.missing = "soffice made no " + name + "\n" + ran->out + ran->err;
  }
  return sample;
}

// The static runs the conversion at most once per process, on first use, and later calls return
// the same Sample.
const Sample& manual_docx() {
  static const Sample sample = converted(
      "manual.docx", "manual.html",
      [](const fs::path& to) {
        return writer_html("/usr/share/doc/libreoffice-common/access2base.html", false, to);
      },
      {"--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML"});
  return sample;
}

const Sample& book_epub() {
  static const Sample sample = [] {
    Sample made = converted("book.epub", "book.html",
                            [](const fs::path& to) {
                              return writer_html("/usr/share/doc/nodejs/api/all.html", true, to);
                            },
                            {"--infilter=HTML (StarWriter)", "--convert-to", "epub"});
    // LibreOffice reads no EPUB: its peer reads the chapters, unpacked once.
    const fs::path unpacked = data_dir() / "book";
    // A failed unzip marks the whole sample missing, so the extraction benchmarks on book.epub are
    // skipped along with LibreOffice's.
    if (made.missing.empty() && !fs::exists(unpacked)) {
      process::Spec spec{.program = "unzip",
                         .args = {"-q", "-o", made.path.string(), "-d", unpacked.string()}};
      auto ran = process::run(spec);
      if (!ran || !ran->succeeded()) made.missing = "unzip of book.epub failed";
    }
    return made;
  }();
  return sample;
}

const Sample& deck_pptx(size_t slides) {
  // Each slide count has its own cached deck. std::map does not move its elements on insertion, so
  // references returned earlier stay valid when another deck is added.
  static std::map<size_t, Sample> decks;
  auto found = decks.find(slides);
  if (found != decks.end()) return found->second;
  const std::string stem = fmt::format("deck{}", slides);
  return decks
      .emplace(slides, converted(stem + ".pptx", stem + ".fodp",
                                 [slides](const fs::path& to) { return deck_fodp(slides, to); },
                                 {"--convert-to", "pptx:Impress MS PowerPoint 2007 XML"}))
      .first->second;
}

// files_csv already has the shape of a maker, path in and optional reason out, so it is passed
// without a lambda.
const Sample& files_xlsx() {
  // Comma, double quote, UTF-8, from line 1, US English, numbers and dates detected.
  static const Sample sample = converted("files.xlsx", "files.csv", files_csv,
                                         {"--infilter=CSV:44,34,76,1,,1033,false,true",
                                          "--convert-to", "xlsx:Calc MS Excel 2007 XML"});
  return sample;
}

// Takes the .xhtml files lying directly in a folder named "sections". They are sorted because
// directory order is unspecified, and a missing book folder gives an empty list.
std::vector<std::string> epub_chapters() {
  std::vector<std::string> chapters;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(data_dir() / "book", ec)) {
    if (entry.path().extension() == ".xhtml" && entry.path().parent_path().filename() == "sections")
      chapters.push_back(entry.path().string());
  }
  std::sort(chapters.begin(), chapters.end());
  return chapters;
}

// On false the benchmark is already marked as skipped, and the caller must return without entering
// its loop.
bool ready(benchmark::State& state, const Sample& sample) {
  if (sample.missing.empty()) return true;
  state.SkipWithError(("no sample: " + sample.missing).c_str());
  return false;
}

// The sample is made while the argument is evaluated, before the timed loop, so a slow first
// conversion does not count as extraction.
void extract(benchmark::State& state, DocumentKind kind, const Sample& sample) {
  if (!ready(state, sample)) return;
  size_t sections = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto document = tools::extract_office_text(kind, sample.path);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      return;
    }
    sections = document->sections.size();
    // Reset on each pass so that the counter shows the text of one extraction, not the sum over
    // all iterations.
    bytes = 0;
    for (const auto& section : document->sections) bytes += section.text.size();
  }
  state.counters["sections"] = static_cast<double>(sections);
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(sample.path));
}

void BM_ExtractDocx(benchmark::State& state) { extract(state, DocumentKind::kDocx, manual_docx()); }
void BM_ExtractPptx(benchmark::State& state) {
  // range(0) is the slide count from Arg: 60, then 240, so the two results show how the time grows
  // with four times the slides.
  extract(state, DocumentKind::kPptx, deck_pptx(static_cast<size_t>(state.range(0))));
}
void BM_ExtractXlsx(benchmark::State& state) { extract(state, DocumentKind::kXlsx, files_xlsx()); }
void BM_ExtractEpub(benchmark::State& state) { extract(state, DocumentKind::kEpub, book_epub()); }
BENCHMARK(BM_ExtractDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExtractPptx)
    ->Arg(60)
    ->Arg(240)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ExtractXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExtractEpub)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One extraction in a fresh process of this program: its whole wall time, and the
// extraction's own as the child measured it (the process's first call).
void first_call(benchmark::State& state, std::string_view kind, const Sample& sample) {
  if (!ready(state, sample)) return;
  // /proc/self/exe is Linux's link to the running binary, so the child is the same build. Together
  // with the program name these three arguments give the argc of 4 that main() tests for.
  process::Spec spec{.program = "/proc/self/exe",
                     .args = {"--child", std::string(kind), sample.path.string()}};
  double first_ms = 0;
  for (auto _ : state) {
    auto ran = process::run(spec);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError(ran ? (ran->describe(spec) + ran->err).c_str()
                              : ran.error().message.c_str());
      return;
    }
    // strtod stops at the first character that is not part of the number: "12.34 ms, 5 sections"
    // gives 12.34. run_child must therefore keep printing the milliseconds first. The counter
    // shows the last iteration's value.
    first_ms = std::strtod(ran->out.c_str(), nullptr);
  }
  state.counters["first_call_ms"] = first_ms;
}

// The kind strings here and below must be ones kind_named knows; with another the child exits with
// 2 and the benchmark is skipped.
void BM_FirstCallProcessDocx(benchmark::State& state) { first_call(state, "docx", manual_docx()); }
void BM_FirstCallProcessPptx(benchmark::State& state) { first_call(state, "pptx", deck_pptx(60)); }
void BM_FirstCallProcessXlsx(benchmark::State& state) { first_call(state, "xlsx", files_xlsx()); }
void BM_FirstCallProcessEpub(benchmark::State& state) { first_call(state, "epub", book_epub()); }
BENCHMARK(BM_FirstCallProcessDocx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstCallProcessPptx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstCallProcessXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstCallProcessEpub)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// LibreOffice's own runs, each a whole soffice process as a user's conversion is. The text is
// its standard output, or the file `output` when it converts to one.
void libreoffice(benchmark::State& state, const Sample& sample,
                 const std::vector<std::string>& args, const fs::path& output = {}) {
  if (!ready(state, sample)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    auto ran = soffice(args);
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
    std::error_code ec;
    bytes = output.empty() ? ran->out.size() : fs::file_size(output, ec);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

// A separate folder is needed because the peers' outputs, such as deck60.fodp and files.csv, have
// the same names as the sources in data_dir() and would overwrite them.
fs::path peer_dir() {
  const fs::path dir = data_dir() / "peer";
  fs::create_directories(dir);
  return dir;
}

// What a start costs alone: a one-line text file through --cat.
void BM_LibreOfficeStart(benchmark::State& state) {
  const fs::path tiny = data_dir() / "tiny.txt";
  // No sample is made here, so the folder may not exist yet when this benchmark runs alone. The
  // Sample is built by hand with an empty reason, which ready() accepts.
  fs::create_directories(data_dir());
  std::ofstream(tiny) << "one line\n";
  libreoffice(state, Sample{tiny, {}}, {"--cat", tiny.string()});
}
void BM_LibreOfficeDocxCat(benchmark::State& state) {
  libreoffice(state, manual_docx(), {"--cat", manual_docx().path.string()});
}
// Impress has no text export: the deck read and written back as flat XML is the least it does.
void BM_LibreOfficePptxToFodp(benchmark::State& state) {
  const Sample& deck = deck_pptx(static_cast<size_t>(state.range(0)));
  // For deck60.pptx soffice writes peer/deck60.fodp, and the last argument names that file so its
  // size is reported in place of standard output's.
  libreoffice(state, deck,
              {"--convert-to", "fodp", "--outdir", peer_dir().string(), deck.path.string()},
              peer_dir() / deck.path.filename().replace_extension(".fodp"));
}
void BM_LibreOfficeXlsxToCsv(benchmark::State& state) {
  libreoffice(state, files_xlsx(),
              {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir",
               peer_dir().string(), files_xlsx().path.string()},
              peer_dir() / "files.csv");
}
void BM_LibreOfficeEpubChaptersCat(benchmark::State& state) {
  std::vector<std::string> args = {"--cat"};
  // Without the book there are no chapters to list; libreoffice() then skips before the bare --cat
  // is used. Otherwise all chapters go to one soffice process, so the start is paid once.
  if (book_epub().missing.empty()) {
    for (auto& chapter : epub_chapters()) args.push_back(std::move(chapter));
  }
  libreoffice(state, book_epub(), args);
}
BENCHMARK(BM_LibreOfficeStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibreOfficeDocxCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibreOfficePptxToFodp)
    ->Arg(60)
    ->Arg(240)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LibreOfficeXlsxToCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibreOfficeEpubChaptersCat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Names are matched exactly, in lower case; anything else gives nullopt.
std::optional<DocumentKind> kind_named(std::string_view name) {
  if (name == "docx") return DocumentKind::kDocx;
  if (name == "pptx") return DocumentKind::kPptx;
  if (name == "xlsx") return DocumentKind::kXlsx;
  if (name == "epub") return DocumentKind::kEpub;
  return std::nullopt;
}

// Exit codes: 2 for an unknown kind, 1 for a failed extraction with the reason on stderr, 0 for
// success. first_call() adds that stderr text to its error.
int run_child(std::string_view kind_name, const char* path) {
  const auto kind = kind_named(kind_name);
  if (!kind) return 2;
  // The clock covers the extraction alone, so the difference from the wall time the parent
  // measures is the cost of starting and ending the process.
  const auto start = std::chrono::steady_clock::now();
  auto document = tools::extract_office_text(*kind, path);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto& section : document->sections) bytes += section.text.size();
  std::printf("%.2f ms, %zu sections, %zu bytes\n", took.count(), document->sections.size(), bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, so the child runs no benchmarks and
  // its standard output holds just the line first_call() parses.
  if (argc == 4 && std::string_view(argv[1]) == "--child") return run_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left besides the program name
  // is a mistake and ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
