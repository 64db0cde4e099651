// Variables the program was given besides its process environment (the `.env` file of
// start-up). They never enter this process's own environment, so nothing the process or its
// libraries read at start-up (OpenSSL's configuration, the GL vendor files, GTK's modules) sees
// them. The program's own lookups read them through `lookup`, and the programs it starts get them
// through `child_environment`. Set once at start-up; reads are thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::env {

// Replaces the extra variables. Names already in the process environment keep that value.
void set_extra_variables(std::map<std::string, std::string, std::less<>> values);

// The process environment's value, else the extra variable's; none when neither has the name.
std::optional<std::string> lookup(std::string_view name);

// "NAME=value" entries: the process environment, then each extra variable it does not name.
std::vector<std::string> child_environment();

}  // namespace zor_core::env
