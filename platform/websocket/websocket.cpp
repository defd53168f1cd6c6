// Placeholder bodies; replaced by the Beast client.
#include "platform/websocket/websocket.h"

namespace cvql::websocket {

CVQL_FIXED_ERROR(ErrClosedValue, "websocket: connection closed")
CVQL_FIXED_ERROR(ErrHandshakeTimeoutValue, "websocket: handshake timed out")
const Error& ErrClosed() { return ErrClosedValue(); }
const Error& ErrHandshakeTimeout() { return ErrHandshakeTimeoutValue(); }

Status Conn::WriteJSON(const Context& ctx, const nlohmann::json& value) {
  return WriteText(ctx, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Result<nlohmann::json> Conn::ReadJSON(const Context& ctx) {
  CVQL_ASSIGN_OR_RETURN(std::string text, ReadText(ctx));
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Unexpected(Error("websocket: message is not JSON"));
  return j;
}

Result<std::unique_ptr<Conn>> Dial(const Context&, std::string_view, const http::Header&,
                                   const DialOptions&) {
  return Unexpected(Error("websocket: not implemented yet"));
}

}  // namespace cvql::websocket
