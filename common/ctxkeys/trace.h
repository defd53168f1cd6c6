// The tracing interface's span context, carried in a Context. Nothing in
// the client starts spans; the trace id is read for log lines.
#ifndef CVQL_COMMON_CTXKEYS_TRACE_H_
#define CVQL_COMMON_CTXKEYS_TRACE_H_

#include <array>
#include <cstdint>
#include <string>

#include "platform/context/context.h"

namespace cvql::ctxkeys {

struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  bool valid() const;
};

Context ContextWithSpanContext(const Context& ctx, SpanContext span);
// The span context of the context's current span; all zeros without one.
SpanContext SpanContextFromContext(const Context& ctx);

// The trace id as 32 lower-case hexadecimal digits; empty without a span.
std::string GetTraceID(const Context& ctx);

}  // namespace cvql::ctxkeys

#endif  // CVQL_COMMON_CTXKEYS_TRACE_H_
