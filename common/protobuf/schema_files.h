// The table of schema files that the build generates (schema_files.cpp is
// made by CMake from the list in CMakeLists.txt).
#ifndef CVQL_COMMON_PROTOBUF_SCHEMA_FILES_H_
#define CVQL_COMMON_PROTOBUF_SCHEMA_FILES_H_

#include <span>
#include <string>
#include <string_view>

namespace google::protobuf::internal {
struct DescriptorTable;
}  // namespace google::protobuf::internal

namespace cvql::schema::internal {

struct SchemaFileEntry {
  std::string_view path;
  const google::protobuf::internal::DescriptorTable* table;
};

// The library's 53 files, in registration order.
std::span<const SchemaFileEntry> SchemaFileTable();

// The two outside schemas (rules and status), registered before the library.
std::span<const SchemaFileEntry> OutsideFileTable();

// The paths of `files` whose descriptor table is not linked in under that
// path, comma-separated.
std::string MissingFiles(std::span<const SchemaFileEntry> files);

}  // namespace cvql::schema::internal

#endif  // CVQL_COMMON_PROTOBUF_SCHEMA_FILES_H_
