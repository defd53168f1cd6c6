// Errors as values. An Error is a cheap, immutable handle to a chain of
// causes: each link has its full text, an optional typed detail (a "kind")
// and the cause it wraps. Wrapping keeps the cause so that callers can ask
// Is(err, ErrFoo()) or As<Kind>(err) about anything below them.
#ifndef CVQL_PLATFORM_ERROR_ERROR_H_
#define CVQL_PLATFORM_ERROR_ERROR_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

namespace cvql {

class Error {
 public:
  // A leaf error with the given text.
  explicit Error(std::string text);

  // An error whose text is `text` and which keeps `cause` attached. The text
  // is used as given; see Wrap() for the usual "prefix: cause" form.
  Error(std::string text, Error cause);

  // An error carrying a typed detail that As<T>() finds along the chain.
  template <typename T>
  static Error WithDetail(T detail, std::string text, std::optional<Error> cause = std::nullopt) {
    auto holder = std::make_shared<const T>(std::move(detail));
    return Error(std::move(text), std::move(cause), std::move(holder), &typeid(T));
  }

  const std::string& message() const { return node_->text; }
  // The wrapped cause, if any.
  std::optional<Error> Unwrap() const;
  // Identity: true only for copies of the same error value.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Detail of exactly type T on this link (not the chain), or null.
  template <typename T>
  const T* DetailAs() const {
    if (node_->detail_type == nullptr || *node_->detail_type != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->detail.get());
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> detail;
    const std::type_info* detail_type = nullptr;
  };
  Error(std::string text, std::optional<Error> cause, std::shared_ptr<const void> detail,
        const std::type_info* type);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// A leaf error with formatted text.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error whose text is `prefix`, ": ", then the cause's text; the cause
// stays attached, so Is and As still find it.
Error Wrap(Error cause, std::string_view prefix);

template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// The system's text for errno `err` in lower case, as a cause reads after
// ": " in a message.
std::string SystemCause(int err);

// True when `target` (by identity) is anywhere on the chain of `err`.
bool Is(const Error& err, const Error& target);

// The first detail of type T along the chain, or null.
template <typename T>
const T* As(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->Unwrap()) {
    if (const T* d = e->DetailAs<T>()) return d;
  }
  return nullptr;
}

// Declares a fixed error whose identity is stable for the process, built on
// first use (no static constructors): `CVQL_FIXED_ERROR(ErrFoo, "foo")`; the
// second argument is its text or an Error to copy.
// Never destroyed: threads that the program did not join may still copy it
// while exit() runs.
#define CVQL_FIXED_ERROR(name, text) \
  inline const ::cvql::Error& name() { \
    static const ::cvql::Error& kError = *new ::cvql::Error{text}; \
    return kError; \
  }

}  // namespace cvql

// Early return on failure:
//   CVQL_RETURN_IF_ERROR(DoThing());
//   CVQL_ASSIGN_OR_RETURN(auto value, Compute());
#define CVQL_CONCAT_INNER_(a, b) a##b
#define CVQL_CONCAT_(a, b) CVQL_CONCAT_INNER_(a, b)

#define CVQL_RETURN_IF_ERROR(expr) \
  do { \
    if (auto cvql_status_ = (expr); !cvql_status_) \
      return ::cvql::Unexpected(std::move(cvql_status_).error()); \
  } while (0)

#define CVQL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr); \
  if (!tmp) return ::cvql::Unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

#define CVQL_ASSIGN_OR_RETURN(lhs, expr) \
  CVQL_ASSIGN_OR_RETURN_IMPL_(CVQL_CONCAT_(cvql_result_, __LINE__), lhs, expr)

#endif  // CVQL_PLATFORM_ERROR_ERROR_H_
