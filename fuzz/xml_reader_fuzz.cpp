// Any bytes through the XML event reader and the tree builder: every event span lies inside the
// input, and an unchanged tree writes back the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/documents/xml_tree.h"

namespace xml = zor_core::tools::xml_tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  xml::XmlReader reader(bytes);
  for (size_t events = 0; events <= size + 1; ++events) {
    auto event = reader.next();
    if (!event || !*event) break;
    const xml::ByteSpan span = (*event)->span;
    if (span.start > span.end || span.end > size) std::abort();
  }
  auto tree = xml::parse_xml_tree(bytes);
  if (tree) {
    std::string written;
    xml::write_node(*tree, 0, written);
    if (written != bytes) std::abort();
  }
  return 0;
}
