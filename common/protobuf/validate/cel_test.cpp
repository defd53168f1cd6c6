/*
 * Tests the CEL subset compiler. CompileForMessage compiles an expression against a message
 * descriptor, with `this` bound to the whole message, and EvalMessage runs it on a parsed
 * instance. CompileForField binds `this` to a single field's value, and EvalField reads that field
 * from the message. A compile error must carry a message naming the slip, so the tests match
 * fragments of the error text. Compilation and evaluation both return results that may fail, so
 * each is asserted before it is dereferenced.
 */
#include "common/protobuf/validate/cel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/protobuf/testing_util.h"
#include "protobuf/type/object_properties.pb.h"
#include "protobuf/type/store_credentials.pb.h"

namespace cvql::schema::cel {
namespace {

using ::io::corvane::protobuf::type::KafkaCredential;
using ::io::corvane::protobuf::type::Property;
using testing::Parse;

// Each case compiles against Property and is evaluated on the text-format message. The cases cover
// presence through has(), comparisons across int, uint, double and bytes, and the string
// functions.
TEST(CelTest, Evaluation) {
  struct Case {
    std::string expression;
    std::string property;  // text form of `this`
    bool want;
  };
  const std::vector<Case> cases = {
      {R"(this.name == "a" && has(this.int_value))", R"pb(name: "a" int_value: 0)pb", true},
      {R"(this.name == "a" && has(this.int_value))", R"pb(name: "a" long_value: 0)pb", false},
      {R"(has(this.string_value))", R"pb(name: "a" string_value: "")pb", true},
      {R"(this.string_value == "")", R"pb(name: "a" int_value: 4)pb", true},  // unset member reads empty
      {R"(!has(this.config))", R"pb(name: "a")pb", true},
      {R"(has(this.name))", R"pb(name: "")pb", false},
      {R"(this.config.visibility == 1)", R"pb(config { visibility: PROPERTY_VISIBILITY_USER })pb", true},
      {R"(this.int_value > 3 && this.int_value <= 4)", R"pb(int_value: 4)pb", true},
      {R"(this.long_value >= -2 && this.long_value != 0)", R"pb(long_value: -2)pb", true},
      {R"(this.double_value < 1.5 && this.double_value == 1)", R"pb(double_value: 1)pb", true},
      {R"(this.int_value == 1u)", R"pb(int_value: 1)pb", true},
      {R"(this.bytes_value == b"ab")", R"pb(bytes_value: "ab")pb", true},
      {R"(matches(this.name, "^[a-z]+$") || this.name == "X")", R"pb(name: "X")pb", true},
      {R"(this.name.matches('b'))", R"pb(name: "abc")pb", true},  // a match anywhere
      {R"(this.name.matches("^b"))", R"pb(name: "abc")pb", false},
      {R"(size(this.name) == 2)", R"pb(name: "\303\251\303\251")pb", true},
      {R"(this.name.startsWith("ab") && this.name.endsWith("c") && this.name.contains("b"))",
       R"pb(name: "abc")pb", true},
      {R"(!(this.name == "a" || this.name == "b"))", R"pb(name: "c")pb", true},
      {R"(this.name == "say \"hi\"\n")", R"pb(name: "say \"hi\"\n")pb", true},
      {R"(true && !false)", R"pb()pb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // SCOPED_TRACE on the expression names the failing case, because the same loop runs every row.
    auto program = CompileForMessage(c.expression, Property::descriptor());
    // On failure the compiler's own message is printed, which shows the slip that made the case
    // fail.
    ASSERT_TRUE(program) << program.error().message();
    // The cases show how presence behaves. has() is true for a oneof member set to "", but false
    // for `name: ""`, since that plain field has no presence at its default. The size() case has
    // two two-byte characters, four bytes in all, so size counts code points, not bytes.
    auto got = program->EvalMessage(Parse<Property>(c.property));
    // Evaluation itself can fail, separately from giving false, so the result is asserted before
    // it is compared.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

// A wrapper field reads as null when it is unset. When it is set, even to an empty message like
// `username {}`, it reads as its inner value, here "", and has() is true.
TEST(CelTest, WrappersReadAsTheirValueOrNull) {
  auto absent = CompileForMessage("this.username == null", KafkaCredential::descriptor());
  ASSERT_TRUE(absent);
  EXPECT_TRUE(*absent->EvalMessage(KafkaCredential()));
  EXPECT_FALSE(*absent->EvalMessage(Parse<KafkaCredential>(R"pb(username {})pb")));
  auto value =
      CompileForMessage(R"(this.username == "" && has(this.username))", KafkaCredential::descriptor());
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value->EvalMessage(Parse<KafkaCredential>(R"pb(username {})pb")));
}

// With CompileForField, `this` is the string value itself, so string methods and size() apply to
// it directly.
TEST(CelTest, RulesOnScalarFields) {
  const auto* name = Property::descriptor()->FindFieldByName("name");
  auto program = CompileForField(R"(this.startsWith("q") && size(this) < 4)", name);
  ASSERT_TRUE(program) << program.error().message();
  EXPECT_TRUE(*program->EvalField(Parse<Property>(R"pb(name: "qa")pb"), name));
  // "qaaa" starts with "q" but is 4 characters long, so `size(this) < 4` fails.
  EXPECT_FALSE(*program->EvalField(Parse<Property>(R"pb(name: "qaaa")pb"), name));
}

// Each slip must be rejected at compile time. This covers unknown fields, type mismatches,
// non-bool results, bad or non-literal regex patterns, parse errors and unsupported operators.
TEST(CelTest, SlipsFailAtCompileTime) {
  struct Case {
    std::string expression;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {R"(this.name == "a" && has(this.int_valu))",
       "no field 'int_valu' in io.corvane.protobuf.type.Property"},
      {R"(this.name == 1)", "cannot compare string == int"},
      {R"(this.name)", "expression gives string, not bool"},
      {R"(this.name == "a" && this.int_value)", "operand of && is int, not bool"},
      {R"(matches(this.name, "^[a-$"))", "bad pattern"},
      {R"(matches(this.name, this.name))", "must be a string literal"},
      {R"(matches(this.int_value, "1"))", "argument 1 of matches() is int, not string"},
      {R"(has(this))", "has() takes one field selection"},
      {R"(lower(this.name) == "a")", "unknown function 'lower'"},
      {R"(that.name == "a")", "unknown name 'that'"},
      {R"(this.name == "a)", "unterminated string"},
      {R"(this.name == "a" &&)", "unexpected 'end'"},
      {R"((this.name == "a")", "expected ')'"},
      {R"(this.name = "a")", "unexpected character '='"},
      {R"(this.config.visibility.x == 1)", "cannot select 'x' from int"},
      {R"(this.name + "a" == "b")", "unexpected character '+'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto program = CompileForMessage(c.expression, Property::descriptor());
    ASSERT_FALSE(program);
    // The check only asks that the fragment appear somewhere in the error, so extra context in the
    // message does not break the case.
    EXPECT_NE(program.error().message().find(c.error_part), std::string::npos) << program.error().message();
  }
  // Lists are not supported.
  const auto* list =
      io::corvane::protobuf::type::StoreProperties::descriptor()->FindFieldByName("additional_properties");
  // additional_properties is a repeated field, and CompileForField refuses it even for the
  // constant expression `true`.
  EXPECT_FALSE(CompileForField("true", list));
}

}  // namespace
}  // namespace cvql::schema::cel
