// Writes one YAML document of typed values, as one-shot mode writes it, for
// yaml_readers_test.py to read back with PyYAML and ruamel.yaml, and beside
// it what each value must read back as:
//
//   yaml_readback_sample <dir>   writes <dir>/values.yaml, <dir>/values.expect.json
//
// The document holds one row; each value is a column of it. A text is its
// own column name, so that names are read back too.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/lib/render/row_writer.h"
#include "platform/strings/utf8.h"

namespace {

using cvql::sql::BigInt;
using cvql::sql::Bytes;
using cvql::sql::Time;
using cvql::sql::Value;
using nlohmann::json;

constexpr int64_t kYear0 = -62167219200;  // 0000-01-01T00:00:00Z, the day of every TIME
constexpr int64_t kYear1 = -62135596800;
constexpr int64_t kYear10000 = 253402300800;

struct Sample {
  Value value;
  // Set for a value that must read back as this text instead of its own
  // type (a time no reader can hold).
  const char* as_text = nullptr;
};

std::vector<Sample> Samples() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Sample> s;
  for (double d : {1e-7,
                   1e6,
                   5e-324,
                   0.0,
                   100.0,
                   5.0,
                   1e3,
                   -0.0,
                   0.5,
                   -12.05,
                   0.0001,
                   1e-5,
                   123456.789,
                   500000.0,
                   999999.999999999,
                   1e15,
                   1e16,
                   1e21,
                   1e22,
                   9007199254740992.0,
                   0.1 + 0.2,
                   -1.5e300,
                   1.7976931348623157e308,
                   -1.7976931348623157e308,
                   2.2250738585072014e-308,
                   1e-310,
                   -4.9406564584124654e-324,
                   123456789012345680000.0,
                   std::numeric_limits<double>::quiet_NaN(),
                   inf,
                   -inf}) {
    s.push_back({d});
  }
  for (int64_t i : {int64_t{0}, int64_t{-42}, int64_t{17}, std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min()}) {
    s.push_back({i});
  }
  for (const char* b : {"18446744073709551615", "-170141183460469231731687303715884105728", ""}) {
    s.push_back({BigInt{b}});
  }
  for (const char* t :
       {// Floats to either reader.
        "+.inf", "+.INF", "+.Inf", "-.inf", ".inf", ".NaN", ".nan", ".NAN", "1e3", "1E+3", "1.0e-07", "5.",
        ".5", "+.5", ".5e3", "-0", "1:20.5", "1_000.5",
        // Integers.
        "1_000", "0x1F", "0o17", "017", "0b101", "1:20", "12:30:00", "+1", "-1", "123", "1__", "+_1",
        // Forms a reader takes for a number and then fails to convert.
        "._", "0x_", "0b_",
        // Timestamps, dates among them, and ones a reader fails to convert.
        "2001-12-14 21:59:43", "2026-03-08T02:30:00Z", "2001-12-14t21:59:43.10-05:00", "2001-12-14",
        "2001-1-4 1:59:43.10 -5", "2001-12-14 21:59:43 Z", "2024-02-30", "2001-13-01", "0000-01-01",
        "0000-01-01 12:34:56",
        // Booleans and null, in every spelling.
        "y", "n", "Y", "N", "yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF",
        "true", "True", "TRUE", "false", "False", "FALSE", "null", "Null", "NULL", "~", "",
        // The merge and value keys.
        "<<", "=",
        // Indicators, comments and blanks.
        "- x", "? x", ": x", "#x", "a #b", "a: b", "a:", "-", "?", ":", "---", "...", "%x", "@x", "`x", "!x",
        "&x", "*x", "|x", ">x", "'x'", "\"x\"", "[x]", "{x}", ",x", " a", "a ", "  ", "\ta", "a\t",
        // Control characters and non-ASCII.
        "a\x01"
        "b",
        "\x7f", "tab\tin", "line\nbreak", "cr\r", "caf\xC3\xA9", "nel \xC2\x85", "csi \xC2\x9B",
        "ls \xE2\x80\xA8", "bom \xEF\xBB\xBF", "\xEF\xBF\xBE", "lone \xff", "\xF0\x9F\x98\x80",
        // Plain texts that only look close to another type.
        "plain", "abc1", "1-2", "tRuE", "yES", "nULL", "Offset", "yes please", "nan", "inf", "NaN",
        "Infinity", "+.nan", "-.nan", "0:20", "1:60", "_", "_1", "0x", "0o", "2024-01", "2001-1-4",
        "2001-12-14 21:59", "<a", "a#b", "a:b", "x=y", "2001-12-14 21:59:43 ", "1.5 m"}) {
    s.push_back({std::string(t)});
  }
  s.push_back({std::monostate{}});
  s.push_back({true});
  s.push_back({false});
  s.push_back({Bytes{0, 1, 2, 253, 254, 255}});
  s.push_back({Bytes{'a'}});
  s.push_back({Bytes{}});
  // Times of day (TIME) lie in year 0, which no reader can hold.
  s.push_back({Time{kYear0 + 45296, 500000000, 0}, "0000-01-01T12:34:56.5Z"});
  s.push_back({Time{kYear0, 0, 0}, "0000-01-01T00:00:00Z"});
  s.push_back({Time{kYear0 + 86399, 7, 0}, "0000-01-01T23:59:59.000000007Z"});
  // Timestamps with zones and fractions.
  s.push_back({Time{1704164645, 123000000, 0}});
  s.push_back({Time{1704164645, 0, 5400}});
  s.push_back({Time{1136214245, 0, -7 * 3600}});
  s.push_back({Time{1136214245, 123456789, 19800}});
  s.push_back({Time{0, 0, 0}});
  s.push_back({Time{-1, 500000000, 0}});
  s.push_back({Time{kYear1 + 86400, 0, -3600}});
  s.push_back({Time{kYear10000 - 86400, 999999999, 0}});
  // Past what Python's datetime holds at the time's offset or in UTC.
  s.push_back({Time{kYear1, 0, 0}, "0001-01-01T00:00:00Z"});
  s.push_back({Time{kYear1 - 1800, 0, 3600}, "0001-01-01T00:30:00+01:00"});
  s.push_back({Time{kYear10000 + 1800, 0, -3600}, "9999-12-31T23:30:00-01:00"});
  s.push_back({Time{kYear10000 - 1, 999999500, 0}, "9999-12-31T23:59:59.9999995Z"});
  s.push_back({Time{0, 0, 25 * 3600}, "1970-01-02T01:00:00+25:00"});
  s.push_back({Time{kYear10000, 0, 0}, "10000-01-01 00:00:00 +0000 UTC"});
  return s;
}

std::string Shortest(double d) {
  char buf[40];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

std::string Hex(const Bytes& b) {
  std::string out;
  for (uint8_t c : b) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// What the value reads back as: {"type", "value"} (the value as a text that
// Python turns into one of that type exactly), or for a timestamp its
// instant and offset.
json Expected(const Sample& s) {
  if (s.as_text != nullptr) return {{"type", "str"}, {"value", s.as_text}};
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {{"type", "null"}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"type", "str"}, {"value", cvql::strings::RepairUtf8(v)}};
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return {{"type", "int"}, {"value", std::to_string(v)}};
        } else if constexpr (std::is_same_v<T, BigInt>) {
          return {{"type", "int"}, {"value", v.decimal.empty() ? "0" : v.decimal}};
        } else if constexpr (std::is_same_v<T, double>) {
          return {{"type", "float"}, {"value", Shortest(v)}};
        } else if constexpr (std::is_same_v<T, Time>) {
          return {
              {"type", "datetime"}, {"seconds", v.seconds}, {"nanos", v.nanos}, {"offset", v.offset_seconds}};
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return {{"type", "bytes"}, {"value", Hex(v)}};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {{"type", "bool"}, {"value", v}};
        }
      },
      s.value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: yaml_readback_sample <dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<Sample> samples = Samples();
  std::vector<std::string> columns;
  std::vector<Value> row;
  json expect = json::array();
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto* text = std::get_if<std::string>(&samples[i].value);
    columns.push_back(text != nullptr ? *text : "c" + std::to_string(i));
    row.push_back(samples[i].value);
    json e = Expected(samples[i]);
    e["key"] = cvql::strings::RepairUtf8(columns.back());
    expect.push_back(std::move(e));
  }
  std::ofstream yaml(dir + "/values.yaml", std::ios::binary);
  auto writer = cvql::render::NewRowWriter("yaml", columns, yaml);
  if (auto st = writer->Row(row); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  if (auto st = writer->Finish(); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::ofstream out(dir + "/values.expect.json", std::ios::binary);
  out << expect.dump(1) << '\n';
  yaml.close();
  out.close();
  return yaml && out ? 0 : 1;
}
