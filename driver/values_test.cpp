/*
 * Checks ConvertCell against tables of (type name, text) cases, each giving the expected Value or
 * a piece of the expected error text, and checks ScanTypeOf's kind for each type name. Big and Bin
 * build the expected sql::BigInt and sql::Bytes values that those tables compare against. The
 * IsPlainInteger and PlainDecimal tests check each text reported plain against a separate printing
 * of its converted value: std::to_string, the BigInt's decimal, or std::to_chars in fixed form. A
 * text that passes can therefore be printed as it came.
 */
#include "driver/values.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cvql::driver {
namespace {

using ::testing::HasSubstr;

// One expectation: the value a cell gives, or the error text it must hold.
struct Case {
  // The column's type name as the service reports it; the cases mix bare names, parameterized ones
  // such as "VARCHAR(20)" and names with no table entry.
  std::string type;
  std::string text;
  // Ignored when error is set; those cases write {} here.
  Value want;
  // Empty means the cell must convert to want; any other text makes Check expect a failure whose
  // message contains it.
  std::string error = {};
};

// Stores v.str(), the normalized decimal, so a case passes only if the conversion also normalizes:
// "+007" must come out as the decimal "7".
Value Big(const BigInt& v) { return sql::BigInt{v.str()}; }
// Goes through BigInt first, so a literal such as "-0" would be stored in the same normalized form
// the conversion is held to.
Value Big(const char* decimal) { return Big(BigInt(decimal)); }
// Integers exactly: Big(0) must not read as a null text.
template <std::integral I>
Value Big(I v) {
  return Big(BigInt(v));
}
// The iterator constructor copies every byte, so a std::string built with an explicit length keeps
// its embedded zero bytes, as in "\x00\x01\x02\xff".
Value Bin(const std::string& s) { return sql::Bytes(s.begin(), s.end()); }

// The ASSERT_ macros return from Check, so the first case whose success or failure is wrong stops
// the remaining cases of that table.
void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = ConvertCell(c.type, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.type << " " << c.text;
      EXPECT_THAT(got.error().message(), HasSubstr(c.error)) << c.type << " " << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.type << " " << c.text << ": " << got.error().message();
    // Comparing the alternative first separates a wrong type, such as int64_t 7 against double
    // 7.0, from a wrong value.
    EXPECT_EQ(got->index(), c.want.index()) << c.type << " " << c.text;
    EXPECT_TRUE(*got == c.want) << c.type << " " << c.text;
  }
}

// An unrecognized name such as "FLOAT(5)" or "BIGINT;nowrap" falls back to text like VARCHAR, and
// DATE text is passed on unchecked, even an impossible date.
TEST(ConvertCellTest, TextTypesPassThrough) {
  Check({
      {"VARCHAR", "héllo", std::string("héllo")},
      {"VARCHAR(20)", "x", std::string("x")},
      {"DATE", "2024-02-30", std::string("2024-02-30")},
      {"ARRAY<INT>", "[1,2]", std::string("[1,2]")},
      {"MAP<A,B>", "{}", std::string("{}")},
      {"STRUCT<a INT>", "{a:1}", std::string("{a:1}")},
      {"FLOAT(5)", "1.5", std::string("1.5")},
      {"BIGINT;nowrap", "12", std::string("12")},
      {"GEOGRAPHY", "POINT(1 2)", std::string("POINT(1 2)")},
  });
}

// TINYINT, SMALLINT and INTEGER all give int64_t with the full 64-bit range, so "-128" and int64
// max both pass. A leading "+" is accepted; fractions, spaces, hex and a lone "-" are not.
TEST(ConvertCellTest, SmallIntegersAndTheirRange) {
  Check({
      {"TINYINT", "-128", int64_t{-128}},
      {"SMALLINT", "+42", int64_t{42}},
      {"INTEGER", "9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"INTEGER", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"INTEGER", "9223372036854775808", {}, "parsing \"9223372036854775808\": value out of range"},
      {"INTEGER", "-99999999999999999999999", {}, "value out of range"},
      {"INTEGER", "1.0", {}, "parsing \"1.0\": invalid syntax"},
      {"INTEGER", "", {}, "parsing \"\": invalid syntax"},
      {"INTEGER", "-", {}, "invalid syntax"},
      {"INTEGER", " 1", {}, "invalid syntax"},
      {"INTEGER", "0x10", {}, "invalid syntax"},
  });
}

TEST(ConvertCellTest, BigIntegersRoundToA64BitMantissaThenTruncate) {
  // Fractions and exponents are read, then the value is truncated toward zero: 1.9 and -1.9 give 1
  // and -1, and 0.4 gives 0. The two 2^64 cases are both exact halves and both go to the even
  // mantissa, which fits rounding half to even.
  Check({
      {"BIGINT", "1.9", Big(1)},
      {"BIGINT", "-1.9", Big(-1)},
      {"BIGINT", "1e3", Big(1000)},
      {"BIGINT", "0.4", Big(0)},
      {"BIGINT", "-0", Big(0)},
      {"BIGINT", "+007", Big(7)},
      {"BIGINT", "-000", Big(0)},
      {"BIGINT", "9999999999999999999", Big("9999999999999999999")},
      {"BIGINT", "-9223372036854775809", Big("-9223372036854775809")},
      {"BIGINT", "+", {}, "invalid BIGINT value"},
      {"BIGINT", "1-2", {}, "invalid BIGINT value"},
      {"BIGINT", ".5e1", Big(5)},
      {"BIGINT", "18446744073709551615", Big("18446744073709551615")},
      {"BIGINT", "-18446744073709551615", Big("-18446744073709551615")},
      // 2^64 + 1 needs 65 bits and rounds down to 2^64; 2^64 + 3 rounds up.
      {"BIGINT", "18446744073709551617", Big("18446744073709551616")},
      {"BIGINT", "18446744073709551619", Big("18446744073709551620")},
      // Close enough to 1 that the 64-bit mantissa rounds it up.
      {"BIGINT", "0.99999999999999999999999", Big(1)},
      {"BIGINT", "123456789012345678901234567890", Big("123456789012345678899921813504")},
      {"BIGINT", "1e-999999999999", Big(0)},
      {"BIGINT", "1e19", Big("10000000000000000000")},
      {"BIGINT", "1e999999999", {}, "invalid BIGINT value \"1e999999999\": more than 4096 digits"},
      {"BIGINT", "abc", {}, "invalid BIGINT value \"abc\""},
      {"BIGINT", "1e", {}, "invalid BIGINT value"},
      {"BIGINT", "Inf", {}, "invalid BIGINT value"},
      {"BIGINT", ".", {}, "invalid BIGINT value"},
  });
  // A few thousand digits are fine; the value is rounded to 64 significant bits.
  auto big = ConvertCell("BIGINT", "1e4000");
  ASSERT_TRUE(big);
  // std::get throws if the result is not a sql::BigInt, which fails the test.
  std::string digits = std::get<sql::BigInt>(*big).decimal;
  EXPECT_EQ(digits.size(), 4000u);  // the nearest 64-bit mantissa lies just below
  // Twenty leading nines put the value within 10^3980 of 10^4000. That is a relative error of at
  // most 1e-20, inside half the spacing of a 64-bit mantissa (about 5.4e-20).
  EXPECT_EQ(digits.substr(0, 20), "99999999999999999999");
}

// DECIMAL reads as a double. 1e-400 underflows to 0 without error while 1e400 fails as out of
// range. "-Inf" is accepted; hex floats and a comma point are not.
TEST(ConvertCellTest, DoublesAndDecimals) {
  Check({
      {"DOUBLE", "1.5", 1.5},
      {"FLOAT", "-2e-3", -0.002},
      {"DECIMAL(10,2)", "12.34", 12.34},
      {"DOUBLE", "+7", 7.0},
      {"DOUBLE", "1e-400", 0.0},
      {"DOUBLE", "-Inf", -std::numeric_limits<double>::infinity()},
      {"DOUBLE", "1e400", {}, "parsing \"1e400\": value out of range"},
      {"DOUBLE", "0x1p3", {}, "parsing \"0x1p3\": invalid syntax"},
      {"DOUBLE", "1,5", {}, "invalid syntax"},
      {"DOUBLE", "", {}, "invalid syntax"},
      {"DOUBLE", "+-1", {}, "invalid syntax"},
  });
  // NaN is checked on its own because NaN never compares equal, so Check's == would always fail
  // for it.
  auto nan = ConvertCell("DOUBLE", "NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(std::get<double>(*nan)));
}

// "TRUE" and "True" give true, while "yes" and "1" give false rather than an error. Bytes are
// standard padded base64: CR LF is skipped, while missing padding and data after the padding are
// rejected at the offset where reading stopped.
TEST(ConvertCellTest, BooleansAndBytes) {
  Check({
      {"BOOLEAN", "TRUE", true},
      {"BOOLEAN", "True", true},
      {"BOOLEAN", "yes", false},
      {"BOOLEAN", "1", false},
      {"BYTES", "aGVsbG8=", Bin("hello")},
      {"VARBINARY", "AAEC/w==", Bin(std::string("\x00\x01\x02\xff", 4))},
      {"BYTES", "", Bin("")},
      {"BYTES", "aGVs\r\nbG8=", Bin("hello")},
      {"BYTES", "aGVsbG8", {}, "illegal base64 data at input byte 7"},
      {"BYTES", "aGV*bG8=", {}, "illegal base64 data at input byte 3"},
      {"BYTES", "aGVsbG8=aGVs", {}, "illegal base64 data at input byte 8"},
      {"BYTES", "a===", {}, "illegal base64 data at input byte 1"},
  });
}

// Messages quote the value, escape control bytes as \x.. and shorten long texts to their first
// bytes followed by "... (N bytes)".
TEST(ConvertCellTest, BytesThatAreNotBase64NameTheirValue) {
  const std::string a64(64, 'A');
  struct Bad {
    std::string type;
    std::string text;
    std::string message;
  };
  // In the last case, 63 'A's and the two-byte "é" reach 65 bytes, so a 64-byte cut would split
  // "é"; only the 63 'A's are shown. "-_8=" shows that the URL-safe alphabet is refused.
  const Bad cases[] = {
      {"VARBINARY", "!!!", R"(parsing base64 "!!!": illegal base64 data at input byte 0)"},
      {"BYTES", "aGk", R"(parsing base64 "aGk": illegal base64 data at input byte 3)"},
      {"VARBINARY", "a b=", R"(parsing base64 "a b=": illegal base64 data at input byte 1)"},
      {"BYTES", "aGk=!", R"(parsing base64 "aGk=!": illegal base64 data at input byte 4)"},
      {"BYTES", "-_8=", R"(parsing base64 "-_8=": illegal base64 data at input byte 0)"},
      // Escaped, so that a terminal obeys nothing in it.
      {"BYTES", "aG\x1b]0;t\x07k",
       R"(parsing base64 "aG\x1b]0;t\x07k": illegal base64 data at input byte 2)"},
      // Cut after its first bytes; never inside a UTF-8 sequence.
      {"BYTES", a64 + a64 + "!",
       "parsing base64 \"" + a64 + "\"... (129 bytes): illegal base64 data at input byte 128"},
      {"BYTES", a64.substr(1) + "\xc3\xa9=",
       "parsing base64 \"" + a64.substr(1) + "\"... (66 bytes): illegal base64 data at input byte 63"},
  };
  for (const auto& c : cases) {
    auto got = ConvertCell(c.type, c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The third field is the zone offset in seconds, as the LTZ cases show; here it is zero, meaning
// UTC.
TimeValue Utc(int64_t seconds, int32_t nanos = 0) { return TimeValue{seconds, nanos, 0}; }

TEST(ConvertCellTest, EveryTimeFormWithAndWithoutZone) {
  // Whole days from DaysFromCivil times 86400 give the seconds at 0000-01-01. A TIME value lands
  // on that day, so "23:59:59" is year0 + 86399.
  const int64_t year0 = DaysFromCivil(0, 1, 1) * 86400;
  // 2024-03-01 00:00 UTC is 1709251200, and 12:34:56 adds 45296, giving 1709296496. A zone "+0130"
  // is 5400 seconds: the instant is the local time minus 5400, and the offset keeps 5400. Hours
  // may have one digit, fractions up to nine, and a TIMESTAMP_LTZ with no zone is taken as UTC.
  Check({
      {"TIMESTAMP", "2024-03-01 12:34:56", Utc(1709296496)},
      {"TIMESTAMP(3)", "2024-03-01 12:34:56.5", Utc(1709296496, 500000000)},
      {"TIMESTAMP", "2024-03-01 1:34:56", Utc(1709256896)},
      {"TIMESTAMP", "0000-01-01 00:00:00", Utc(year0)},
      {"TIMESTAMP_LTZ", "2024-03-01 12:34:56.123456789Z", Utc(1709296496, 123456789)},
      {"TIMESTAMP_LTZ(3)", "2024-03-01 12:34:56+0130",
       TimeValue{
           1709296496 - 5400,
           0,
           5400,
       }},
      {"TIMESTAMP_LTZ", "2024-03-01 12:34:56-0200",
       TimeValue{
           1709296496 + 7200,
           0,
           -7200,
       }},
      {"TIMESTAMP_LTZ", "2024-03-01 12:34:56", Utc(1709296496)},
      {"TIMESTAMP(3) WITH LOCAL TIME ZONE", "2024-03-01 12:34:56.1Z", Utc(1709296496, 100000000)},
      {"TIME", "23:59:59", Utc(year0 + 86399)},
      {"TIME(9)", "01:02:03.000000007", Utc(year0 + 3723, 7)},
      {"TIMESTAMP",
       "2024-03-01 12:34:56+0100",
       {},
       "timestamp cannot be parsed with timezone. timestamp_ltz must be used instead"},
      {"TIMESTAMP", "2024-03-01T12:34:56", {}, "invalid timestamp 2024-03-01T12:34:56"},
      {"TIMESTAMP", "2024-03-01  12:34:56", {}, "invalid timestamp 2024-03-01  12:34:56"},
      {"TIMESTAMP_LTZ", "2024-03-01T12:34:56Z", {}, "invalid timestamp_ltz 2024-03-01T12:34:56Z"},
      {"TIMESTAMP", "2023-02-29 00:00:00", {}, "parsing time \"2023-02-29 00:00:00\": day out of range"},
      {"TIMESTAMP", "2024-13-01 00:00:00", {}, "month out of range"},
      {"TIMESTAMP", "2024-01-01 24:00:00", {}, "hour out of range"},
      {"TIMESTAMP", "2024-01-01 12:60:00", {}, "minute out of range"},
      {"TIMESTAMP", "24-01-01 12:00:00", {}, "parsing time \"24-01-01 12:00:00\""},
      {"TIMESTAMP", "2024-01-01 12:00:00.", {}, "cannot parse fractional second"},
      {"TIMESTAMP", "2024-01-01 12:00:00.1234567891", {}, "extra text \"1\""},
      {"TIMESTAMP_LTZ", "2024-01-01 12:00:00+01", {}, "cannot parse zone minute"},
      {"TIME", "12:00:00Z", {}, "time cannot be parsed with timezone"},
      {"TIME", "12:00", {}, "parsing time \"12:00\""},
      {"TIMESTAMP WITH TIME ZONE",
       "2024-01-01 00:00:00",
       {},
       "unsupported column type TIMESTAMP WITH TIME ZONE"},
      {"TIMEUUID", "x", {}, "unsupported column type TIMEUUID"},
  });
}

// Parameterized names and the ARRAY, STRUCT and MAP forms match by prefix; the rest need an exact
// table entry. BIGINT scans as kInt64 even though its cells convert to sql::BigInt.
TEST(ScanTypeTest, PrefixRulesThenTable) {
  const std::pair<const char*, std::optional<sql::Kind>> cases[] = {
      {"VARCHAR(20)", sql::Kind::kString},
      {"DECIMAL(10,2)", sql::Kind::kDouble},
      {"TIMESTAMP_LTZ(3)", sql::Kind::kTime},
      {"TIME(3)", sql::Kind::kTime},
      {"ARRAY<INT>", sql::Kind::kString},
      {"STRUCT<>", sql::Kind::kString},
      {"MAP<>", sql::Kind::kString},
      {"TINYINT", sql::Kind::kInt8},
      {"SMALLINT", sql::Kind::kInt16},
      {"INTEGER", sql::Kind::kInt32},
      {"BIGINT", sql::Kind::kInt64},
      {"DOUBLE", sql::Kind::kDouble},
      {"DATE", sql::Kind::kTime},
      {"BYTES", sql::Kind::kBytes},
      {"BOOLEAN", sql::Kind::kBool},
      {"FLOAT(5)", std::nullopt},
      {"BIGINT;nowrap", std::nullopt},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(ScanTypeOf(type), want) << type;
}

// A text is plain exactly when it is the decimal form its value prints
// as: printing it as it came then gives the same bytes.
TEST(PlainIntegerTest, PlainExactlyWhenTheTextIsTheValuesDecimalForm) {
  struct PlainCase {
    CellConversion how;
    std::string text;
    bool plain;
  };
  // kBigInt is plain only below 10^19 in magnitude, so 19 nines pass and 10^19 does not. kText and
  // kFloat64 are never plain.
  const PlainCase cases[] = {
      {CellConversion::kInt64, "0", true},
      {CellConversion::kInt64, "7", true},
      {CellConversion::kInt64, "-12", true},
      {CellConversion::kInt64, "9223372036854775807", true},
      {CellConversion::kInt64, "-9223372036854775808", true},
      {CellConversion::kInt64, "9223372036854775808", false},
      {CellConversion::kInt64, "-9223372036854775809", false},
      {CellConversion::kInt64, "9999999999999999999", false},
      {CellConversion::kInt64, "10000000000000000000", false},
      {CellConversion::kInt64, "-0", false},
      {CellConversion::kInt64, "+7", false},
      {CellConversion::kInt64, "007", false},
      {CellConversion::kInt64, "", false},
      {CellConversion::kInt64, "-", false},
      {CellConversion::kInt64, "1.0", false},
      {CellConversion::kInt64, "1 ", false},
      {CellConversion::kBigInt, "9999999999999999999", true},
      {CellConversion::kBigInt, "-9999999999999999999", true},
      {CellConversion::kBigInt, "10000000000000000000", false},
      {CellConversion::kBigInt, "1e3", false},
      {CellConversion::kBigInt, "-0", false},
      {CellConversion::kText, "7", false},
      {CellConversion::kFloat64, "7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPlainInteger(c.how, c.text), c.plain);
    // A plain text must also convert and print back byte for byte, which shows that printing it as
    // it came gives the same output.
    if (!c.plain) continue;
    // The type name is picked to match the conversion being tested: INTEGER for kInt64, BIGINT
    // otherwise.
    auto v = ConvertCellText(c.how, c.how == CellConversion::kInt64 ? "INTEGER" : "BIGINT", c.text);
    ASSERT_TRUE(v);
    if (c.how == CellConversion::kInt64) {
      EXPECT_EQ(std::to_string(std::get<int64_t>(*v)), c.text);
    } else {
      EXPECT_EQ(std::get<sql::BigInt>(*v).decimal, c.text);
    }
  }
}

// A plain decimal is exactly the shortest fixed form of the double its text
// reads as, so printing it as it came prints that double.
TEST(PlainDecimalTest, TheShortestFixedFormOfItsDouble) {
  // std::to_chars in fixed format with no precision gives the shortest digits that read back as
  // the same double. value() throws if the text does not parse, so this is used only on texts
  // PlainDecimal accepted.
  auto shortest = [](std::string_view text) {
    double v = ParseFloat64(text).value();
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  struct DecimalCase {
    std::string text;
    std::optional<std::string> plain;
  };
  // Only the bare shape passes: leading zeros, a missing digit on either side of the point, "+",
  // exponents, zero and sixteen significant digits are all rejected, even where the double is in
  // range.
  const DecimalCase cases[] = {
      {"0.5", "0.5"},
      {"2.50", "2.5"},
      {"3.0", "3"},
      {"-12.05", "-12.05"},
      {"500000", "500000"},
      {"999999.999999999", "999999.999999999"},
      {"0.0001", "0.0001"},
      {"-0.00012345678901234", "-0.00012345678901234"},
      {"123456.789012345", "123456.789012345"},
      {"0.00001", std::nullopt},            // below 0.0001
      {"1000000", std::nullopt},            // 10^6
      {"1234567.5", std::nullopt},          // 10^6 and more
      {"123456.7890123456", std::nullopt},  // sixteen digits
      {"0", std::nullopt},                  // zero
      {"-0.0", std::nullopt},
      {"00.5", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"+0.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"NaN", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto plain = PlainDecimal(c.text);
    EXPECT_EQ(plain ? std::optional<std::string>(*plain) : std::nullopt, c.plain);
    if (plain) {
      EXPECT_EQ(*plain, shortest(c.text));
    }
  }
  // Every decimal of up to fifteen digits in range, as services write them.
  uint64_t seed = 12345;
  for (int k = 0; k < 200000; ++k) {
    // A 64-bit linear congruential step; different bit ranges of the new seed choose the length,
    // the point and the mantissa.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The digit count is 1 to 15, within PlainDecimal's fifteen-digit limit.
    int digits = 1 + static_cast<int>((seed >> 33) % 15);
    int point = static_cast<int>((seed >> 20) % 7);
    // The mantissa is below 10^15, so it has at most fifteen digits before being cut to the chosen
    // count.
    uint64_t mantissa = (seed >> 8) % 1000000000000000u;
    std::string d = std::to_string(mantissa);
    d = d.substr(0, std::min<size_t>(d.size(), static_cast<size_t>(digits)));
    // With digits 4, point 2 and mantissa 1234…, d is "1234" and the text is "12.34". When point
    // is 0 or covers all of d, the text stays an integer.
    std::string text = point == 0 || static_cast<size_t>(point) >= d.size()
                           ? d
                           : d.substr(0, d.size() - static_cast<size_t>(point)) + "." +
                                 d.substr(d.size() - static_cast<size_t>(point));
    // Odd seeds use small values instead, "0." plus zero to three zeros plus d, for example
    // "0.000" + "5" gives "0.0005". These test the lower bound near 0.0001.
    if ((seed & 1) != 0) text = "0." + std::string(seed >> 1 & 3, '0') + d;
    auto plain = PlainDecimal(text);
    // Only texts PlainDecimal accepts are checked; a text it declines passes unchecked.
    if (plain) {
      ASSERT_EQ(*plain, shortest(text)) << text;
    }
  }
}

}  // namespace
}  // namespace cvql::driver
