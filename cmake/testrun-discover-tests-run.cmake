# Script mode, after a build of a test executable: writes one add_test per listed test.
# Inputs: TESTRUN_EXECUTABLE, TESTRUN_PARAMS (prefix, timeout, the listing's extra arguments, and
# the runs' arguments and properties as CMake text, from testrun_discover_tests) and TESTRUN_TESTS_FILE, the CTest file to write.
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
string(REPLACE "[" "${open}" listing "${listing}")
string(REPLACE "]" "${close}" listing "${listing}")
string(REPLACE ";" "${semicolon}" listing "${listing}")
string(REPLACE "\\" "${backslash}" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

_testrun_bracket(executable "${TESTRUN_EXECUTABLE}")
set(script "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${backslash}" "\\" line "${line}")
  string(JSON event ERROR_VARIABLE error GET "${line}" event)
  if(error)
    file(REMOVE "${TESTRUN_TESTS_FILE}")
    message(FATAL_ERROR "listing the tests of ${TESTRUN_EXECUTABLE}: not a listing line: ${line}")
  endif()
  if(NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  _testrun_bracket(test_name "${prefix}${name}")
  _testrun_bracket(exact_name "${name}")
  # After "--" a name is a filter even when it reads like an option ("--help", "-q").
  string(APPEND script "add_test(${test_name} ${executable} --exact${arguments} -- ${exact_name})\n")
  if(ignored)
    string(APPEND script "set_tests_properties(${test_name} PROPERTIES DISABLED TRUE)\n")
  endif()
  if(property_words)
    string(APPEND script "set_tests_properties(${test_name} PROPERTIES${property_words})\n")
  endif()
endforeach()
file(WRITE "${TESTRUN_TESTS_FILE}" "${script}")
