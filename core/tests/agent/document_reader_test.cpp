// Documents reach read_file and search_files through the reader the agent was built with, and
// through nothing else: an agent without one cannot read them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "agent/blocking.h"
#include "agent/core.h"
#include "support/agent_fixture.h"
#include "tools/documents/cache.h"

namespace zor_core::agent {
namespace document_reader_test {

namespace fs = std::filesystem;

// Answers every document with one section naming its kind, and counts the extractions.
class FakeExtractor : public tools::DocumentExtractor {
 public:
  // Ignores the path, so no file is opened and a test document can hold arbitrary text.
  Result<tools::ExtractedDocument, tools::ExtractFailure> extract(tools::DocumentKind kind,
                                                                  const fs::path&,
                                                                  std::stop_token) override {
    ++calls;
    // A document passed on as some other kind fails here, so the text assertions also check that
    // the `.docx` file arrived as kDocx.
    if (kind != tools::DocumentKind::kDocx) return tools::ExtractFailure{"not docx", false};
    // The body has two lines so that the search test can match `second` and still expect the whole
    // line `second line` back.
    return tools::ExtractedDocument{{{"", "fake docx body\nsecond line"}}, {}};
  }
  // Atomic, so the test can read the count whichever thread ran the extraction.
  std::atomic<int> calls{0};
};

class DocumentReaderTest : public ::testing::Test {
 protected:
  // The policy's single root is the fixture's directory, where the tests write their documents. A
  // null reader is accepted and stands for an agent without one.
  AgentCore agent_with(std::shared_ptr<tools::DocumentReader> reader) {
    return fixture_.agent()
        .with_path_policy(tools::path_policy_new({fixture_.dir.path()}))
        .with_document_reader(std::move(reader));
  }
  // Runs one tool call to its end under a new turn state, so nothing kept in a turn state carries
  // over between calls. A failure becomes text starting with `error: `, which lets tests search
  // answers and failures alike.
  std::string call(const AgentCore& agent, std::string_view tool, std::string_view arguments) {
    auto answer = run_blocking(agent, turn_state_new(agent),
                               llm::ToolCall{"c1", std::string(tool), std::string(arguments)});
    return answer ? *answer : "error: " + answer.error().display();
  }
  // Writes the file on each call and returns arguments naming it. The content is no real docx,
  // which the fake extractor never notices.
  std::string docx_arguments() {
    const fs::path docx = fixture_.dir.write("note.docx", "not really a zip");
    return nlohmann::json{{"path", docx.string()}}.dump();
  }

  zor_test::AgentFixture fixture_;
};

TEST_F(DocumentReaderTest, ReadFileUsesTheInjectedReaderAndItsCache) {
  auto extractor = std::make_shared<FakeExtractor>();
  const AgentCore agent = agent_with(std::make_shared<tools::DocumentReader>(extractor));
  const std::string arguments = docx_arguments();
  const std::string first = call(agent, "read_file", arguments);
  EXPECT_NE(first.find("fake docx body"), std::string::npos) << first;
  EXPECT_EQ(call(agent, "read_file", arguments), first);
  // Two equal answers from one extraction: the second came from the reader's cache, since each
  // call had its own turn state.
  EXPECT_EQ(extractor->calls.load(), 1);
}

TEST_F(DocumentReaderTest, SearchFilesSearchesThroughTheInjectedReader) {
  const AgentCore agent =
      agent_with(std::make_shared<tools::DocumentReader>(std::make_shared<FakeExtractor>()));
  const fs::path docx = fixture_.dir.write("note.docx", "not really a zip");
  const std::string found = call(
      agent, "search_files", nlohmann::json{{"path", docx.string()}, {"pattern", "second"}}.dump());
  EXPECT_NE(found.find("second line"), std::string::npos) << found;
}

TEST_F(DocumentReaderTest, WithoutAReaderDocumentsAreNotRead) {
  const AgentCore agent = agent_with(nullptr);
  const std::string answer = call(agent, "read_file", docx_arguments());
  // Looks for the notice anywhere in the text, because `call` may put `error: ` before it.
  EXPECT_NE(answer.find(tools::kNoDocumentReader), std::string::npos) << answer;
}

}  // namespace document_reader_test
}  // namespace zor_core::agent
