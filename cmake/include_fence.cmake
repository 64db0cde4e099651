# zor_include_fence(<target> ALLOWED <folders> PROJECT <folders> FILES <files>): before <target>
# compiles, scripts/include-fence checks the layer's own sources and headers. The views let a
# layer see only its own headers and those beneath, but a quoted include with ".." is found
# beside the file, and a header that only higher layers compile is read through their views:
# both pass the views by, so the build reads every include of the layer's files as written.
# The two folder lists are kept in include_fence/<target>.layer, which tests/lint reads.
function(zor_include_fence target)
  cmake_parse_arguments(FENCE "" "" "ALLOWED;PROJECT;FILES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/include_fence)
  list(REMOVE_DUPLICATES FENCE_ALLOWED)
  list(JOIN FENCE_ALLOWED " " allowed)
  list(JOIN FENCE_PROJECT " " project)
  file(CONFIGURE OUTPUT ${dir}/${target}.layer CONTENT "${allowed}\n${project}\n")
  add_custom_command(OUTPUT ${dir}/${target}.stamp
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/include-fence --layer ${dir}/${target}.layer
            ${FENCE_FILES}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/${target}.stamp
    DEPENDS ${FENCE_FILES} ${dir}/${target}.layer ${PROJECT_SOURCE_DIR}/scripts/include-fence
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_include_fence DEPENDS ${dir}/${target}.stamp)
  add_dependencies(${target} ${target}_include_fence)
endfunction()
