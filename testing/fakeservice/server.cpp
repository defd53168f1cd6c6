#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice {

// Placeholder while the network side is being written: every call is valid,
// Start() reports that nothing serves yet.
struct Server::Impl {
  Options options;
  std::string pem;
};

Server::Server(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}
Server::~Server() { Stop(); }
void Server::Handle(std::string, std::string, Handler) {}
void Server::HandleStream(std::string, std::string, StreamHandler) {}
void Server::HandleWebSocket(std::string, WebSocketHandler) {}
void Server::Use(Middleware) {}
Status Server::Start() { return Unexpected(Errorf("fake service: serving is not available yet")); }
void Server::Stop() {}
uint16_t Server::port() const { return impl_->options.port; }
std::string Server::BaseUrl() const { return ""; }
std::string Server::WebSocketBaseUrl() const { return ""; }
const std::string& Server::CertificatePem() const { return impl_->pem; }
std::vector<Request> Server::Requests() const { return {}; }
std::vector<Request> Server::RequestsTo(std::string_view) const { return {}; }
std::vector<WebSocketFrame> Server::WebSocketFrames() const { return {}; }
void Server::ClearRecord() {}
std::optional<Request> Server::WaitForRequest(std::function<bool(const Request&)>,
                                              std::chrono::steady_clock::duration) const {
  return std::nullopt;
}
bool Server::WaitForRequestCount(std::size_t, std::chrono::steady_clock::duration) const { return false; }
bool Server::WaitForFrameCount(std::size_t, std::chrono::steady_clock::duration) const { return false; }
std::size_t Server::OpenConnections() const { return 0; }

}  // namespace cvql::fakeservice
