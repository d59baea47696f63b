# testrun_discover_tests(<target> [TEST_PREFIX <p>] [EXTRA_ARGS <a>...] [PROPERTIES <k> <v>...]
#                        [DISCOVERY_TIMEOUT <seconds>])
#
# After each build of the test executable <target>, lists its tests and registers one CTest test
# per test name, named <p><name> and run as `<executable> --exact <a>... -- <name>`, so that no
# name is taken for an option. The extra arguments go to the listing as well, so a filter or `--skip` among them also narrows what is
# registered. Ignored tests are registered disabled, and a test that skips itself at run time
# shows as Skipped (SKIP_REGULAR_EXPRESSION, on what the run prints last). A listing that fails or takes longer than
# the timeout (default 5 s) fails the build with the listing's error. Test properties whose
# values hold a semicolon take it as a list separator, as set_tests_properties does.
include_guard(GLOBAL)

# `value` as a bracket argument, so that no character of it means anything to CMake.
function(_testrun_bracket out value)
  set(equals "")
  # The closing bracket must not begin inside the value, nor at a "]" that ends it.
  while("${value}]${equals}" MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  # A line feed right after the opening bracket is dropped, so a leading one is doubled.
  if(value MATCHES "^\n")
    set(value "\n${value}")
  endif()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

function(testrun_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "testrun_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "testrun_discover_tests: ${target} is not a target")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "testrun_discover_tests: ${target} is not an executable")
  endif()
  get_target_property(already ${target} TESTRUN_DISCOVERED)
  if(already)
    message(FATAL_ERROR "testrun_discover_tests: called twice for ${target}")
  endif()
  set_target_properties(${target} PROPERTIES TESTRUN_DISCOVERED ON)
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 5)
  endif()
  list(LENGTH arg_PROPERTIES property_words)
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "testrun_discover_tests: PROPERTIES takes pairs of a name and a value")
  endif()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_testrun")
  set(params_file "${base}_params.cmake")
  set(tests_file "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testrun-discover-tests-run.cmake")

  # The arguments and properties go over as CMake text, each word bracketed, so that a word
  # holding a semicolon (a list value such as ENVIRONMENT's) stays one word.
  set(arguments "")
  foreach(word IN LISTS arg_EXTRA_ARGS)
    _testrun_bracket(quoted "${word}")
    string(APPEND arguments " ${quoted}")
  endforeach()
  set(property_words "")
  foreach(word IN LISTS arg_PROPERTIES)
    _testrun_bracket(quoted "${word}")
    string(APPEND property_words " ${quoted}")
  endforeach()
  _testrun_bracket(prefix "${arg_TEST_PREFIX}")
  _testrun_bracket(arguments "${arguments}")
  _testrun_bracket(property_words "${property_words}")
  set(params "set(prefix ${prefix})\nset(timeout ${arg_DISCOVERY_TIMEOUT})\n")
  string(APPEND params "set(listing_args)\n")
  foreach(word IN LISTS arg_EXTRA_ARGS)
    _testrun_bracket(quoted "${word}")
    string(APPEND params "list(APPEND listing_args ${quoted})\n")
  endforeach()
  string(APPEND params "set(arguments ${arguments})\nset(property_words ${property_words})\n")
  # Written only when it changes; as a link dependency it makes the next build list again.
  file(WRITE "${params_file}.new" "${params}")
  file(COPY_FILE "${params_file}.new" "${params_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${params_file}.new")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${params_file}" "${script}")

  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}"
            -D "TESTRUN_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TESTRUN_PARAMS=${params_file}"
            -D "TESTRUN_TESTS_FILE=${tests_file}"
            -P "${script}"
    COMMENT "Listing the tests of ${target}"
    VERBATIM)

  _testrun_bracket(quoted_tests_file "${tests_file}")
  _testrun_bracket(not_built "${target}_NOT_BUILT")
  file(WRITE "${include_file}"
    "if(EXISTS ${quoted_tests_file})\n"
    "  include(${quoted_tests_file})\n"
    "else()\n"
    "  add_test(${not_built} ${not_built})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
