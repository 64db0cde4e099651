// Builds help.db from the Markdown help documents: each file <name>.md is one document, each
// "## " heading (outside fenced code) starts a section "<name>#<n>" (n from 1 in document order);
// an optional "# " title line before the first section is the document's own title and is not
// stored. A section's text is its heading, a line feed and its body without surrounding blank
// lines; its token text comes from the core's morpheme tokenizer, as the queries' do.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace help_db_builder {

struct Section {
  std::string id;
  std::string title;
  std::string text;
  bool operator==(const Section&) const = default;
};

// The sections of one document, or a text saying what is wrong with it.
zor_core::Result<std::vector<Section>, std::string> parse_help_document(std::string_view name,
                                                                        std::string_view markdown);

// Every *.md of docs_dir in file-name order into a new database at out (written beside it first,
// then renamed over it): 4096-byte pages, rollback journal, user_version 0. Returns the number of
// sections.
zor_core::Result<size_t, std::string> build_help_db(const std::filesystem::path& docs_dir,
                                                    const std::filesystem::path& out);

}  // namespace help_db_builder
