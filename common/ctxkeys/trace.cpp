/*
 * Stores a span context in a Context under a key private to this file and reads it back, giving an
 * all-zero span when none was stored.
 */
#include "common/ctxkeys/trace.h"

#include <algorithm>

#include "platform/strings/strings.h"

namespace cvql::ctxkeys {
namespace {
inline constexpr cvql::ContextKey<SpanContext> kSpanKey{"ctxkeys.span"};
}  // namespace

bool SpanContext::valid() const {
  return std::any_of(trace_id.begin(), trace_id.end(), [](uint8_t b) { return b != 0; });
}

Context ContextWithSpanContext(const Context& ctx, SpanContext span) { return ctx.WithValue(kSpanKey, span); }

SpanContext SpanContextFromContext(const Context& ctx) {
  const SpanContext* span = ctx.Value(kSpanKey);
  return span ? *span : SpanContext{};
}

std::string GetTraceID(const Context& ctx) {
  SpanContext span = SpanContextFromContext(ctx);
  if (!span.valid()) return "";
  std::string out;
  for (uint8_t b : span.trace_id) {
    // The upper four bits of each byte go first, so sixteen bytes give thirty-two digits.
    out += strings::HexDigit(b >> 4);
    out += strings::HexDigit(b);
  }
  return out;
}

}  // namespace cvql::ctxkeys
