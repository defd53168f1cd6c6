// A small evaluator of the CEL (Common Expression Language) expressions that
// the schemas' validation rules are written in. Expressions are compiled
// once against the descriptor of `this`, so that a misspelt field, a type
// mismatch or a bad pattern is an error at compile time, not at the first
// message.
//
// The subset: literals (strings, integers, unsigned integers, doubles, bools,
// null), `this` and field selection on messages, `has(this.f)`,
// `matches(text, pattern)` and `text.matches(pattern)` (RE2, pattern a
// literal), `size(x)`, `startsWith`/`endsWith`/`contains` on strings, `!`,
// `&&`, `||`, `==`, `!=`, `<`, `<=`, `>`, `>=`, and parentheses.
#ifndef CVQL_COMMON_PROTOBUF_VALIDATE_CEL_H_
#define CVQL_COMMON_PROTOBUF_VALIDATE_CEL_H_

#include <memory>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "platform/error/error.h"

namespace cvql::schema::cel {

namespace internal {
struct Node;
}

class Program {
 public:
  // Evaluates with `this` bound to a message of the type compiled for.
  Result<bool> EvalMessage(const google::protobuf::Message& self) const;
  // Evaluates with `this` bound to field `field` of `owner` (a singular
  // scalar field: the field type compiled for).
  Result<bool> EvalField(const google::protobuf::Message& owner,
                         const google::protobuf::FieldDescriptor* field) const;

 private:
  friend Result<Program> CompileForMessage(std::string_view, const google::protobuf::Descriptor*);
  friend Result<Program> CompileForField(std::string_view, const google::protobuf::FieldDescriptor*);
  std::shared_ptr<const internal::Node> root_;
};

// `this` is a message of type `type`.
Result<Program> CompileForMessage(std::string_view expression, const google::protobuf::Descriptor* type);
// `this` is the value of `field`: its message when message-typed, else its
// scalar value.
Result<Program> CompileForField(std::string_view expression, const google::protobuf::FieldDescriptor* field);

}  // namespace cvql::schema::cel

#endif  // CVQL_COMMON_PROTOBUF_VALIDATE_CEL_H_
