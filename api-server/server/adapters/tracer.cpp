#include "api-server/server/adapters/tracer.h"

namespace cvql::adapters {

namespace {
// The default provider: hands out tracers that record nothing.
class NoopTracerProvider {
 public:
  Tracer MakeTracer(std::string name) const { return Tracer(std::move(name)); }
};
}  // namespace

const Tracer& GetTracer() {
  static const Tracer kTracer = NoopTracerProvider().MakeTracer("api-server/adapters");
  return kTracer;
}

}  // namespace cvql::adapters
