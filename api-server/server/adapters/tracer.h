// The process's tracer. No exporter is configured, so spans record nothing;
// the tracer exists so that traced code has one to ask for.
#ifndef CVQL_API_SERVER_SERVER_ADAPTERS_TRACER_H_
#define CVQL_API_SERVER_SERVER_ADAPTERS_TRACER_H_

#include <string>

namespace cvql::adapters {

class Tracer {
 public:
  explicit Tracer(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The tracer named "api-server/adapters", made by the process-wide
// provider on the first call (the program calls it at start).
const Tracer& GetTracer();

}  // namespace cvql::adapters

#endif  // CVQL_API_SERVER_SERVER_ADAPTERS_TRACER_H_
