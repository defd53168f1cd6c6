/*
 * Tests the JSON reader against its limits and its lenient lookups. Parse is fed documents at and
 * just past the nesting limit, oversized and malformed text, and must match a plain nlohmann parse
 * when it succeeds. Member and the Read helpers are checked on exact versus case-folded keys, null
 * members, and members of the wrong kind. ReadSaturatedInt is checked for clamping at the int64_t
 * ends. RawMember must return the source bytes of nested values.
 */
#include "platform/json/json.h"

#include <string>

#include <gtest/gtest.h>

namespace cvql::json {
namespace {

// Builds `depth` nested containers around a single 1, e.g. depth 2 gives "[[1]]", so the container
// depth equals `depth`.
std::string Nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += "1";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Same shape as Nested but with objects, e.g. depth 2 gives {"a":{"a":1}}, since object nesting
// must count the same as array nesting.
std::string NestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s.append(static_cast<size_t>(depth), '}');
  return s;
}

TEST(JsonParseTest, DepthIsLimitedWhileReading) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: parses
  };
  const Case cases[] = {
      {R"({"a": [1, 2.50, "x", null, true], "b": {}})", std::nullopt},
      {Nested(kMaxNestingDepth), std::nullopt},
      {NestedObjects(kMaxNestingDepth), std::nullopt},
      {Nested(kMaxNestingDepth + 1), ErrTooDeep().message()},
      {NestedObjects(kMaxNestingDepth + 1), ErrTooDeep().message()},
      {Nested(100000), ErrTooDeep().message()},
      {std::string(100000, '['), ErrTooDeep().message()},  // unbalanced too
      {R"({"access_token": "secret)", "invalid JSON"},
      {"", "invalid JSON"},
      {"{} {}", "invalid JSON"},
  };
  // Each successful parse must equal nlohmann's own result and pass DepthWithin. Each failure must
  // carry the exact error text and must not echo the "secret" token from the truncated credential
  // case.
  for (const Case& c : cases) {
    // Only the first 40 characters are traced, so 100000-level inputs don't flood the log.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto got = Parse(c.text);
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, nlohmann::json::parse(c.text));
      EXPECT_TRUE(DepthWithin(*got));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), *c.error);
      EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
    }
  }
  // With a limit of 1, "[[1]]" has depth 2 and is refused, while "[1]" at depth 1 is accepted: the
  // limit is inclusive.
  EXPECT_FALSE(Parse("[[1]]", 1));
  EXPECT_TRUE(Parse("[1]", 1));
  // Is matches the error by identity, not only by its text.
  EXPECT_TRUE(Is(Parse(Nested(300)).error(), ErrTooDeep()));
}

TEST(JsonParseTest, OversizedTextIsRefusedUnread) {
  // One byte over kMaxMessageBytes. The size check alone must refuse it, even though
  // whitespace-only text would be invalid anyway.
  std::string huge(kMaxMessageBytes + 1, ' ');
  auto got = Parse(huge);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrTooLarge()));
}

TEST(JsonDepthWithinTest, CountsContainersOnly) {
  nlohmann::json deep = 1;
  // Wraps 1 in 1000 arrays, so the tree is 1000 containers deep and DepthWithin passes at 1000 but
  // not at 999.
  for (int i = 0; i < 1000; ++i) deep = nlohmann::json::array({std::move(deep)});
  EXPECT_FALSE(DepthWithin(deep));
  EXPECT_TRUE(DepthWithin(deep, 1000));
  EXPECT_FALSE(DepthWithin(deep, 999));
  // A bare string has no container, so even a limit of 0 holds.
  EXPECT_TRUE(DepthWithin(nlohmann::json("text"), 0));
}

TEST(JsonMemberTest, ExactFirstThenAnyCase) {
  // Both "Name" and "name" are present, so the exact key must win over the folded one. "ID" is
  // only reachable by folding.
  auto doc = nlohmann::json::parse(R"({"Name": "folded", "name": "exact", "ID": 7, "n": null, "s": 1})");
  ASSERT_NE(Member(doc, "name"), nullptr);
  EXPECT_EQ(*Member(doc, "name"), "exact");
  EXPECT_EQ(*Member(doc, "id"), 7);
  EXPECT_EQ(Member(doc, "missing"), nullptr);
  EXPECT_EQ(Member(nlohmann::json::array(), "x"), nullptr);

  std::string text = "kept";
  int64_t number = 3;
  // A null member counts as absent: the read succeeds and "kept" stays.
  EXPECT_TRUE(ReadText(doc, "n", text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(ReadInt(doc, "id", number));
  EXPECT_EQ(number, 7);
  // A member of the wrong kind is an error whose text names the JSON kind, the field and the
  // wanted type.
  auto wrong = ReadText(doc, "s", text);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "json: cannot read number of field s as string");
  wrong = ReadInt(doc, "name", number);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "json: cannot read string of field name as integer");
}

TEST(JsonMemberTest, SaturatedIntegersClampWholeNumbers) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    std::string text;
    std::optional<int64_t> want;  // nullopt: an error
  };
  const Case cases[] = {
      {"0", 0},
      {"-1", -1},
      {"2147483648", int64_t{1} << 31},
      {"9007199254740992", int64_t{1} << 53},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"18446744073709551616", kMax},
      {"1e308", kMax},
      {"-1e308", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"3e2", 300},
      {"1.5", std::nullopt},
      {"\"NaN\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Wrapped in an object because ReadSaturatedInt reads a member. "18446744073709551616" (2^64)
    // goes through Parse's double path, and "9223372036854775808" just overflows int64_t.
    auto doc = Parse(R"({"n":)" + c.text + "}");
    ASSERT_TRUE(doc) << doc.error().message();
    // 42 is a sentinel: on error the output must stay untouched, which value_or(42) checks.
    int64_t got = 42;
    auto read = ReadSaturatedInt(*doc, "n", got);
    ASSERT_EQ(read.has_value(), c.want.has_value());
    EXPECT_EQ(got, c.want.value_or(42));
  }
}

TEST(JsonRawMemberTest, GivesTheSourceBytes) {
  struct Case {
    std::string doc;
    std::vector<std::string_view> path;
    std::optional<std::string> raw;
  };
  const Case cases[] = {
      {R"({"properties": {"error": {"z": 1, "a": [1.50, true]}}})",
       {"properties", "error"},
       R"({"z": 1, "a": [1.50, true]})"},
      {R"({"properties":{"error":"te\"xt}"}})", {"properties", "error"}, R"("te\"xt}")"},
      {R"({"properties":{"x":[{"error":1}],"error" :  1.0e3 }})", {"properties", "error"}, "1.0e3"},
      {R"({"Properties":{"ERROR":null}})", {"properties", "error"}, "null"},
      {R"({"properties":{"Error":1,"error":2}})", {"properties", "error"}, "2"},
      {R"({"properties":{"other":1}})", {"properties", "error"}, std::nullopt},
      {R"({"properties":[1]})", {"properties", "error"}, std::nullopt},
      {R"({"a\u0062":{"c":[]}})", {"ab", "c"}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    std::optional<std::string_view> got;
    // All cases have two steps, so the vector is turned into the initializer_list RawMember takes.
    if (c.path.size() == 2) {
      got = RawMember(c.doc, {c.path[0], c.path[1]});
    }
    ASSERT_EQ(got.has_value(), c.raw.has_value());
    if (got) {
      // The raw text keeps source spelling, as in "1.0e3", 1.50 and the escaped quote, rather than
      // a re-serialised value.
      EXPECT_EQ(*got, *c.raw);
    }
  }
}

}  // namespace
}  // namespace cvql::json
