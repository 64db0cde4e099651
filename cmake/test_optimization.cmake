# The test executables' own sources at -O0: the code under test (the libraries) keeps -O1 and
# every object keeps the sanitizers, but the test files, which are most of the build's largest
# objects (GoogleTest's macros, json literals, one batch of files each), compile about a quarter
# to a third faster without the optimiser. Used with -DZOR_TEST_O0=ON.
# Test files whose own code is the test's work (a reference model run over many inputs) keep the
# build's level, each as an object of its own: CronRandom's second-by-second reference ran 4 to 7
# times longer at -O0.
include(${CMAKE_CURRENT_LIST_DIR}/test_targets.cmake)

set(ZOR_TEST_OPTIMISED_SOURCES ${PROJECT_SOURCE_DIR}/core/tests/store/cron_test.cpp)
string(TOUPPER "${CMAKE_BUILD_TYPE}" ZOR_BUILD_TYPE)
string(REGEX MATCH "-O[0-3sgz]" ZOR_BUILD_O_LEVEL "${CMAKE_CXX_FLAGS_${ZOR_BUILD_TYPE}}")
if(NOT ZOR_BUILD_O_LEVEL)
  set(ZOR_BUILD_O_LEVEL -O1)
endif()

# zor_tests_at_o0(<directory>): -O0 for every GoogleTest executable and the test support library
# defined under the directory, when all their sources are test sources.
function(zor_tests_at_o0 directory)
  zor_gtest_executables(${directory} targets)
  if(TARGET zor_test_support)
    list(APPEND targets zor_test_support)
  endif()
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(test_code TRUE)
    foreach(source ${sources})
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      if(NOT path MATCHES "^${PROJECT_SOURCE_DIR}/(core/)?tests/|_test\\.cpp$")
        set(test_code FALSE)
      endif()
    endforeach()
    if(test_code)
      # After the build type's -O1 on the command line, so it wins; a file's own options come
      # after the target's (and take it out of the unity batches).
      target_compile_options(${target} PRIVATE -O0)
      foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(path IN_LIST ZOR_TEST_OPTIMISED_SOURCES)
          set_source_files_properties(${path} DIRECTORY ${source_dir}
                                      PROPERTIES COMPILE_OPTIONS ${ZOR_BUILD_O_LEVEL})
        endif()
      endforeach()
    else()
      message(WARNING "${target} compiles code outside the tests; it keeps the build's -O level")
    endif()
  endforeach()
endfunction()
