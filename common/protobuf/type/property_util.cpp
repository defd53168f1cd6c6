/*
 * Implements the property helpers. Storage of every property set goes through two private helpers:
 * ScanSet checks for bytes, decodes the JSON into the set and then validates it, while ValueOfSet
 * validates first and then encodes. The macro stamps a typed Scan/Value pair for each set that
 * forwards to them. UserProperty maps a Property's value oneof onto PropertyValue, and Merge
 * copies singular fields through reflection before appending the repeated list. Each ScanSet or
 * ValueOfSet call builds its own Validator.
 */
#include "common/protobuf/type/property_util.h"

#include <google/protobuf/descriptor.h>

#include "common/ctxkeys/ctxkeys.h"
#include "common/protobuf/json.h"
#include "common/protobuf/validate/validator.h"

namespace io::corvane::protobuf::type {
namespace {

namespace pb = google::protobuf;

// Names the variant alternative held by a stored value, for error text; any index not listed
// (above 6) is reported as "a bool".
std::string_view StoredKind(const cvql::sql::Value& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "text";
    case 2: return "a 64-bit integer";
    case 3: return "an integer";
    case 4: return "a double";
    case 5: return "a point in time";
    case 6: return "bytes";
    default: return "a bool";
  }
}

// The order of steps gives the rules in the header. The kind check comes first, so a non-bytes
// value leaves the set untouched. Decoding errors are returned without wrapping. Validation comes
// after decoding, so a set that breaks a rule keeps what was decoded; for example, credentialsHash
// holding intValue 1 decodes and then fails with "validation failed: ...".
cvql::Status ScanSet(pb::Message* set, const cvql::sql::Value& stored) {
  const auto* bytes = std::get_if<cvql::sql::Bytes>(&stored);
  if (bytes == nullptr) {
    return cvql::Unexpected(cvql::Errorf("cannot scan {} into {}: the stored value must be bytes",
                                         StoredKind(stored), set->GetDescriptor()->full_name()));
  }
  // Views the bytes as text without copying them; the view lives only as long as `stored`, which
  // covers the FromJson call.
  const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  CVQL_RETURN_IF_ERROR(cvql::schema::FromJson(json, set));
  auto validator = cvql::schema::Validator::New();
  if (!validator) return cvql::Unexpected(cvql::Wrap(validator.error(), "failed to initialize validator"));
  if (auto valid = validator->Validate(*set); !valid) {
    return cvql::Unexpected(cvql::Wrap(valid.error(), "validation failed"));
  }
  return {};
}

// Validates before encoding, so an invalid set produces no bytes. The JSON text is then copied
// into a Bytes value; an empty StoreProperties stores "{}".
cvql::Result<cvql::sql::Value> ValueOfSet(const pb::Message& set) {
  auto validator = cvql::schema::Validator::New();
  if (!validator) return cvql::Unexpected(cvql::Wrap(validator.error(), "failed to initialize validator"));
  if (auto valid = validator->Validate(set); !valid) {
    return cvql::Unexpected(cvql::Wrap(valid.error(), "validation failed"));
  }
  CVQL_ASSIGN_OR_RETURN(std::string json, cvql::schema::ToJson(set));
  return cvql::sql::Value(cvql::sql::Bytes(json.begin(), json.end()));
}

}  // namespace

// Null, a missing config and any visibility other than user all give the default result (not
// visible, empty name, no value) and write no log.
UserPropertyResult UserProperty(const Property* property, const cvql::Context& ctx) {
  if (property == nullptr || !property->has_config() ||
      property->config().visibility() != PROPERTY_VISIBILITY_USER) {
    return {};
  }
  UserPropertyResult out;
  switch (property->oneof_value_case()) {
    case Property::kDoubleValue: out.value = property->double_value(); break;
    case Property::kStringValue: out.value = property->string_value(); break;
    // The casts pick the exact variant alternative, so long_value lands as int64 and int_value as
    // int32 instead of converting to another kind.
    case Property::kLongValue: out.value = static_cast<std::int64_t>(property->long_value()); break;
    case Property::kBoolValue: out.value = property->bool_value(); break;
    case Property::kBytesValue:
      out.value = std::vector<std::uint8_t>(property->bytes_value().begin(), property->bytes_value().end());
      break;
    case Property::kIntValue: out.value = static_cast<std::int32_t>(property->int_value()); break;
    // A user-visible property with no value logs once through the "UserProperty" logger and
    // returns the default result; its name is not filled, because name is set only after the
    // switch.
    case Property::ONEOF_VALUE_NOT_SET: {
      cvql::ctxkeys::GetLogger(ctx, "UserProperty")
          .Error(cvql::Errorf("unknown property value type {}", "<nil>"),
                 "unable to handle property value type", {{"PropertyName", property->name()}});
      return {};
    }
  }
  out.name = property->name();
  out.visible = true;
  return out;
}

// A null on either side makes this a no-op. Each singular field that `other` holds replaces this
// set's whole message with CopyFrom, not a field-by-field merge, so a config on this set's
// query_timeout is lost. Fields that `other` lacks keep this set's values.
void Merge(OrganizationProperties* self, const OrganizationProperties* other) {
  if (self == nullptr || other == nullptr) return;
  const pb::Descriptor* d = OrganizationProperties::descriptor();
  const pb::Reflection* r = OrganizationProperties::GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) continue;  // additional_properties, below
    if (r->HasField(*other, f)) r->MutableMessage(self, f)->CopyFrom(r->GetMessage(*other, f));
  }
  // A copy first: `other` may be this set itself.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const auto extra = other->additional_properties();
  for (const Property& p : extra) *self->add_additional_properties() = p;
}

// Each use below expands to one Scan and one Value overload for that set type, both forwarding to
// the shared helpers.
#define CVQL_PROPERTY_SET_STORAGE(Set) \
  cvql::Status Scan(Set* set, const cvql::sql::Value& stored) { return ScanSet(set, stored); } \
  cvql::Result<cvql::sql::Value> Value(const Set& set) { return ValueOfSet(set); }
CVQL_PROPERTY_SET_STORAGE(OrganizationProperties)
CVQL_PROPERTY_SET_STORAGE(StoreProperties)
CVQL_PROPERTY_SET_STORAGE(SecretProperties)
CVQL_PROPERTY_SET_STORAGE(ConnectorProperties)
CVQL_PROPERTY_SET_STORAGE(DatabaseProperties)
CVQL_PROPERTY_SET_STORAGE(SchemaProperties)
CVQL_PROPERTY_SET_STORAGE(RelationProperties)
CVQL_PROPERTY_SET_STORAGE(StreamProperties)
CVQL_PROPERTY_SET_STORAGE(ChangelogProperties)
CVQL_PROPERTY_SET_STORAGE(MaterializedViewProperties)
CVQL_PROPERTY_SET_STORAGE(IndexProperties)
CVQL_PROPERTY_SET_STORAGE(TableProperties)
CVQL_PROPERTY_SET_STORAGE(ColumnProperties)
CVQL_PROPERTY_SET_STORAGE(FunctionProperties)
CVQL_PROPERTY_SET_STORAGE(DescriptorSourceProperties)
CVQL_PROPERTY_SET_STORAGE(PhysicalRegionProperties)
CVQL_PROPERTY_SET_STORAGE(SchemaRegistryProperties)
CVQL_PROPERTY_SET_STORAGE(QueryProperties)
#undef CVQL_PROPERTY_SET_STORAGE

}  // namespace io::corvane::protobuf::type
