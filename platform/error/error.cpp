/*
 * Builds each Error as a new shared node that points at its cause's node, so a wrap never copies
 * the chain and copies of one error share its identity. Unwrap steps one link down, and Is walks
 * the whole chain comparing nodes by identity, never by text.
 */
#include "platform/error/error.h"

#include <cstring>

namespace cvql {

std::string SystemCause(int err) {
  std::string cause = std::strerror(err);
  // Only an ASCII capital first letter is lowered, so "Permission denied" reads "permission
  // denied" after ": "; an empty text is returned as is.
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z')
    cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  return cause;
}

Error::Error(std::string text) : Error(std::move(text), std::nullopt, nullptr, nullptr) {}

Error::Error(std::string text, Error cause)
    : Error(std::move(text), std::optional<Error>(std::move(cause)), nullptr, nullptr) {}

Error::Error(std::string text, std::optional<Error> cause, std::shared_ptr<const void> detail,
             const std::type_info* type) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  if (cause) node->cause = cause->node_;
  node->detail = std::move(detail);
  node->detail_type = type;
  node_ = std::move(node);
}

std::optional<Error> Error::Unwrap() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

Error Wrap(Error cause, std::string_view prefix) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.message().size());
  text.append(prefix).append(": ").append(cause.message());
  return Error(std::move(text), std::move(cause));
}

bool Is(const Error& err, const Error& target) {
  // The walk starts at err itself, so a target that is err matches at once, and it stops at the
  // link without a cause.
  for (std::optional<Error> e = err; e; e = e->Unwrap()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace cvql
