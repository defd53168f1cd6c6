/*
 * Table tests for ToUUID and CvString: each case feeds one text through the function and compares
 * the result, with SCOPED_TRACE naming the input of any failing case.
 */
#include "common/protobuf/type/uuid_util.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"

namespace io::corvane::protobuf::type {
namespace {

using cvql::schema::testing::Parse;

// Every accepted spelling of the non-zero sample in the ToUUID cases must decode to these same
// bytes, whatever its letter case, hyphens, prefix or braces.
constexpr UUID kSample = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                          0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(ToUUIDTest, Forms) {
  struct Case {
    std::string text;
    std::optional<UUID> want;  // none: rejected
  };
  // An empty text decodes to the zero UUID rather than an error. Rejections cover a wrong length,
  // a letter where a hyphen belongs, a bad urn prefix and a non-hex digit.
  const std::vector<Case> cases = {
      {"", UUID{}},
      {"00000000-0000-0000-0000-000000000000", UUID{}},
      {"123e4567-e89b-12d3-a456-426614174000", kSample},
      {"123e4567e89b12d3a456426614174000", kSample},
      {"123E4567-E89B-12D3-A456-426614174000", kSample},
      {"URN:UUID:123e4567-e89b-12d3-a456-426614174000", kSample},
      {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", kSample},
      {"{123e4567-e89b-12d3-a456-426614174000}", kSample},
      {"x123e4567-e89b-12d3-a456-426614174000y", kSample},      // the ends are not examined
      {"123e4567-e89b-12d3-a456-42661417400", std::nullopt},    // 35
      {"123e4567-e89b-12d3-a456-4266141740000", std::nullopt},  // 37
      {"123e4567xe89b-12d3-a456-426614174000", std::nullopt},   // letter for a hyphen
      {"urn:uuiX:123e4567-e89b-12d3-a456-426614174000", std::nullopt},
      {"123e4567-e89b-12d3-a456-42661417400g", std::nullopt},
      {"123e4567e89b12d3a45642661417400g", std::nullopt},
      {"not a uuid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UUIDValue value;
    value.set_value(c.text);
    auto got = ToUUID(&value);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      // A rejected text is quoted whole in the error message.
      EXPECT_EQ(got.error().message(), "invalid UUID: \"" + c.text + "\"");
    }
  }
  // A null pointer is treated like an empty value and gives the zero UUID.
  EXPECT_EQ(ToUUID(nullptr).value(), UUID{});
}

TEST(CvStringTest, Texts) {
  struct Case {
    std::string text;  // of the identifier
    std::string want;
  };
  // The id text comes back exactly as stored, neither parsed nor case-folded. A name without a
  // version, or a version without a name, still prints both sides of the colon.
  const std::vector<Case> cases = {
      {R"pb(id { value: "123E4567-E89B-12D3-A456-426614174000" })pb", "123E4567-E89B-12D3-A456-426614174000"},
      {R"pb(id { value: "{not parsed}" })pb", "{not parsed}"},
      {R"pb(id {})pb", ""},
      {R"pb(name_version {
              name: "q"
              version { value: 7 }
            })pb",
       "q:7"},
      {R"pb(name_version {
              name: "q"
              version { value: -1 }
            })pb",
       "q:-1"},
      {R"pb(name_version { version {} })pb", ":0"},
      {R"pb(name_version { name: "q" })pb", "q:0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Parse builds the QueryIdentifier from text format; the empty text gives an identifier with
    // nothing set, which prints as an empty string.
    const auto id = Parse<QueryIdentifier>(c.text);
    EXPECT_EQ(CvString(&id), c.want);
  }
  // Checked outside the table because the table holds parsed messages, not pointers.
  EXPECT_EQ(CvString(nullptr), "<nil>");
}

}  // namespace
}  // namespace io::corvane::protobuf::type
