// Reading and writing of the service's JSON records.
//
// A record lists its fields once:
//   template <class V, class S> static void Fields(V& v, S& s) {
//     v("name", s.Name);
//     v("nullable", s.Nullable, kOmitEmpty);
//   }
// and gets both directions from that list. Reading is tolerant in the way the
// service's other clients are: keys match in any case, unknown keys are
// ignored, null leaves a field empty; a value of the wrong type, a number out
// of range, bad UTF-8 or a truncated body is an error naming the field.
// Writing is compact, fields in their listed order, optional fields left out
// when absent, and "<", ">", "&", U+2028 and U+2029 written as \u escapes.
#ifndef CVQL_DRIVER_APIV2_JSON_CODEC_H_
#define CVQL_DRIVER_APIV2_JSON_CODEC_H_

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/apiv2/uuid.h"
#include "platform/error/error.h"

namespace cvql::apiv2::json {

// Field flag: leave the field out when it holds its empty value.
enum FieldFlag { kAlways, kOmitEmpty };

// Appends `text` as a JSON string literal. Invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view text);

namespace internal {

template <class T, class = void>
struct IsRecord : std::false_type {};
struct ProbeVisitor {
  template <class F>
  void operator()(const char*, F&, FieldFlag = kAlways) {}
};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::Fields(std::declval<ProbeVisitor&>(),
                                                   std::declval<T&>()))>> : std::true_type {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// Thrown inside this module only; Decode() turns it into an Error.
struct DecodeFailure {
  std::string message;
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  template <class T>
  void Value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
      out_ += std::to_string(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      AppendQuoted(out_, v);
    } else if constexpr (std::is_same_v<T, Uuid>) {
      AppendQuoted(out_, v.String());
    } else if constexpr (IsOptional<T>::value) {
      if (v) {
        Value(*v);
      } else {
        out_ += "null";
      }
    } else if constexpr (IsVector<T>::value) {
      out_.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out_.push_back(',');
        first = false;
        Value(e);
      }
      out_.push_back(']');
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
      out_.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v) {
        if (!first) out_.push_back(',');
        first = false;
        AppendQuoted(out_, k);
        out_.push_back(':');
        AppendQuoted(out_, e);
      }
      out_.push_back('}');
    } else {
      static_assert(IsRecord<T>::value, "no JSON form for this type");
      out_.push_back('{');
      first_ = true;
      T::Fields(*this, v);
      out_.push_back('}');
      first_ = false;
    }
  }

  template <class F>
  void operator()(const char* key, const F& field, FieldFlag flag = kAlways) {
    if constexpr (IsOptional<F>::value) {
      if (!field) return;
    }
    if (flag == kOmitEmpty && field == F{}) return;
    if (!first_) out_.push_back(',');
    first_ = false;
    AppendQuoted(out_, key);
    out_.push_back(':');
    bool saved = first_;
    Value(field);
    first_ = saved;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

const char* KindName(const nlohmann::json& j);
bool KeyEqualsFold(std::string_view a, std::string_view b);

class Reader {
 public:
  template <class T>
  void Value(const nlohmann::json& j, T& v) {
    if constexpr (IsOptional<T>::value) {
      if (j.is_null()) {
        v.reset();
        return;
      }
      typename T::value_type inner{};
      Value(j, inner);
      v = std::move(inner);
    } else {
      if (j.is_null()) return;  // null leaves the field as it was
      if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) Fail(j, "bool");
        v = j.get<bool>();
      } else if constexpr (std::is_integral_v<T>) {
        ReadInteger(j, v);
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) Fail(j, "string");
        v = j.get_ref<const std::string&>();
      } else if constexpr (std::is_same_v<T, Uuid>) {
        if (!j.is_string()) Fail(j, "UUID");
        auto u = Uuid::Parse(j.get_ref<const std::string&>());
        if (!u) FailText("invalid UUID " + j.get_ref<const std::string&>());
        v = *u;
      } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) Fail(j, "array");
        v.clear();
        v.reserve(j.size());
        size_t i = 0;
        for (const auto& e : j) {
          path_.push_back("[" + std::to_string(i++) + "]");
          v.emplace_back();
          Value(e, v.back());
          path_.pop_back();
        }
      } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        if (!j.is_object()) Fail(j, "object");
        for (const auto& [k, e] : j.items()) {
          path_.push_back("." + k);
          std::string s;
          Value(e, s);
          v[k] = std::move(s);
          path_.pop_back();
        }
      } else {
        static_assert(IsRecord<T>::value, "no JSON form for this type");
        if (!j.is_object()) Fail(j, "object");
        const nlohmann::json* saved = object_;
        object_ = &j;
        T::Fields(*this, v);
        object_ = saved;
      }
    }
  }

  template <class F>
  void operator()(const char* key, F& field, FieldFlag = kAlways) {
    const nlohmann::json* found = Find(key);
    if (found == nullptr) return;
    path_.push_back(std::string(".") + key);
    Value(*found, field);
    path_.pop_back();
  }

  [[noreturn]] void FailText(const std::string& what);

 private:
  template <class T>
  void ReadInteger(const nlohmann::json& j, T& v) {
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) Fail(j, "integer in range");
      v = static_cast<T>(u);
    } else if (j.is_number_integer()) {
      auto s = j.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) Fail(j, "unsigned integer");
        if (static_cast<uint64_t>(s) > std::numeric_limits<T>::max()) Fail(j, "integer in range");
      } else {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
          Fail(j, "integer in range");
        }
      }
      v = static_cast<T>(s);
    } else {
      Fail(j, "integer");
    }
  }

  [[noreturn]] void Fail(const nlohmann::json& j, const char* want);
  const nlohmann::json* Find(std::string_view key) const;

  const nlohmann::json* object_ = nullptr;
  std::vector<std::string> path_;
};

Result<nlohmann::json> ParseDocument(std::string_view body);

}  // namespace internal

// The record as compact JSON.
template <class T>
std::string Encode(const T& value) {
  std::string out;
  internal::Writer(out).Value(value);
  return out;
}

// Reads an already parsed value (for frames whose type is read first).
template <class T>
Result<T> DecodeValue(const nlohmann::json& j) {
  T value{};
  try {
    internal::Reader().Value(j, value);
  } catch (const internal::DecodeFailure& f) {
    return Unexpected(Error(f.message));
  }
  return value;
}

// Reads one whole JSON document into a record.
template <class T>
Result<T> Decode(std::string_view body) {
  CVQL_ASSIGN_OR_RETURN(nlohmann::json j, internal::ParseDocument(body));
  return DecodeValue<T>(j);
}

}  // namespace cvql::apiv2::json

#endif  // CVQL_DRIVER_APIV2_JSON_CODEC_H_
