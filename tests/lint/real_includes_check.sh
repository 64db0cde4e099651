#!/bin/bash
# The build's check of what the compiler opened, on a scratch project of two layers (low beneath
# high) fenced as the real layers are: each way of reaching high/ from low/ that the text fence
# cannot see (a folder or header link, an .inc file, a spliced or commented directive, an -I in
# the CMakeLists file) compiles, and the build fails, and fails again when run again; a clean
# layer builds.
# Usage: real_includes_check.sh <repository root> <C++ compiler>
set -u
ROOT=$1
CXX=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
P=$WORK/project
failures=0

mkdir -p "$P/src/low" "$P/src/high"
cat >"$P/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(fence_probe CXX)
include($ROOT/cmake/include_fence.cmake)
add_library(low STATIC src/low/low.cpp)
if(PROBE_INCLUDE)
  target_include_directories(low PRIVATE \${PROBE_INCLUDE})
endif()
zor_include_fence(low ALLOWED low PROJECT low high ROOTS \${CMAKE_SOURCE_DIR}/src/low
                  FILES \${CMAKE_SOURCE_DIR}/src/low/low.cpp)
EOF
printf 'int high();\n' >"$P/src/high/high.h"
printf 'int low();\n' >"$P/src/low/low.h"

# <text of low.cpp> [<-I of low>]: configures and builds; prints the output, exits as it did.
build() {
  printf '%s\nint low() { return 1; }\n' "$1" >"$P/src/low/low.cpp"
  cmake -S "$P" -B "$P/build" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" \
    -DPROBE_INCLUDE="${2:-}" >/dev/null 2>&1 &&
    cmake --build "$P/build" 2>&1
}

# <name> <exit of the build> <its output>: it must have failed on high/high.h.
refused() {
  if [ "$2" -eq 0 ] || ! grep -qF 'src/high/high.h: error: compiled into' <<<"$3"; then
    echo "FAIL: $1: the build let low/ use high/high.h (exit $2):"
    echo "$3"
    failures=$((failures + 1))
  fi
}

# <name> <text of low.cpp>: a layer using only its own and system headers builds.
built() {
  local output
  if ! output=$(build "$2"); then
    echo "FAIL: $1: a clean layer did not build:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

built 'own and system headers' $'#include "low.h"\n#include <vector>'

ln -s ../high "$P/src/low/up"
output=$(build '#include "up/high.h"')
refused 'a folder link' $? "$output"
rm "$P/src/low/up"

ln -s ../high/high.h "$P/src/low/linked.h"
output=$(build '#include "linked.h"')
refused 'a header link' $? "$output"
rm "$P/src/low/linked.h"

printf '#include "../high/high.h"\n' >"$P/src/low/part.inc"
output=$(build '#include "part.inc"')
refused 'an .inc file' $? "$output"
# Nothing changed since: the refused link step is not taken as done.
output=$(cmake --build "$P/build" 2>&1)
refused 'the next build' $? "$output"
rm "$P/src/low/part.inc"

output=$(build $'#inc\\\nlude "../high/high.h"')
refused 'a spliced directive' $? "$output"
output=$(build '#/**/include "../high/high.h"')
refused 'a commented directive' $? "$output"
output=$(build '#include "high.h"' "$P/src/high")
refused 'an -I of the CMakeLists file' $? "$output"

built 'the layer mended' '#include "low.h"'

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the compiled includes failed"
  exit 1
fi
echo "compiled includes checks: ok"
