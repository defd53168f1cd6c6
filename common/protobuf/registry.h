// Registration of the service's message schemas in the process-wide
// protocol-buffer registry.
#ifndef CVQL_COMMON_PROTOBUF_REGISTRY_H_
#define CVQL_COMMON_PROTOBUF_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace google::protobuf {
class DescriptorPool;
}  // namespace google::protobuf

namespace cvql::schema {

// The paths of the library's schema files, in registration order.
std::vector<std::string_view> SchemaFiles();

// Start-up check, to be called once before options are read: every schema
// file must be linked in under its path. It builds nothing, so that a start
// pays for no schema: the files enter the generated pool on the first call of
// GeneratedPool() (or, one by one, on first use of a message's descriptor),
// and validation rules are compiled on first use. An error names what is
// missing; the program must not go on with it.
Status RegisterSchemas();

// The process-wide generated pool with every schema file registered in it,
// outside schemas first, then the library's files in registration order.
// Anything that looks a file or type up by name goes through here. Safe to
// call from any thread; the first call does the work.
const google::protobuf::DescriptorPool& GeneratedPool();

// The gzip (RFC 1952) form of a schema file's serialized descriptor, made
// once per file on first demand; the same bytes on every call.
Result<std::string> FileDescriptorGzip(std::string_view path);

}  // namespace cvql::schema

#endif  // CVQL_COMMON_PROTOBUF_REGISTRY_H_
