# The warnings the project's own code builds with. Generated code and
# third-party headers stay outside them (their targets build with -w, their
# headers are included as system headers). They are errors only where the
# compiler is pinned (scripts/test, scripts/sanitized-build, CI): another
# compiler or build type may warn where these do not, and a packager's build
# must not fail on that.
option(CVQL_WERROR "Treat warnings in the project's own code as errors" OFF)
set(CVQL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# GCC 12 reports libstdc++'s own vector moves, once inlined, as freeing a
# non-heap object: a false positive it cannot be argued out of.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND CVQL_WARNINGS -Wno-free-nonheap-object)
endif()
# GCC 12 at -O3 (Release) also reports "literal" + std::string, inlined, as
# a memcpy whose source and target may overlap (-Wrestrict): its own false
# positive in libstdc++'s operator+, gone in GCC 13.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND CVQL_WARNINGS -Wno-restrict)
endif()
if(CVQL_WERROR)
  list(APPEND CVQL_WARNINGS -Werror)
endif()

# cvql_library(<name> SOURCES ... [DEPS ...])
#   One library per folder; the folder's parent of the repository root is the
#   include root, so headers are included as "platform/error/error.h".
function(cvql_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_compile_options(${name} PRIVATE ${CVQL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# cvql_test_precompiled_header()
#   GoogleTest and GoogleMock, parsed once for all tests instead of once per
#   source: a test source compiles in half the time. Called after the
#   project-wide compile options, which the header must be built with; every
#   test compiles with -pthread (re2 asks for it), so that one header serves
#   them all. Clang only: through a precompiled header, GCC 12 no longer
#   tells libstdc++'s inlined code from the project's and reports its false
#   -Warray-bounds positives. Not with ccache (a compiler launcher) either,
#   which does not cache compiles that read a precompiled header.
function(cvql_test_precompiled_header)
  if(CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_library(cvql_test_pch OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_pch.cpp)
  target_compile_options(cvql_test_pch PRIVATE ${CVQL_WARNINGS} -pthread)
  target_link_libraries(cvql_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(cvql_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  cvql_not_fuzzed(cvql_test_pch)
endfunction()

# cvql_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest binary registered with CTest; tests are listed when ctest
#   runs, not at build time.
#   LOCK <name>: its tests never run beside other tests holding the same lock
#   (a fixed port, say).
#   WAITING <test>...: tests that spend most of their time waiting (on a
#   time-out of a minute, say); ctest starts them first, so that they wait
#   beside the other tests instead of after them (scripts/test leaves them
#   slots of their own).
function(cvql_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;DEPS;WAITING" ${ARGN})
  # The ThreadSanitizer build builds and runs only the threaded suites.
  set(exclude "")
  if(CVQL_SANITIZE STREQUAL "thread" AND NOT name IN_LIST CVQL_THREADED_SUITES)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CVQL_WARNINGS})
  cvql_not_fuzzed(${name})
  if(TARGET cvql_test_pch)
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM cvql_test_pch)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_property(TARGET ${name} PROPERTY CVQL_KIND test)
  if(exclude)
    return()
  endif()
  set(lock "")
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${lock})
  if(ARG_WAITING)
    # The tests exist once discovered, so their cost is set after discovery.
    set(waiting ${CMAKE_CURRENT_BINARY_DIR}/${name}_waiting.cmake)
    list(JOIN ARG_WAITING " " tests)
    file(WRITE ${waiting} "set_tests_properties(${tests} PROPERTIES COST 1000)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${waiting})
  endif()
endfunction()

# cvql_test_program(<name> TEST <test> DEFINE <macro> SOURCES ... [DEPS ...])
#   A program that the test binary <test> runs: built with it, and found
#   at the path its compile definition <macro> holds.
function(cvql_test_program name)
  cmake_parse_arguments(ARG "" "TEST;DEFINE" "SOURCES;DEPS" ${ARGN})
  get_target_property(excluded ${ARG_TEST} EXCLUDE_FROM_ALL)
  set(exclude "")
  if(excluded)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CVQL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(TARGET ${name} PROPERTY CVQL_KIND test)
  cvql_not_fuzzed(${name})
  target_compile_definitions(${ARG_TEST} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${name}>")
  add_dependencies(${ARG_TEST} ${name})
endfunction()

# cvql_write_target_map(<file>)
#   Writes every target of the project's folders, its folder, its sources
#   and the project targets it links, for scripts/check-layering. Lines:
#     T <target> <library|test|program> <folder>
#     S <target> <source>
#     D <target> <linked target>
#     G <target> <folder of generated headers>
function(cvql_write_target_map file)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(lines "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    if(dir STREQUAL CMAKE_SOURCE_DIR)
      continue()
    endif()
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(kind ${t} CVQL_KIND)
      if(NOT kind)
        if(type STREQUAL "EXECUTABLE")
          set(kind program)
        else()
          set(kind library)
        endif()
      endif()
      string(APPEND lines "T ${t} ${kind} ${folder}\n")
      get_target_property(sources ${t} SOURCES)
      foreach(s IN LISTS sources)
        if(s AND NOT IS_ABSOLUTE ${s})
          string(APPEND lines "S ${t} ${folder}/${s}\n")
        endif()
      endforeach()
      get_target_property(links ${t} LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
      endif()
      foreach(l IN LISTS links)
        if(TARGET ${l})
          get_target_property(imported ${l} IMPORTED)
          get_target_property(ldir ${l} SOURCE_DIR)
          if(NOT imported AND NOT ldir STREQUAL CMAKE_SOURCE_DIR)
            string(APPEND lines "D ${t} ${l}\n")
          endif()
        endif()
      endforeach()
      get_target_property(gen ${t} CVQL_GENERATED_INCLUDES)
      if(gen)
        foreach(g IN LISTS gen)
          string(APPEND lines "G ${t} ${g}\n")
        endforeach()
      endif()
    endforeach()
  endwhile()
  file(WRITE ${file} "${lines}")
endfunction()
