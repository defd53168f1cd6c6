/*
 * Checks at start-up that each schema file's generated descriptor table is linked in under its own
 * path, without parsing any descriptor. It builds the generated pool lazily, assigning descriptors
 * for the outside files before the library's own. It also serves each library file's serialized
 * descriptor in gzip form. GeneratedPool does its work once through a function-local static.
 * FileDescriptorGzip reaches the pool only on the first demand for a file and keeps the bytes in a
 * per-file cache, indexed by the file's position in the schema file table.
 */
#include "common/protobuf/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/generated_message_reflection.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "common/protobuf/schema_files.h"
#include "common/protobuf/validate/validator.h"

namespace cvql::schema {
namespace {

namespace pb = google::protobuf;

// Feeds the input through the gzip stream one buffer at a time. Each Next lends a buffer of size
// bytes, n of them are filled, and the unfilled tail is handed back with BackUp so it is not
// compressed as data. For example, 100 input bytes and a first buffer of 8192 give n = 100 and
// BackUp(8092).
std::string GzipOf(const std::string& bytes) {
  std::string out;
  {
    // The streams live in an inner scope, so both are gone before out, which the sink writes into,
    // is returned.
    pb::io::StringOutputStream sink(&out);
    pb::io::GzipOutputStream::Options options;
    options.format = pb::io::GzipOutputStream::GZIP;
    pb::io::GzipOutputStream gzip(&sink, options);
    void* buffer = nullptr;
    int size = 0;
    size_t written = 0;
    // Ends once every input byte is copied or when Next can give no further buffer.
    while (written < bytes.size() && gzip.Next(&buffer, &size)) {
      const size_t n = std::min(bytes.size() - written, static_cast<size_t>(size));
      std::memcpy(buffer, bytes.data() + written, n);
      written += n;
      if (n < static_cast<size_t>(size)) gzip.BackUp(size - static_cast<int>(n));
    }
    // Close writes the end of the deflate stream and the gzip trailer; without it the bytes would
    // not decode.
    gzip.Close();
  }
  return out;
}

// Holds one once_flag and one byte string per schema table entry, both indexed by the entry's
// position.
struct GzipCache {
  explicit GzipCache(size_t n) : once(new std::once_flag[n]), bytes(n) {}
  std::unique_ptr<std::once_flag[]> once;
  std::vector<std::string> bytes;
};

}  // namespace

// The paths come out in the table's order, which is the registration order the tests check.
std::vector<std::string_view> SchemaFiles() {
  std::vector<std::string_view> out;
  for (const auto& entry : internal::SchemaFileTable()) out.push_back(entry.path);
  return out;
}

namespace internal {

// An entry counts as linked only if it has a table, that table names a file, the name matches the
// entry's path, and the size is positive. Unlinked paths are joined with ", " in table order, so
// the result is empty when every file is linked.
std::string MissingFiles(std::span<const SchemaFileEntry> files) {
  // Reads the linked tables only: parsing a descriptor here would cost every
  // start a few milliseconds.
  std::string missing;
  for (const auto& entry : files) {
    const bool linked = entry.table != nullptr && entry.table->filename != nullptr &&
                        entry.table->filename == entry.path && entry.table->size > 0;
    if (!linked) {
      if (!missing.empty()) missing += ", ";
      missing += entry.path;
    }
  }
  return missing;
}
}  // namespace internal

Status RegisterSchemas() {
  // The error lists every missing path at once rather than stopping at the first.
  if (const std::string missing = internal::MissingFiles(internal::SchemaFileTable()); !missing.empty()) {
    return Unexpected(Errorf("schema files missing from the registry: {}", missing));
  }
  return {};
}

const pb::DescriptorPool& GeneratedPool() {
  // The language runs this initializer exactly once, even when threads race on the first call.
  // Outside files go first so that the library's imports already resolve when its own tables are
  // assigned.
  static const pb::DescriptorPool* const kPool = [] {
    // protoc's own lazy path, under its locks: adds each file (imports
    // first) to the generated database and attaches its types.
    for (const auto& entry : internal::OutsideFileTable()) pb::internal::AssignDescriptors(entry.table);
    for (const auto& entry : internal::SchemaFileTable()) pb::internal::AssignDescriptors(entry.table);
    return pb::DescriptorPool::generated_pool();
  }();
  return *kPool;
}

Result<std::string> FileDescriptorGzip(std::string_view path) {
  // The cache below is sized from the table on the first call only and then serves every later
  // call.
  const auto table = internal::SchemaFileTable();
  static GzipCache cache(table.size());
  // Linear search by path; the position found selects both the once_flag and the cached bytes.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].path != path) continue;
    // Concurrent callers for the same file wait for the first to finish; different files use
    // separate flags and do not block each other.
    std::call_once(cache.once[i], [&] {
      const pb::FileDescriptor* file = GeneratedPool().FindFileByName(std::string(path));
      // Leaves the bytes empty; the flag is spent all the same, so later calls report the file as
      // not registered without looking again.
      if (file == nullptr) return;
      pb::FileDescriptorProto proto;
      file->CopyTo(&proto);
      cache.bytes[i] = GzipOf(proto.SerializeAsString());
    });
    // Empty bytes can only mean the lookup above failed, because a gzip stream always holds at
    // least its header.
    if (cache.bytes[i].empty()) return Unexpected(Errorf("schema file not registered: {}", path));
    return cache.bytes[i];
  }
  // Reached for any path outside the library's table, including outside imports that are in the
  // pool.
  return Unexpected(Errorf("not a schema file of the library: {}", path));
}

}  // namespace cvql::schema
