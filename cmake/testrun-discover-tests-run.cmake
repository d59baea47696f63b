# Script mode, after a build of a test executable: writes one add_test per listed test.
# Inputs: TESTRUN_EXECUTABLE, TESTRUN_PARAMS (prefix, timeout, the listing's extra arguments, and
# the runs' arguments and properties as CMake text, from testrun_discover_tests) and TESTRUN_TESTS_FILE, the CTest file to write.
# Script mode starts with no policies set: the project's, so that a NUL cuts a name silently.
cmake_policy(VERSION 3.25)
include("${TESTRUN_PARAMS}")
include("${CMAKE_CURRENT_LIST_DIR}/testrun-discover-tests.cmake")

# The JSON listing escapes every name, so names with blanks, colons, quotes or line feeds come
# through whole; it is a preview-only format.
set(ENV{TESTRUN_PREVIEW} 1)
# Settings of a build engine would narrow the listing down.
foreach(variable IN ITEMS TESTBRIDGE_TEST_ONLY TEST_TOTAL_SHARDS TEST_SHARD_INDEX
                          TEST_SHARD_STATUS_FILE XML_OUTPUT_FILE TEST_PREMATURE_EXIT_FILE)
  unset(ENV{${variable}})
endforeach()
execute_process(COMMAND "${TESTRUN_EXECUTABLE}" --list --format json -Z unstable-options ${listing_args}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT ${timeout})
if(NOT status STREQUAL "0")
  file(REMOVE "${TESTRUN_TESTS_FILE}")
  message(FATAL_ERROR "listing the tests of ${TESTRUN_EXECUTABLE} failed (${status}):\n${errors}")
endif()

# Lines become list items; the characters that mean something in a list are put aside first.
# The listing has no raw control characters, so 0x01-0x04 are free to stand in.
string(ASCII 1 open)
string(ASCII 2 close)
string(ASCII 3 semicolon)
string(ASCII 4 backslash)
function(_testrun_listing_lines text out)
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\\" "${backslash}" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# The test a listing line names, or nothing when it names none.
function(_testrun_listed_test line name_out ignored_out)
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${backslash}" "\\" line "${line}")
  set(${name_out} "" PARENT_SCOPE)
  if(line STREQUAL "")
    return()
  endif()
  string(JSON event ERROR_VARIABLE error GET "${line}" event)
  if(error)
    file(REMOVE "${TESTRUN_TESTS_FILE}")
    message(FATAL_ERROR "listing the tests of ${TESTRUN_EXECUTABLE}: not a listing line: ${line}")
  endif()
  if(NOT event STREQUAL "discovered")
    return()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  set(${name_out} "${name}" PARENT_SCOPE)
  set(${ignored_out} "${ignored}" PARENT_SCOPE)
endfunction()

# A test that skips itself at run time (TESTRUN_SKIP) ends the run of it alone with a summary of
# nothing passed, nothing failed and at least one ignored, exit status 0: CTest shows it as
# Skipped. Only the summary at the very end counts, so a test's own output that reads like one
# cannot pass for it (a failing test's summary follows it; a passing test's output is not shown),
# and only the notes a run may write after its summary may follow. The verdict word may be
# coloured; ";" is in brackets so that no list splits the expression.
set(skipped_run "test result: [^\n.]*ok[^\n.]*\\. 0 passed[;] 0 failed[;] [1-9][0-9]* ignored[;] 0 measured[;] [0-9]+ filtered out[;] finished in [0-9.]+s\n\n(warning: [^\n]*\n)*$")
_testrun_bracket(skipped_run "${skipped_run}")

_testrun_listing_lines("${listing}" lines)
_testrun_bracket(executable "${TESTRUN_EXECUTABLE}")
set(script "set(testrun_skipped_run ${skipped_run})\n")
set(every_name "")
foreach(line IN LISTS lines)
  _testrun_listed_test("${line}" name ignored)
  if(name STREQUAL "")
    continue()
  endif()
  _testrun_bracket(test_name "${prefix}${name}")
  _testrun_bracket(exact_name "${name}")
  # After "--" a name is a filter even when it reads like an option ("--help", "-q").
  string(APPEND script "add_test(${test_name} ${executable} --exact${arguments} -- ${exact_name})\n")
  string(APPEND script "set_tests_properties(${test_name} PROPERTIES SKIP_REGULAR_EXPRESSION \"\${testrun_skipped_run}\")\n")
  if(ignored)
    string(APPEND script "set_tests_properties(${test_name} PROPERTIES DISABLED TRUE)\n")
  endif()
  if(property_words)
    string(APPEND script "set_tests_properties(${test_name} PROPERTIES${property_words})\n")
  endif()
  string(APPEND every_name " ${exact_name}")
endforeach()

# A name the listing cannot carry as it is (invalid UTF-8 comes repaired, a NUL cuts it short)
# would be registered as a test that selects nothing, and passes: each registered name must
# select its test, as the runs will give it.
set(selection_script "${TESTRUN_TESTS_FILE}.selection.cmake")
file(WRITE "${selection_script}"
  "execute_process(COMMAND ${executable} --list --format json -Z unstable-options --exact${arguments} --${every_name}\n"
  "  OUTPUT_VARIABLE selected ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT ${timeout})\n")
include("${selection_script}")
file(REMOVE "${selection_script}")
if(NOT status STREQUAL "0")
  file(REMOVE "${TESTRUN_TESTS_FILE}")
  message(FATAL_ERROR "listing the tests of ${TESTRUN_EXECUTABLE} by name failed (${status}):\n${errors}")
endif()
# Every name selected its test: the listing is the same again.
if(selected STREQUAL listing)
  file(WRITE "${TESTRUN_TESTS_FILE}" "${script}")
  return()
endif()
set(keys "")
foreach(line IN LISTS lines)
  _testrun_listed_test("${line}" name ignored)
  if(NOT name STREQUAL "")
    string(SHA1 key "${name}")
    if(NOT DEFINED listed_${key})
      list(APPEND keys ${key})
      set(listed_${key} 0)
      set(selected_${key} 0)
      set(line_${key} "${line}")
    endif()
    math(EXPR listed_${key} "${listed_${key}} + 1")
  endif()
endforeach()
_testrun_listing_lines("${selected}" lines)
foreach(line IN LISTS lines)
  _testrun_listed_test("${line}" name ignored)
  if(NOT name STREQUAL "")
    string(SHA1 key "${name}")
    if(DEFINED selected_${key})
      math(EXPR selected_${key} "${selected_${key}} + 1")
    endif()
  endif()
endforeach()
set(unregistrable "")
foreach(key IN LISTS keys)
  if(NOT selected_${key} EQUAL listed_${key})
    set(line "${line_${key}}")
    string(REPLACE "${open}" "[" line "${line}")
    string(REPLACE "${close}" "]" line "${line}")
    string(REPLACE "${semicolon}" ";" line "${line}")
    string(REPLACE "${backslash}" "\\" line "${line}")
    string(APPEND unregistrable "\n  ${line}")
  endif()
endforeach()
if(NOT unregistrable STREQUAL "")
  file(REMOVE "${TESTRUN_TESTS_FILE}")
  message(FATAL_ERROR "${TESTRUN_EXECUTABLE}: these tests cannot be registered, since their names do "
                      "not come through the listing as they are (invalid UTF-8 or a NUL); rename them:"
                      "${unregistrable}")
endif()
file(WRITE "${TESTRUN_TESTS_FILE}" "${script}")
