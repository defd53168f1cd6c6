// Helpers shared by the JSON form's writer and reader; not part of the
// module's interface.
#ifndef CVQL_COMMON_PROTOBUF_JSON_CHECK_H_
#define CVQL_COMMON_PROTOBUF_JSON_CHECK_H_

#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "platform/error/error.h"

namespace cvql::schema::internal {

// protobuf's JSON reader (3.21) reads messages nested at most this deep (a
// packed message counts with its Any, lists do not count); the writer
// refuses a message that it could not read back.
inline constexpr int kMaxMessageDepth = 100;

// Well-known types whose JSON form is not an object of their fields.
bool HasSpecialJson(const google::protobuf::Descriptor* d);

// The message type that an Any's type URL names in the generated pool, or
// null.
const google::protobuf::Descriptor* PackedType(std::string_view type_url);

// What protobuf's reader lets through and the mapping refuses, checked on
// the text before that reader sees it: a value of the wrong JSON kind ("yes"
// for a bool, a lone value for a list) and a member given twice, by the
// same name or by the field's other one, at any depth, packed messages
// included. The reader takes every copy of a repeated member, so each copy
// would otherwise need its own check. An Any that packs a well-known type
// read as one value (a wrapper, a time) holds "value" alone: another member
// ends the process inside the reader. Errors name the member's path.
Status CheckJson(std::string_view json, const google::protobuf::Descriptor* d);

// Where a walk over a message's texts stops: at the first that is not
// UTF-8, packed messages included (the printer would write it as ""), or
// at a message nested deeper than kMaxMessageDepth.
// An empty path: neither.
struct TextFault {
  std::string path;
  bool too_deep = false;
};
TextFault FindTextFault(const google::protobuf::Message& message);

}  // namespace cvql::schema::internal

#endif  // CVQL_COMMON_PROTOBUF_JSON_CHECK_H_
