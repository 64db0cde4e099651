/*
 * Assembles three files into read-only data with .incbin and hands them out as string views. Each
 * file lies between a _begin and an _end symbol, and the accessors turn such a pair into a view.
 * The bytes are not copied and have static storage, so the views stay valid for the whole run.
 */
#include "infra/help/embedded_files.h"

// The paths come from the build (src/CMakeLists.txt); the object depends on the files.
#define TARN_EMBED(symbol, file)            \
  asm(".section .rodata\n"                  \
      ".balign 16\n"                        \
      ".global " #symbol "_begin\n" #symbol \
      "_begin:\n"                           \
      ".incbin \"" file                     \
      "\"\n"                                \
      ".global " #symbol "_end\n" #symbol   \
      "_end:\n"                             \
      ".byte 0\n"                           \
      ".previous\n")

TARN_EMBED(tarn_help_db_image, TARN_HELP_DB_FILE);
TARN_EMBED(tarn_create_skill, TARN_SKILLS_DIR "/create_skill.md");
TARN_EMBED(tarn_tool_runtime_bootstrap, TARN_SKILLS_DIR "/tool_runtime_bootstrap.md");

extern "C" {
// Declared as arrays so that each name is the label's address itself; C linkage keeps the names
// equal to the assembler's symbols.
extern const char tarn_help_db_image_begin[];
extern const char tarn_help_db_image_end[];
extern const char tarn_create_skill_begin[];
extern const char tarn_create_skill_end[];
extern const char tarn_tool_runtime_bootstrap_begin[];
extern const char tarn_tool_runtime_bootstrap_end[];
}

namespace tarn_agent::infra::help {
namespace {
// The length comes from the labels, so zero bytes inside a file count and the .byte 0 after _end
// does not.
std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<size_t>(end - begin)};
}
}  // namespace

std::string_view help_db_image() { return span(tarn_help_db_image_begin, tarn_help_db_image_end); }
std::string_view create_skill_file() {
  return span(tarn_create_skill_begin, tarn_create_skill_end);
}
std::string_view tool_runtime_bootstrap_file() {
  return span(tarn_tool_runtime_bootstrap_begin, tarn_tool_runtime_bootstrap_end);
}
std::array<BuiltinSkillFile, 2> builtin_skill_files() {
  return {{{"create_skill.md", create_skill_file()},
           {"tool_runtime_bootstrap.md", tool_runtime_bootstrap_file()}}};
}

}  // namespace tarn_agent::infra::help
