/*
 * Keeps one process-wide map from driver name to driver behind a single mutex. Register adds
 * entries and refuses null drivers and names already taken, Drivers lists the names, and
 * LookupDriver returns a driver or ErrUnknownDriver wrapped with the name.
 */
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/sql/sql.h"

namespace cvql::sql {
namespace {

struct Registry {
  std::mutex mu;
  // std::less<> lets find take the string_view name directly, without building a std::string
  // first.
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();  // never destroyed: drivers outlive main
  return *registry;
}

}  // namespace

Status Register(std::string name, std::shared_ptr<Driver> driver) {
  if (driver == nullptr) return Unexpected(Errorf("sql: Register driver {} is null", name));
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mu);
  if (r.drivers.contains(name)) {
    return Unexpected(Errorf("sql: Register called twice for driver {}", name));
  }
  r.drivers.emplace(std::move(name), std::move(driver));
  return {};
}

std::vector<std::string> Drivers() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  // std::map keeps its keys ordered, so the names come out sorted.
  for (const auto& [name, _] : r.drivers) names.push_back(name);
  return names;
}

Result<std::shared_ptr<Driver>> LookupDriver(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end()) {
    return Unexpected(Error(fmt::format("sql: unknown driver \"{}\"", name), ErrUnknownDriver()));
  }
  return it->second;
}

}  // namespace cvql::sql
