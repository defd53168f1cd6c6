// Helpers for the schema library's tests.
#ifndef CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_

#include <string_view>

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

}  // namespace cvql::schema::testing

#endif  // CVQL_COMMON_PROTOBUF_TESTING_UTIL_H_
