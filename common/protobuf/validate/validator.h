// Validation of messages against the buf.validate rules that their schemas
// carry: field `required`, string rules (lengths in code points), oneof
// `required`, and CEL expressions on fields and messages. Nested messages,
// list elements and map values are validated too.
//
// The rules of the library's messages are compiled once per process, so a
// slip in any rule fails the first validator (and the start-up check)
// instead of the first message that meets it.
#ifndef CVQL_COMMON_PROTOBUF_VALIDATE_VALIDATOR_H_
#define CVQL_COMMON_PROTOBUF_VALIDATE_VALIDATOR_H_

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "platform/error/error.h"

namespace cvql::schema {

struct Violation {
  std::string field_path;  // "max_queries", "additional_properties[0].name"
  std::string rule_id;     // "required", "string.min_len", a CEL rule's id
  std::string message;
};

// The detail of a validation error (As<ValidationError>(err)).
struct ValidationError {
  std::vector<Violation> violations;
};

namespace internal {
class RuleSet;
}

class Validator {
 public:
  // Fails when a rule of the library's schemas does not compile.
  static Result<Validator> New();

  // An error whose text lists each broken rule as "path: message [id]",
  // separated by "; ", with a ValidationError detail.
  Status Validate(const google::protobuf::Message& message) const;

 private:
  explicit Validator(std::shared_ptr<const internal::RuleSet> rules) : rules_(std::move(rules)) {}
  std::shared_ptr<const internal::RuleSet> rules_;
};

}  // namespace cvql::schema

#endif  // CVQL_COMMON_PROTOBUF_VALIDATE_VALIDATOR_H_
