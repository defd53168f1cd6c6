// Helpers for the schema library's tests.
#ifndef CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_

#include <memory>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

namespace cvql::schema::testing {

// A message of type T from its text form; the test fails on a typo.
template <typename T>
T Parse(std::string_view text) {
  T m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(text), &m)) << text;
  return m;
}

// A message of the named type from its text form.
inline std::unique_ptr<google::protobuf::Message> ParseNamed(std::string_view type, std::string_view text) {
  const auto* d =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(type));
  EXPECT_NE(d, nullptr) << type;
  if (d == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> m(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(text), m.get())) << text;
  return m;
}

}  // namespace cvql::schema::testing

#endif  // CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_
