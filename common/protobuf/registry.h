// Registration of the service's message schemas in the process-wide
// protocol-buffer registry.
#ifndef CVQL_COMMON_PROTOBUF_REGISTRY_H_
#define CVQL_COMMON_PROTOBUF_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace cvql::schema {

// The paths of the library's schema files, in registration order.
std::vector<std::string_view> SchemaFiles();

// Start-up check, to be called once before options are read: every schema
// file must be registered in the generated pool. Descriptors are built, and
// validation rules compiled, on first use. An error names what is missing;
// the program must not go on with it.
Status RegisterSchemas();

// The gzip (RFC 1952) form of a schema file's serialized descriptor, made
// once per file on first demand; the same bytes on every call.
Result<std::string> FileDescriptorGzip(std::string_view path);

}  // namespace cvql::schema

#endif  // CVQL_COMMON_PROTOBUF_REGISTRY_H_
