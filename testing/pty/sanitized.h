// Whether this build runs under AddressSanitizer or ThreadSanitizer, which
// reserve more address space than any limit a test could set, and change
// how deep a stack goes.
#ifndef CVQL_TESTING_PTY_SANITIZED_H_
#define CVQL_TESTING_PTY_SANITIZED_H_

namespace cvql::pty {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace cvql::pty

#endif  // CVQL_TESTING_PTY_SANITIZED_H_
