// Variables the program was given besides its process environment (the `.env` file of
// start-up). They never enter this process's own environment, so nothing the process or its
// libraries read at start-up (OpenSSL's configuration, the GL vendor files, GTK's modules) sees
// them. The program's own lookups read them through `lookup`; the programs it starts get, through
// `child_environment`, only those the caller marked for children. Set once at start-up; reads are
// thread-safe.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::env {

// Replaces the extra variables: all of `values` for `lookup`, the names of `for_children` among
// them for `child_environment` too. Names already in the process environment keep that value.
void set_extra_variables(std::map<std::string, std::string, std::less<>> values,
                         const std::set<std::string, std::less<>>& for_children);

// The process environment's value, else the extra variable's; none when neither has the name.
std::optional<std::string> lookup(std::string_view name);

// "NAME=value" entries: the process environment, then each extra variable marked for children
// that it does not name.
std::vector<std::string> child_environment();

}  // namespace zor_core::env
