// The JSON and text forms of the schemas' messages, with fields in
// declaration order (protobuf's own JSON printer writes them in field-number
// order), and strict UTF-8: a text field holding invalid UTF-8 is an error,
// never written as an empty string.
#ifndef CVQL_COMMON_PROTOBUF_JSON_H_
#define CVQL_COMMON_PROTOBUF_JSON_H_

#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "platform/error/error.h"

namespace cvql::schema {

// The protobuf JSON mapping with default settings (JSON names, defaults left
// out, enums by name, 64-bit integers quoted, bytes in base64), compact, on
// one line, members in declaration order. Invalid UTF-8 in any text, packed
// messages included, is an error naming its field, and so is a message
// nested deeper than FromJson reads.
Result<std::string> ToJson(const google::protobuf::Message& message);

// Clears `message`, then reads it from `json` with default settings: members
// under their JSON or field names; unknown members, wrong kinds, a member
// given twice (also under its field's other name, at any depth, packed
// messages included) and text that is not one JSON object are errors (the
// message may then be partly filled). Errors name the member's path.
Status FromJson(std::string_view json, google::protobuf::Message* message);

// The one-line text form in declaration order; "<nil>" for an absent
// message, "" for an empty one.
std::string TextString(const google::protobuf::Message* message);

// The name of an enum number, or the number in decimal when it has none.
std::string EnumString(const google::protobuf::EnumDescriptor* type, int number);

// The first text field holding invalid UTF-8, as a field path; a packed
// message's fields are named as the JSON form shows them ("message.name" for
// the name in what the Any `message` holds). Empty when every text is valid,
// or when the message is nested too deep for ToJson to look.
std::string FindInvalidUtf8(const google::protobuf::Message& message);

}  // namespace cvql::schema

#endif  // CVQL_COMMON_PROTOBUF_JSON_H_
