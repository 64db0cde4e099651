# Unity builds of the test executables: CMake compiles their *_test.cpp files
# ZOR_UNITY_BATCH_SIZE at a time, one translation unit per batch, so json.hpp, GoogleTest and the
# core headers are parsed and their inline code generated once per batch instead of once per
# file. Each test file keeps its helpers in a namespace named after the file, so files can share
# a batch. Other sources of a test executable (fakes, fixtures) and every source under a folder
# in ZOR_UNITY_SKIP_DIRS are compiled on their own, as is a file whose folder sets
# SKIP_UNITY_BUILD_INCLUSION on it. Used with -DZOR_UNITY=ON.
# 8: on a cold build of store_tests and tools_tests (29 files, 2 CPUs) 4, 8 and 16 files a batch
# took 21 %, 32 % and 35 % less CPU than one object a file; 16 doubles what an edit recompiles.
include(${CMAKE_CURRENT_LIST_DIR}/test_targets.cmake)

set(ZOR_UNITY_BATCH_SIZE 8 CACHE STRING "Test files per unity batch")
# Folders whose test files must stay apart (none today).
set(ZOR_UNITY_SKIP_DIRS "")

# zor_unity_batch(<target>): turns on the target's unity build and leaves out what must stay apart.
function(zor_unity_batch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(skipped "")
  set(batched 0)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    set(skip FALSE)
    if(NOT path MATCHES "_test\\.cpp$")
      set(skip TRUE)
    endif()
    foreach(dir ${ZOR_UNITY_SKIP_DIRS})
      string(FIND "${path}" "${dir}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    get_source_file_property(own_skip ${path} DIRECTORY ${source_dir} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      list(APPEND skipped ${path})
    elseif(NOT own_skip)
      math(EXPR batched "${batched} + 1")
    endif()
  endforeach()
  if(batched LESS 2)
    return()
  endif()
  if(skipped)
    set_source_files_properties(${skipped} DIRECTORY ${source_dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${ZOR_UNITY_BATCH_SIZE})
endfunction()

# zor_unity_tests(<directory>): batches every GoogleTest executable defined under the directory.
function(zor_unity_tests directory)
  zor_gtest_executables(${directory} targets)
  foreach(target ${targets})
    zor_unity_batch(${target})
  endforeach()
endfunction()
