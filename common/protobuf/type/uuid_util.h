// Operations written by hand for UUIDValue and QueryIdentifier.
#ifndef CVQL_COMMON_PROTOBUF_TYPE_UUID_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TYPE_UUID_UTIL_H_

#include <array>
#include <cstdint>
#include <string>

#include "platform/error/error.h"
#include "protobuf/type/query_identifier.pb.h"
#include "protobuf/type/uuid.pb.h"

namespace io::corvane::protobuf::type {

using UUID = std::array<std::uint8_t, 16>;

// The 16 bytes of the UUID that `value` holds: the zero UUID for an empty
// value or an absent record; an error for a text that is no UUID. Takes the
// hyphenated form, 32 digits without hyphens, "urn:uuid:" (any case) with the
// hyphenated form, and the hyphenated form in braces, digits in either case.
cvql::Result<UUID> ToUUID(const UUIDValue* value);

// One line naming the query: its id text as stored, or "name:version", or
// else the identifier's text form ("<nil>" when absent). A name without a
// version is written with version 0.
std::string CvString(const QueryIdentifier* id);

}  // namespace io::corvane::protobuf::type

#endif  // CVQL_COMMON_PROTOBUF_TYPE_UUID_UTIL_H_
