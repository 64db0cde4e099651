# zor_discover_tests(<target> [SHARDS <n>] <gtest_discover_tests arguments>...)
#
# Registers a GoogleTest executable with CTest. By default each test case is a CTest entry of its
# own (gtest_discover_tests, which is given the remaining arguments). With -DZOR_TEST_SHARDS=ON
# the executable runs as <n> entries named <target>.<k> (default 1), each one process running
# every n-th test through GoogleTest's sharding variables: a sanitizer test process costs about
# half a second of CPU to start and end, which one process per test case pays some 1,800 times.
# WORKING_DIRECTORY and the PROPERTIES given for the test cases apply to the entries alike.
function(zor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 given "" "SHARDS" "")
  if(NOT ZOR_TEST_SHARDS)
    gtest_discover_tests(${target} ${given_UNPARSED_ARGUMENTS})
    return()
  endif()
  cmake_parse_arguments(arg "" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "PROPERTIES"
                        ${given_UNPARSED_ARGUMENTS})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
            "zor_discover_tests(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(shards 1)
  if(given_SHARDS)
    set(shards ${given_SHARDS})
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name ${target}.${index})
    add_test(NAME ${name} COMMAND ${target} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    # An entry runs many tests: ten minutes, far above an entry's idle 2-core time, so a loaded
    # machine slows it without failing it (the PROPERTIES given may set another).
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    if(arg_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
  endforeach()
endfunction()
