// Operations written by hand for properties and property sets: the
// user-visible form of a property, the merge of organisation properties,
// and the database read (Scan) and write (Value) of the 18 property sets,
// which validate the set on the way in and on the way out.
#ifndef CVQL_COMMON_PROTOBUF_TYPE_PROPERTY_UTIL_H_
#define CVQL_COMMON_PROTOBUF_TYPE_PROPERTY_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"
#include "protobuf/type/object_properties.pb.h"
#include "protobuf/type/property.pb.h"

namespace io::corvane::protobuf::type {

// A property's value by kind: double, text, 64-bit integer, bool, bytes,
// 32-bit integer.
using PropertyValue =
    std::variant<double, std::string, std::int64_t, bool, std::vector<std::uint8_t>, std::int32_t>;

struct UserPropertyResult {
  std::string name;
  std::optional<PropertyValue> value;
  bool visible = false;  // user-visible and holding a value
};

// The name and value of a property shown to users. A property that is not
// user-visible gives nothing; a user-visible one without a value gives
// nothing and logs an error through the context's "UserProperty" logger.
UserPropertyResult UserProperty(const Property* property, const cvql::Context& ctx);

// Each key field that `other` holds replaces this set's whole property;
// `other`'s additional properties are appended after this set's own.
void Merge(OrganizationProperties* self, const OrganizationProperties* other);

// Scan: reads a stored column value (the set's JSON text as bytes) into the
// set and validates it. Anything but bytes is an error and leaves the set
// as it was; a decoding error is returned as it came; a broken rule gives
// "validation failed: ..." with the decoded content kept.
// Value: validates the set and gives its JSON text as bytes to store; an
// invalid set gives "validation failed: ..." and nothing to store.
#define CVQL_PROPERTY_SET_STORAGE(Set) \
  cvql::Status Scan(Set* set, const cvql::sql::Value& stored); \
  cvql::Result<cvql::sql::Value> Value(const Set& set);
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

#endif  // CVQL_COMMON_PROTOBUF_TYPE_PROPERTY_UTIL_H_
