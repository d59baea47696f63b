# Install rules: the public headers under include/testrun (the runner's own stay in the tree),
# the runner's one archive and the one with main, the GoogleTest compatibility header and its two
# archives, the exported targets, the package configuration with its version file, the
# CMake helpers that consumers call, and pkg-config files for builds without CMake.
include(CMakePackageConfigHelpers)

set(TESTRUN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/testrun CACHE STRING
    "Where the package configuration of testrun is installed, below the prefix")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/testrun/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/testrun
        FILES_MATCHING PATTERN "*.hpp")

# <gtest/gtest.h> and <gmock/gmock.h> in a folder of their own, which only testrun::gtest puts on the include path.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/compat/gtest/include/gtest ${PROJECT_SOURCE_DIR}/compat/gtest/include/gmock
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/testrun-gtest
        FILES_MATCHING PATTERN "*.h")

install(TARGETS testrun testrun_runner testrun_main testrun_gtest testrun_gtest_main
        EXPORT testrun-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT testrun-targets NAMESPACE testrun:: DESTINATION ${TESTRUN_INSTALL_CMAKEDIR})
install(TARGETS testrun_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The configuration links what this build was made with, and finds it again on the consumer's
# machine.
set(TESTRUN_BUILT_WITH_BACKTRACE ${_testrun_have_backtrace})
# A terminal library opened on demand is no link dependency.
if(_testrun_have_terminfo AND NOT _testrun_terminfo_soname)
  set(TESTRUN_BUILT_WITH_TERMINFO ON)
else()
  set(TESTRUN_BUILT_WITH_TERMINFO OFF)
endif()
set(TESTRUN_BUILT_WITH_DEMANGLER ${_testrun_have_demangler})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/testrun-config.cmake.in
  ${PROJECT_BINARY_DIR}/testrun-config.cmake INSTALL_DESTINATION ${TESTRUN_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/testrun-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/testrun-config.cmake
  ${PROJECT_BINARY_DIR}/testrun-config-version.cmake
  ${PROJECT_SOURCE_DIR}/cmake/testrun-dependencies.cmake
  ${PROJECT_SOURCE_DIR}/cmake/testrun-discover-tests.cmake
  ${PROJECT_SOURCE_DIR}/cmake/testrun-discover-tests-run.cmake
  DESTINATION ${TESTRUN_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the file itself, so that a moved prefix still works; the system
# libraries this build links are listed in Libs, since the archive is static.
file(RELATIVE_PATH TESTRUN_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TESTRUN_PC_PREFIX_FROM_PCDIR "${TESTRUN_PC_PREFIX_FROM_PCDIR}")
set(TESTRUN_PC_SYSTEM_LIBS "")
if(_testrun_have_backtrace)
  string(APPEND TESTRUN_PC_SYSTEM_LIBS " ${TESTRUN_BACKTRACE_LIBRARY}")
endif()
if(_testrun_terminfo_soname)
  foreach(_testrun_dl IN LISTS CMAKE_DL_LIBS)
    string(APPEND TESTRUN_PC_SYSTEM_LIBS " -l${_testrun_dl}")
  endforeach()
elseif(_testrun_have_terminfo)
  string(APPEND TESTRUN_PC_SYSTEM_LIBS " ${TESTRUN_TERMINFO_LIBRARY}")
endif()
if(_testrun_have_demangler)
  string(APPEND TESTRUN_PC_SYSTEM_LIBS " ${TESTRUN_DEMANGLER_LIBRARY}")
endif()
string(APPEND TESTRUN_PC_SYSTEM_LIBS " -pthread")
string(STRIP "${TESTRUN_PC_SYSTEM_LIBS}" TESTRUN_PC_SYSTEM_LIBS)
foreach(pc testrun testrun-main testrun-gtest testrun-gtest-main)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
