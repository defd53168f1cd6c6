// Operations written by hand for relations, columns and topics.
#ifndef CVQL_COMMON_PROTOBUF_TYPE_RELATION_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TYPE_RELATION_UTIL_H_

#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>

#include "platform/error/error.h"
#include "protobuf/type/column.pb.h"
#include "protobuf/type/index.pb.h"
#include "protobuf/type/topic.pb.h"

namespace io::corvane::protobuf::type {

// A column's JSON is always its protobuf JSON form (keys name, dataType,
// metadata, properties, notNull; defaults left out), for any JSON writer or
// reader of records that meets one. Reading clears the column first; keys
// may be JSON or field names; property-set rules are not checked here.
cvql::Result<std::string> MarshalJSON(const Column& column);
cvql::Status UnmarshalJSON(std::string_view json, Column* column);

// An index has no primary key and no store of its own: empty, so that it
// answers the same accessors as the other relation kinds.
const google::protobuf::RepeatedPtrField<std::string>& GetPrimaryKey(const Index* index);
const std::string& GetStoreName(const Index* index);

// The topic's store-specific part (a KafkaTopic or a KinesisTopic, told
// apart by its descriptor), the topic's own record, or null.
google::protobuf::Message* GetOptions(Topic* topic);
const google::protobuf::Message* GetOptions(const Topic* topic);

}  // namespace io::corvane::protobuf::type

#endif  // CVQL_COMMON_PROTOBUF_TYPE_RELATION_UTIL_H_
