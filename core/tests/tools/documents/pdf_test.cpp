/*
 * Checks PDF text extraction, which runs in a separate worker process so that a bad file or a hang
 * cannot take the caller down. Most tests call extract_pdf_text and look at the document or the
 * exact failure text. Some put a shell script in the worker's place through the options, to make
 * it die, hang or wait on demand. One starts the real worker by hand to see that it ends with its
 * parent and runs under a memory cap, and the last parses the worker's output format directly.
 */
#include "tools/documents/pdf.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/office_tools.h"
#include "support/temp_dir.h"
#include "tools/documents/office.h"
#include "util/process.h"

namespace zor_core::tools {
namespace pdf_test {

using ::testing::StartsWith;

// One page with nothing drawn on it: a PDF without a text layer.
constexpr const char* kBlankPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// One page whose font embeds a run-length stream of 2 MiB that expands to 128 MiB: the PDF
// library reads a font file whole to learn its encoding.
std::string font_bomb_pdf() {
  std::string runs;
  // The length 2 is given because the second byte is zero, and a plain C string would end before
  // it. Each pair stands for 128 bytes, so 2^20 pairs make 128 MiB.
  for (int i = 0; i < (1 << 20); ++i) runs += std::string_view("\x81\0", 2);  // 128 zeros
  const std::string content = "BT /F1 12 Tf (a) Tj ET";
  const std::vector<std::string> objects = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 5 0 R"
      "/Resources<</Font<</F1 4 0 R>>>>>>",
      "<</Type/Font/Subtype/Type1/BaseFont/Bomb/FirstChar 32/LastChar 32/Widths[500]"
      "/FontDescriptor 6 0 R>>",
      fmt::format("<</Length {}>>stream\n{}\nendstream", content.size(), content),
      "<</Type/FontDescriptor/FontName/Bomb/Flags 32/FontBBox[0 0 1 1]/ItalicAngle 0/Ascent 1"
      "/Descent 0/CapHeight 1/StemV 1/FontFile 7 0 R>>",
      fmt::format("<</Length {}/Filter/RunLengthDecode/Length1 1/Length2 1/Length3 0>>stream\n"
                  "{}\nendstream",
                  runs.size(), runs),
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // An object's number is its index plus one, and references such as "4 0 R" rely on that, so the
  // order of the list above must not change.
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, since the cross-reference table needs the
    // position of its first byte.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj{}endobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  // The count is one higher than the number of objects because entry 0, the head of the free list,
  // is part of the table.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Readers expect entries of exactly 20 bytes, hence the ten padded digits and the space before
  // the line feed.
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer<</Size {}/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                     xref);
  return pdf;
}

class PdfText : public ::testing::Test {
 protected:
  zor_test::TempDir dir_;
};

TEST_F(PdfText, BlankPageKeepsItsNumber) {
  // The middle page holds just a no-break space, and each later paragraph is forced onto a new
  // page, so the PDF has three pages with text on the first and third.
  const auto html = dir_.write(
      "three.html",
      "<html><body><p>\u3000 first page \u3000</p><p style=\"page-break-before:always\">&nbsp;</p>"
      "<p style=\"page-break-before:always\">third page</p></body></html>");
  const auto run =
      zor_test::libreoffice_convert(html, "pdf:writer_pdf_Export", dir_.path() / "out");
  ASSERT_TRUE(run.ok) << run.output;
  auto document = extract_office_text(DocumentKind::kPdf, run.output);
  ASSERT_TRUE(document) << document.error();
  // The blank page gets no section, yet the third page is still called p.3: labels follow the page
  // number, not the position in the list.
  ASSERT_EQ(document->sections.size(), 2u) << render_document_text(*document);
  EXPECT_EQ(document->sections[0].label, "p.1");
  EXPECT_EQ(document->sections[0].text, "first page");
  EXPECT_EQ(document->sections[1].label, "p.3");
  EXPECT_EQ(document->sections[1].text, "third page");
}

TEST_F(PdfText, FailureTexts) {
  // A page without text and a file that cannot be read get different texts: the first is a fixed
  // message, the others start with a common prefix and go on with the reason.
  auto blank = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kPdfNoTextLayer);
  auto corrupt = extract_pdf_text(dir_.write("bad.pdf", "this is not a pdf"));
  ASSERT_FALSE(corrupt);
  EXPECT_THAT(corrupt.error(), StartsWith("PDF を読めません: "));
  auto missing = extract_pdf_text(dir_.path() / "none.pdf");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("PDF を読めません: "));
}

TEST_F(PdfText, KilledWorkerIsContainedAndTheNextCallWorks) {
  // In the shell $$ is its own process id, so the worker ends by SIGKILL without writing any
  // output.
  const auto script = dir_.write("dying-worker", "#!/bin/sh\nkill -9 $$\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto killed = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf), {.program = script});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), kPdfFaulted);
  // The same blank file goes to the default worker, and its usual answer shows that the earlier
  // death left nothing behind.
  auto next = extract_pdf_text(dir_.path() / "blank.pdf");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kPdfNoTextLayer);
}

// A hanging worker is killed at the limit, with the reason in the read-failure text.
TEST_F(PdfText, HangingWorkerIsStoppedAtTheTimeLimit) {
  // With exec the sleep takes over the shell's process, so killing the worker ends the sleep too
  // and leaves no child running.
  const auto script = dir_.write("hanging-worker", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto hung = extract_pdf_text(dir_.write("blank.pdf", kBlankPdf),
                               {.program = script, .time_limit = std::chrono::milliseconds(300)});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "PDF を読めません: timed out after 300 ms");
}

// The worker is built without sanitizers, so its address-space limit holds in every tree.
TEST_F(PdfText, CraftedFileEndsAtTheMemoryLimit) {
  PdfWorkerOptions worker;
  // 64 MiB is half of the 128 MiB that the font expands to, so the worker cannot hold it. The
  // error text repeats the limit in MiB.
  worker.memory_limit = uint64_t{64} << 20;
  auto grown = extract_pdf_text(dir_.write("bomb.pdf", font_bomb_pdf()), worker);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "PDF を読めません: メモリの上限 64 MiB を超えました");
}

// A cancelled turn does not wait for the worker: the stop kills it.
TEST_F(PdfText, StopKillsARunningWorker) {
  const auto started = dir_.path() / "started";
  // The FIFO serves as a start signal from the script to the test.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  const auto script = dir_.write(
      "slow-worker", "#!/bin/sh\necho up > \"" + started.string() + "\"\nexec sleep 600\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::stop_source stop;
  // The starting value is a mere placeholder. The thread overwrites it, and it is read after
  // join(), so no lock is needed.
  Result<ExtractedDocument, std::string> outcome = std::string();
  std::thread call([&] {
    outcome =
        extract_pdf_text(dir_.write("blank.pdf", kBlankPdf), {.program = script}, stop.get_token());
  });
  // Opening the FIFO blocks until the script opens its end for the echo, so the stop cannot be
  // requested before the worker has started.
  std::ifstream(started) >> std::ws;  // the worker is running
  stop.request_stop();
  call.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "PDF を読めません: stopped");
}

// The real worker, kept waiting on a FIFO given as its file: it has set its own limits by then.
// When its parent is killed it goes too, and its address space is capped.
TEST_F(PdfText, WorkerEndsWithItsParentAndHasAMemoryCap) {
  const auto fifo = dir_.path() / "input.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The worker is looked for beside the running test binary, so both have to be built into the
  // same directory.
  const auto worker =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / std::string(kPdfWorkerName);
  ASSERT_TRUE(std::filesystem::exists(worker)) << worker;
  process::ChildSpec spec;
  spec.program = "/bin/sh";
  // The shell starts the worker ($0) on the FIFO ($1) in the background, prints its process id,
  // then becomes the sleep through exec. The process id stays the same, so the child started here
  // remains the worker's parent.
  spec.args = {"-c", "\"$0\" \"$1\" & echo $!; exec sleep 600", worker.string(), fifo.string()};
  auto parent = process::Child::start(spec);
  ASSERT_TRUE(parent) << parent.error().message;

  // Opening the FIFO for writing returns once the worker opened it for reading.
  const int input = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  std::string line;
  // The id is read byte by byte up to the line feed. Each poll waits at most 20 seconds, so a
  // missing line fails the test instead of hanging it.
  for (char c = 0; c != '\n';) {
    pollfd out{(*parent)->stdout_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&out, 1, 20000), 1);
    if (::read((*parent)->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  }
  const pid_t worker_pid = std::stoi(line);
  // The worker is not a child of the test, so it cannot be waited for. A pidfd becomes readable
  // when the process ends and is not confused by a reused process id.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, worker_pid, 0));
  ASSERT_GE(pidfd, 0);

  std::ifstream limits("/proc/" + line + "/limits");
  std::stringstream text;
  text << limits.rdbuf();
  // 2147483648 bytes are 2 GiB. Soft and hard limit are equal, so the worker cannot raise its own
  // cap without privileges.
  EXPECT_THAT(text.str(), ::testing::ContainsRegex("Max address space +2147483648 +2147483648"));

  // SIGKILL cannot be caught, so the parent has no chance to end the worker itself.
  ASSERT_EQ(::kill((*parent)->pid(), SIGKILL), 0);
  pollfd ended{pidfd, POLLIN, 0};
  // The FIFO's write end is still open here, so the worker cannot have ended by reaching the end
  // of its input.
  EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the worker outlived its parent";
  ::close(pidfd);
  ::close(input);
}

TEST(PdfWorkerOutput, PagesByByteCount) {
  // Each page is a byte count, a line feed and that many bytes, with the next count right behind.
  // So "1" takes "a", "0" an empty page, and "3" takes "b\nc", whose line feed belongs to the
  // page.
  EXPECT_THAT(*parse_pdf_worker_output("1\na0\n3\nb\nc"), ::testing::ElementsAre("a", "", "b\nc"));
  // Five bytes are announced and two are there, so the output was cut short and nothing is
  // returned.
  EXPECT_FALSE(parse_pdf_worker_output("5\nab"));
  EXPECT_FALSE(parse_pdf_worker_output("x\n"));
}

}  // namespace pdf_test
}  // namespace zor_core::tools
