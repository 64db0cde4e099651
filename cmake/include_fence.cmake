# zor_include_fence(<target> ALLOWED <folders> PROJECT <folders> ROOTS <paths> FILES <files>):
# before <target> compiles, scripts/include-fence checks the layer's own sources and headers. The
# views let a layer see only its own headers and those beneath, but a quoted include with ".." is
# found beside the file, and a header that only higher layers compile is read through their
# views: both pass the views by, so the build reads every include of the layer's files as
# written. The two folder lists are kept in include_fence/<target>.layer, which tests/lint reads.
# After <target> links, zor_real_includes checks what its objects were really compiled from.
set(ZOR_FENCE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/../scripts)
function(zor_include_fence target)
  cmake_parse_arguments(FENCE "" "" "ALLOWED;PROJECT;ROOTS;FILES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include_fence)
  list(REMOVE_DUPLICATES FENCE_ALLOWED)
  list(JOIN FENCE_ALLOWED " " allowed)
  list(JOIN FENCE_PROJECT " " project)
  file(CONFIGURE OUTPUT ${dir}/${target}.layer CONTENT "${allowed}\n${project}\n")
  add_custom_command(OUTPUT ${dir}/${target}.stamp
    COMMAND bash ${ZOR_FENCE_SCRIPTS}/include-fence --layer ${dir}/${target}.layer ${FENCE_FILES}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/${target}.stamp
    DEPENDS ${FENCE_FILES} ${dir}/${target}.layer ${ZOR_FENCE_SCRIPTS}/include-fence
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_include_fence DEPENDS ${dir}/${target}.stamp)
  add_dependencies(${target} ${target}_include_fence)
  zor_real_includes(${target} ROOTS ${FENCE_ROOTS})
endfunction()

# zor_real_includes(<target> ROOTS <folders or files>): once <target> links, scripts/real-includes
# reads the files Ninja recorded for its objects (the compiler's own dependency lists), resolves
# links, and refuses one in the source tree outside the roots. Text can hide an include (a link,
# an .inc file, a spliced directive, an -I); the compiler's list cannot. A refused link step is
# run again by the next build (Ninja runs a step whose last success is older than its inputs).
# The lists are in include_fence/<target>.files.
# The system's Python first: a version manager's shim on PATH takes longer to start than the check.
find_program(ZOR_PYTHON3 python3 HINTS /usr/bin REQUIRED)
function(zor_real_includes target)
  cmake_parse_arguments(REAL "" "" "ROOTS" ${ARGN})
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    return()  # only Ninja keeps the compiler's lists (scripts/test and scripts/run use it)
  endif()
  list(TRANSFORM REAL_ROOTS PREPEND "root ")
  list(JOIN REAL_ROOTS "\n" roots)
  set(list_file ${CMAKE_BINARY_DIR}/include_fence/${target}.files)
  file(GENERATE OUTPUT ${list_file} CONTENT
       "source ${PROJECT_SOURCE_DIR}\n${roots}\nobject $<JOIN:$<TARGET_OBJECTS:${target}>,\nobject >\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZOR_PYTHON3} ${ZOR_FENCE_SCRIPTS}/real-includes ${CMAKE_BINARY_DIR} ${list_file}
    VERBATIM)
endfunction()
