# Writes OUT, a C++ source holding every file of DIR as a byte array, for
# agent/prompt/embedded.h. Run with cmake -P at build time.
file(GLOB files LIST_DIRECTORIES false ${DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", as_text(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from resources/prompts by cmake/embed_prompts.cmake; do not edit.
#include \"agent/prompt/embedded.h\"

namespace zor_core::agent::prompt {
namespace {
std::string_view as_text(const unsigned char* bytes, size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}
${arrays}}  // namespace

std::span<const EmbeddedTemplate> embedded_templates() {
  static const EmbeddedTemplate kTemplates[] = {
${entries}  };
  return kTemplates;
}

}  // namespace zor_core::agent::prompt
")
# Only a changed text touches OUT, so an unchanged template rebuilds nothing.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
