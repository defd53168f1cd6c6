/*
 * Gives columns a JSON form by handing them to the shared schema JSON helpers, gives indexes empty
 * answers for primary key and store name, and picks out a topic's store-specific record. The
 * functions share no state apart from two static empty values.
 */
#include "common/protobuf/type/relation_util.h"

#include "common/protobuf/json.h"

namespace io::corvane::protobuf::type {

cvql::Result<std::string> MarshalJSON(const Column& column) { return cvql::schema::ToJson(column); }

cvql::Status UnmarshalJSON(std::string_view json, Column* column) {
  return cvql::schema::FromJson(json, column);
}

const google::protobuf::RepeatedPtrField<std::string>& GetPrimaryKey(const Index*) {
  // Allocated once and never freed, so the returned reference stays valid for the whole run,
  // whatever index pointer is passed, null included.
  static const auto* const kEmpty = new google::protobuf::RepeatedPtrField<std::string>();
  return *kEmpty;
}

const std::string& GetStoreName(const Index*) {
  static const auto* const kEmpty = new std::string();
  return *kEmpty;
}

google::protobuf::Message* GetOptions(Topic* topic) {
  if (topic == nullptr) return nullptr;
  if (topic->has_kafka_topic()) return topic->mutable_kafka_topic();
  if (topic->has_kinesis_topic()) return topic->mutable_kinesis_topic();
  return nullptr;
}

const google::protobuf::Message* GetOptions(const Topic* topic) {
  if (topic == nullptr) return nullptr;
  if (topic->has_kafka_topic()) return &topic->kafka_topic();
  if (topic->has_kinesis_topic()) return &topic->kinesis_topic();
  return nullptr;
}

}  // namespace io::corvane::protobuf::type
