# GoogleTest built from Debian's googletest sources, for builds where no GoogleTest package for
# the target exists (the Windows cross build). GoogleTest itself defines GTest::gtest and GTest::gtest_main.
set(QUIMBALET_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${QUIMBALET_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${QUIMBALET_GOOGLETEST_SOURCE_DIR}: install the googletest package")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUIMBALET_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Our warning flags are for our code, not for GoogleTest's.
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
