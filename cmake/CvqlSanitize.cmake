# Instrumented builds (clang-19 only):
#   CVQL_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer on
#                          everything, plus the coverage libFuzzer needs, so
#                          the same objects serve the test suite and the
#                          fuzz targets.
#   CVQL_SANITIZE=thread   ThreadSanitizer; only the threaded suites are
#                          registered (target `threaded_suites` builds them).
set(CVQL_SANITIZE "" CACHE STRING "Instrumented build: address, thread or empty")
set_property(CACHE CVQL_SANITIZE PROPERTY STRINGS "" address thread)

# The suites that run threads of their own: contexts and their timer,
# interrupts, HTTP and WebSocket (ours and the stand-in's), driver streams,
# agent mode and the shell.
set(CVQL_THREADED_SUITES
  context_test interrupt_test http_client_test websocket_test fakeservice_test
  driver_streaming_test agent_test sqlshell_pty_test sqlshell_race_pty_test)

# cvql_uninstrumented(<target>...)
#   Code whose layout must match Debian's uninstrumented libraries (protobuf
#   map fields change under ThreadSanitizer), or generated code no threads
#   run through, stays uninstrumented in the ThreadSanitizer build.
function(cvql_uninstrumented)
  if(CVQL_SANITIZE STREQUAL "thread")
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -fno-sanitize=thread)
    endforeach()
  endif()
endfunction()

# cvql_not_fuzzed(<target>...)
#   Code no fuzz target links (the tests' own) goes without libFuzzer's
#   coverage, which costs a tenth of its compile time and nothing finds use for.
function(cvql_not_fuzzed)
  if(CVQL_FUZZ)
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -fno-sanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()

if(CVQL_SANITIZE STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CVQL_SANITIZE needs clang (clang++-19), not ${CMAKE_CXX_COMPILER_ID}")
endif()

if(CVQL_SANITIZE STREQUAL "address")
  # In clang-19 "undefined" holds signed-integer-overflow and
  # float-cast-overflow (clang++-19 -fsanitize=undefined -### lists them),
  # which arithmetic on the service's numbers must pass.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
  set(CVQL_FUZZ ON)
elseif(CVQL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
else()
  message(FATAL_ERROR "CVQL_SANITIZE must be address or thread, not ${CVQL_SANITIZE}")
endif()
# LLVM's linker: GNU ld takes five times as long over instrumented objects
# and their line tables, a quarter of the instrumented build's time.
add_link_options(-fuse-ld=lld)
