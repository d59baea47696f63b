# Finds the optional system libraries of the runner and makes them targets:
#   testrun::backtrace  libbacktrace, the archive that ships with GCC (symbolized backtraces)
#   testrun::terminfo   the terminal library (colour sequences from the terminal's description)
#   testrun::demangler  libiberty, whose demangler writes through a callback without allocating
#                       (names in crash backtraces)
# Read by the runner's own build and again by the installed package configuration, so both
# look in the same places. Inputs: _testrun_want_backtrace, _testrun_want_terminfo and
# _testrun_want_demangler (ON or OFF), _testrun_need_headers (the build also needs the headers;
# consumers only link) and _testrun_import_scope (GLOBAL or empty). Outputs:
# _testrun_have_backtrace, _testrun_have_terminfo and _testrun_have_demangler, and for the build
# TESTRUN_BACKTRACE_INCLUDE_DIR, TESTRUN_TERMINFO_INCLUDE_DIR and TESTRUN_DEMANGLER_INCLUDE_DIR.

set(_testrun_have_backtrace OFF)
if(_testrun_want_backtrace)
  # GCC keeps libbacktrace and its header beside its own libraries, where no search looks.
  execute_process(COMMAND gcc -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE _testrun_gcc_archive OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE _testrun_gcc_status)
  execute_process(COMMAND gcc -print-file-name=include
    OUTPUT_VARIABLE _testrun_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(_testrun_gcc_library_dir "")
  if(_testrun_gcc_status EQUAL 0 AND IS_ABSOLUTE "${_testrun_gcc_archive}")
    get_filename_component(_testrun_gcc_library_dir "${_testrun_gcc_archive}" DIRECTORY)
  endif()
  find_library(TESTRUN_BACKTRACE_LIBRARY NAMES libbacktrace.a backtrace
    HINTS ${_testrun_gcc_library_dir} DOC "libbacktrace, for symbolized backtraces")
  if(_testrun_need_headers)
    find_path(TESTRUN_BACKTRACE_INCLUDE_DIR backtrace.h
      HINTS ${_testrun_gcc_include} DOC "folder of libbacktrace's backtrace.h")
  endif()
  if(TESTRUN_BACKTRACE_LIBRARY AND (TESTRUN_BACKTRACE_INCLUDE_DIR OR NOT _testrun_need_headers))
    set(_testrun_have_backtrace ON)
    if(NOT TARGET testrun::backtrace)
      add_library(testrun::backtrace INTERFACE IMPORTED ${_testrun_import_scope})
      set_target_properties(testrun::backtrace PROPERTIES
        INTERFACE_LINK_LIBRARIES "${TESTRUN_BACKTRACE_LIBRARY}")
    endif()
  endif()
endif()

set(_testrun_have_terminfo OFF)
if(_testrun_want_terminfo)
  find_library(TESTRUN_TERMINFO_LIBRARY NAMES tinfo ncursesw ncurses
    DOC "the terminal library, for colours from terminfo")
  if(_testrun_need_headers)
    find_path(TESTRUN_TERMINFO_INCLUDE_DIR term.h DOC "folder of the terminal library's term.h")
  endif()
  if(TESTRUN_TERMINFO_LIBRARY AND (TESTRUN_TERMINFO_INCLUDE_DIR OR NOT _testrun_need_headers))
    set(_testrun_have_terminfo ON)
    if(NOT TARGET testrun::terminfo)
      add_library(testrun::terminfo INTERFACE IMPORTED ${_testrun_import_scope})
      set_target_properties(testrun::terminfo PROPERTIES
        INTERFACE_LINK_LIBRARIES "${TESTRUN_TERMINFO_LIBRARY}")
    endif()
  endif()
endif()

set(_testrun_have_demangler OFF)
if(_testrun_want_demangler)
  # Debian ships libiberty as an archive only.
  find_library(TESTRUN_DEMANGLER_LIBRARY NAMES libiberty.a iberty
    DOC "libiberty, for demangled names in crash backtraces")
  if(_testrun_need_headers)
    find_path(TESTRUN_DEMANGLER_INCLUDE_DIR libiberty/demangle.h
      DOC "folder holding libiberty/demangle.h")
  endif()
  if(TESTRUN_DEMANGLER_LIBRARY AND (TESTRUN_DEMANGLER_INCLUDE_DIR OR NOT _testrun_need_headers))
    set(_testrun_have_demangler ON)
    if(NOT TARGET testrun::demangler)
      add_library(testrun::demangler INTERFACE IMPORTED ${_testrun_import_scope})
      set_target_properties(testrun::demangler PROPERTIES
        INTERFACE_LINK_LIBRARIES "${TESTRUN_DEMANGLER_LIBRARY}")
    endif()
  endif()
endif()
