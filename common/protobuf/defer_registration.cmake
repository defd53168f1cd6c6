# cmake -DFILE=<x.pb.cc> -P defer_registration.cmake
# Drops protoc's static registration object from a generated file: the file
# then enters the generated pool on first use of its descriptors, or when
# cvql::schema::GeneratedPool() registers the whole library, instead of in a
# static constructor of every process.
file(READ "${FILE}" text)
set(runner_re "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner [^\n]*\n")
string(REGEX MATCHALL "AddDescriptorsRunner dynamic_init_dummy_" runners "${text}")
list(LENGTH runners count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${FILE}: expected one registration object from protoc, found ${count}")
endif()
string(REGEX REPLACE "${runner_re}" "" text "${text}")
file(WRITE "${FILE}" "${text}")
