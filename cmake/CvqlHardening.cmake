# The hardening a distribution builds a network client with, for all code
# the project compiles (its own and the generated recognizers and schemas),
# in every build type:
#   -fPIE                     position-independent code (cvql links as PIE)
#   -fstack-protector-strong  canaries in functions with arrays or addresses
#                             taken
#   -fstack-clash-protection  stack growth probed page by page
#   -fcf-protection           CET landing pads and return checks (x86)
#   -D_FORTIFY_SOURCE=2       checked string and memory calls, where the build
#                             type optimises (it does nothing without, and
#                             glibc warns); left to the flags when they set it
#                             already, and out of the instrumented builds
#                             (AddressSanitizer intercepts the same calls).
# cvql's link options (PIE, full RELRO) are in CVQL_HARDENED_LINK_OPTIONS.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

foreach(flag -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "CVQL_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

# The build types whose flags optimise: the last -O option wins, as in the
# compiler, and none or -O0 means no optimisation.
function(_cvql_optimises flags out_var)
  string(REGEX MATCHALL "(^| )-O[^ ]*" opts " ${flags}")
  set(result FALSE)
  if(opts)
    list(GET opts -1 last)
    string(STRIP "${last}" last)
    if(NOT last STREQUAL "-O0")
      set(result TRUE)
    endif()
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

if(CVQL_SANITIZE STREQUAL "" AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  set(_cvql_fortify_configs "")
  set(_cvql_configs Debug Release RelWithDebInfo MinSizeRel ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
  list(REMOVE_DUPLICATES _cvql_configs)
  foreach(config IN LISTS _cvql_configs)
    string(TOUPPER "${config}" upper)
    _cvql_optimises("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" optimises)
    if(optimises AND NOT CMAKE_CXX_FLAGS_${upper} MATCHES "_FORTIFY_SOURCE")
      list(APPEND _cvql_fortify_configs ${config})
    endif()
  endforeach()
  if(_cvql_fortify_configs)
    # -U first: a compiler that defines it already would otherwise warn of
    # the redefinition.
    list(JOIN _cvql_fortify_configs "," _cvql_fortify_list)
    add_compile_options("$<$<CONFIG:${_cvql_fortify_list}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()

# PIE with full RELRO: relocated data read-only after start, every symbol
# bound at load (no writable lazy-binding table). Relative relocations
# packed (RELR) where the linker and C library know them, so the loader
# reads a few kilobytes of them instead of megabytes.
set(CVQL_HARDENED_LINK_OPTIONS -pie -Wl,-z,relro -Wl,-z,now)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" CVQL_HAS_RELR)
if(CVQL_HAS_RELR)
  list(APPEND CVQL_HARDENED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
endif()
