# Precompiled headers: nlohmann/json.hpp, fmt, GoogleTest and the standard library are parsed
# once per family of targets instead of once per object. A precompiled header is only usable
# with the flags and macros it was made with, so each family shares one: the lower core layers
# (no -pthread), the layers from tools/ up and everything linking them (RE2's flags add -pthread,
# whose _REENTRANT the C library headers test), and the tests (GoogleTest on top).
# Used with -DZOR_PCH=ON.
set(ZOR_PCH_LIBRARY_HEADERS
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <system_error> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(ZOR_PCH_TEST_HEADERS ${ZOR_PCH_LIBRARY_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# zor_precompile_headers(<directory>): gives every target defined under the directory its
# family's header, made by the family's first target (zor_util, zor_tools, zor_test_support).
function(zor_precompile_headers directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(target STREQUAL "zor_util")
      target_precompile_headers(zor_util PRIVATE ${ZOR_PCH_LIBRARY_HEADERS})
    elseif(target MATCHES "^zor_(search|store|help|llm)$")
      target_precompile_headers(${target} REUSE_FROM zor_util)
    elseif(target STREQUAL "zor_tools")
      target_precompile_headers(zor_tools PRIVATE ${ZOR_PCH_LIBRARY_HEADERS})
    elseif(target STREQUAL "zor_test_support")
      target_precompile_headers(zor_test_support PRIVATE ${ZOR_PCH_TEST_HEADERS})
    elseif("zor_test_support" IN_LIST links)
      target_precompile_headers(${target} REUSE_FROM zor_test_support)
    elseif(target STREQUAL "zor_agent" OR links MATCHES "(^|;)(zor_core|tarn_app|tarn_platform)(;|$)")
      target_precompile_headers(${target} REUSE_FROM zor_tools)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    # The benchmarks are built with Google Benchmark's flags and left as they are.
    if(NOT subdirectory STREQUAL "${PROJECT_SOURCE_DIR}/bench")
      zor_precompile_headers(${subdirectory})
    endif()
  endforeach()
endfunction()
