// The schema library's JSON reader over any text, into the messages it reads
// from outside (a property set as Scan reads it, a column, a packet with its
// packed message), the first byte choosing which: nothing ends the process,
// and what reads is written and reads back to the same message.
#include <memory>
#include <string>

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include "common/protobuf/json.h"
#include "fuzz/fuzz.h"
#include "protobuf/type/column.pb.h"
#include "protobuf/type/object_properties.pb.h"
#include "protobuf/type/packet.pb.h"

namespace {

namespace pb = google::protobuf;
namespace type = io::corvane::protobuf::type;

std::unique_ptr<pb::Message> Chosen(uint8_t choice) {
  switch (choice % 5) {
    case 0: return std::make_unique<type::StoreProperties>();
    case 1: return std::make_unique<type::OrganizationProperties>();
    case 2: return std::make_unique<type::RelationProperties>();
    case 3: return std::make_unique<type::Column>();
    default: return std::make_unique<type::Packet>();
  }
}

// Equal as values, packed messages unpacked: a NaN equals a NaN. -0 and 0
// count as equal too: protobuf's reader takes the integer literal -0, which
// its printer writes for a negative zero, as +0.
bool Same(const pb::Message& a, const pb::Message& b) {
  pb::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  pb::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  return differencer.Compare(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<pb::Message> message = Chosen(data[0]);
  if (!cvql::schema::FromJson(cvql::fuzz::Text(data + 1, size - 1), message.get())) return 0;
  auto json = cvql::schema::ToJson(*message);
  FUZZ_CHECK(json.has_value());
  std::unique_ptr<pb::Message> back(message->New());
  FUZZ_CHECK(cvql::schema::FromJson(*json, back.get()).has_value());
  FUZZ_CHECK(Same(*message, *back));
  return 0;
}
