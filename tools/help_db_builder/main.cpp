// help_db_builder <help documents folder> <help.db>: builds the help database of the program
// from its Markdown help documents.
#include <cstdio>

#include "help_db_build.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: help_db_builder <docs folder> <help.db>\n");
    return 2;
  }
  auto built = help_db_builder::build_help_db(argv[1], argv[2]);
  if (!built) {
    std::fprintf(stderr, "help_db_builder: %s\n", built.error().c_str());
    return 1;
  }
  std::printf("help.db: %zu sections\n", *built);
  return 0;
}
