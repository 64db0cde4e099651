#!/usr/bin/env bash
# ccache_relative.sh CCACHE COMPILER ARGS...: runs the command with each argument that names a
# file in the build folder (the working folder of every compile) made relative to it. ccache
# rebases the paths it parses itself, but not those behind -Xclang, where CMake names the
# precompiled header and its .pch to clang; left absolute, they put the checkout's path into the
# key of every object built with the header.
base="$PWD/"
args=()
for arg; do args+=("${arg#"$base"}"); done
exec "${args[@]}"
