# Static linking of chosen executables (set CVQL_STATIC_LINK on the target):
# each shared library below is replaced, for those targets only, by its
# static archive, so the program loads no shared library but the C and C++
# runtimes. Tests and sanitizer builds keep the shared libraries
# (-DCVQL_STATIC_LINK=OFF turns it off everywhere).
option(CVQL_STATIC_LINK "Link cvql against static archives of its libraries" ON)

set(_cvql_lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  set(_cvql_lib /usr/lib/x86_64-linux-gnu)
endif()

add_library(cvql_fmt_archive STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fmt_archive.cpp)
target_include_directories(cvql_fmt_archive SYSTEM PUBLIC ${fmt_INCLUDE_DIRS})
get_target_property(_cvql_fmt_inc fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
if(_cvql_fmt_inc)
  target_include_directories(cvql_fmt_archive SYSTEM PUBLIC ${_cvql_fmt_inc})
endif()

add_library(cvql_antlr_no_xpath OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/antlr_no_xpath.cpp)
target_include_directories(cvql_antlr_no_xpath SYSTEM PRIVATE ${ANTLR4_INCLUDE_DIR})

# The runtime's own schema files (descriptor.proto, the well-known types)
# register in static constructors of its archive; wrapped into no-ops, they
# enter the pool on first use through the runtime's lazy path instead (a
# message's descriptor registers its file and imports, generated_pool()
# makes sure of descriptor.proto), as the program's own schema files do.
set(_cvql_pb_runner _ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE)
add_library(cvql_protobuf_lazy_runtime OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/protobuf_lazy_runtime.cpp)

# <shared target>|<replacement items, ";" as ",">
set(_cvql_static_map
  "protobuf::libprotobuf|$<TARGET_OBJECTS:cvql_protobuf_lazy_runtime>,-Xlinker,--wrap=${_cvql_pb_runner},${_cvql_lib}/libprotobuf.a,${_cvql_lib}/libz.a,Threads::Threads"
  "yaml-cpp|${_cvql_lib}/libyaml-cpp.a"
  "yaml-cpp::yaml-cpp|${_cvql_lib}/libyaml-cpp.a"
  "PkgConfig::RE2|${_cvql_lib}/libre2.a,Threads::Threads"
  "PkgConfig::UTF8PROC|${_cvql_lib}/libutf8proc.a"
  "PkgConfig::READLINE|${_cvql_lib}/libreadline.a,${_cvql_lib}/libtinfo.a"
  "OpenSSL::SSL|${_cvql_lib}/libssl.a,${_cvql_lib}/libcrypto.a,Threads::Threads,${CMAKE_DL_LIBS}"
  "OpenSSL::Crypto|${_cvql_lib}/libcrypto.a,Threads::Threads,${CMAKE_DL_LIBS}"
  "fmt::fmt|cvql_fmt_archive"
  # An object, not an archive: it must be in the link before the runtime's
  # archive asks for XPath.
  "${ANTLR4_RUNTIME_LIB}|$<TARGET_OBJECTS:cvql_antlr_no_xpath>,${_cvql_lib}/libantlr4-runtime.a"
)

function(_cvql_static_rewrite_list out_var)
  set(items ${ARGN})
  set(result "")
  foreach(item IN LISTS items)
    set(new "${item}")
    foreach(entry IN LISTS _cvql_static_map)
      string(REPLACE "|" ";" pair "${entry}")
      list(GET pair 0 shared)
      list(GET pair 1 static)
      string(MAKE_C_IDENTIFIER "cvql_static_${shared}" wrapper)
      if(item STREQUAL shared OR item STREQUAL "$<LINK_ONLY:${shared}>")
        if(NOT TARGET ${wrapper})
          string(REPLACE "," ";" static_items "${static}")
          add_library(${wrapper} INTERFACE)
          target_link_libraries(${wrapper} INTERFACE ${static_items})
        endif()
        set(choice "$<IF:$<BOOL:$<TARGET_PROPERTY:CVQL_STATIC_LINK>>,${wrapper},${shared}>")
        if(item STREQUAL shared)
          set(new "${choice}")
        else()
          set(new "$<LINK_ONLY:${choice}>")
        endif()
        break()
      endif()
    endforeach()
    list(APPEND result "${new}")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(_cvql_static_rewrite_dir dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    foreach(prop INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND prop STREQUAL "LINK_LIBRARIES")
        continue()
      endif()
      get_target_property(items ${t} ${prop})
      if(items)
        _cvql_static_rewrite_list(new_items ${items})
        set_property(TARGET ${t} PROPERTY ${prop} "${new_items}")
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _cvql_static_rewrite_dir(${sub})
  endforeach()
endfunction()

# Called once, after every target is defined.
function(cvql_apply_static_link)
  if(CVQL_STATIC_LINK)
    _cvql_static_rewrite_dir(${CMAKE_SOURCE_DIR})
  endif()
endfunction()
