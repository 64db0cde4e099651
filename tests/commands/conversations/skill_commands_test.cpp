/*
 * Checks the skill listings of the global folder and of a project, comparing whole replies as text
 * so that the order of keys and entries counts too.
 */
#include "commands/conversations/skill_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/skills.h"
#include "conversation_fixture.h"
#include "infra/file_locations.h"
#include "store/projects.h"

namespace tarn_agent::commands::conversations {
namespace skill_commands_test {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using nlohmann::json;

using SkillsCommands = ConversationCommandsTest;

TEST_F(SkillsCommands, GlobalWithoutAFolderRepliesNoSkillsAndTheFolder) {
  const fs::path folder = paths_.global_skills_dir();
  // A missing global folder is an ordinary state: the reply is an empty list, not a rejection.
  fs::remove_all(folder);
  const ipc::CallReply reply = invoke("get_global_skills", json::object());
  EXPECT_EQ(reply.text, R"({"skills":[],"skills_dir":")" + folder.string() + R"("})");
}

TEST_F(SkillsCommands, ProjectSkillsComeInScanOrderNameDescriptionPath) {
  const fs::path root = fs::canonical(dir_.path()) / "root";
  const fs::path skills = root / ".tarn-agent" / "skills";
  dir_.write("root/.tarn-agent/skills/review/SKILL.md",
             "---\nname: review\ndescription: 読み直す\n---\n本文\n");
  dir_.write("root/.tarn-agent/skills/deploy.md", "---\nname: deploy\ndescription: d\n---\n");
  // Without front matter this file is not a skill, which is why two of the three files are
  // expected below.
  dir_.write("root/.tarn-agent/skills/broken.md", "no front matter\n");
  auto project = store::insert_project(db(), "p", root.string());
  ASSERT_TRUE(project);

  // ordered_json keeps keys in the order they were added; plain json would sort them and put
  // description first.
  nlohmann::ordered_json want_skills = nlohmann::ordered_json::array();
  // The expected order is taken from the scan itself, so the command has to pass it on without
  // sorting again.
  for (const auto& skill : zor_core::agent::discover_skills(skills)) {
    want_skills.push_back(
        {{"name", skill.name}, {"description", skill.description}, {"path", skill.path}});
  }
  ASSERT_EQ(want_skills.size(), 2u);
  const ipc::CallReply reply = invoke("get_project_skills", {{"projectId", project->id}});
  EXPECT_EQ(
      reply.text,
      nlohmann::ordered_json({{"skills", want_skills}, {"skills_dir", skills.string()}}).dump());
  EXPECT_EQ(reply.text.find(R"({"name":)"), reply.text.find('[') + 1);

  // The project's row remains but its root is gone. Unlike a missing global folder, this is
  // refused.
  fs::remove_all(root);
  EXPECT_EQ(rejection_of("get_project_skills", {{"projectId", project->id}}),
            "プロジェクトルートを開けません: No such file or directory");
}

}  // namespace skill_commands_test
}  // namespace tarn_agent::commands::conversations
