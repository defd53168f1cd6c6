// Placeholder bodies; replaced by the libcurl transport.
#include "platform/http/http.h"

namespace cvql::http {
namespace {
Error NotYet() { return Error("http: not implemented yet"); }
}  // namespace

std::string QueryEscape(std::string_view s) { return std::string(s); }
Result<std::string> QueryUnescape(std::string_view s) { return std::string(s); }
std::string PathEscape(std::string_view s) { return std::string(s); }
Result<std::string> PathUnescape(std::string_view s) { return std::string(s); }
Result<Values> Values::Parse(std::string_view) { return Unexpected(NotYet()); }
std::string Values::Get(std::string_view) const { return ""; }
const std::vector<std::string>& Values::All(std::string_view) const {
  static const std::vector<std::string>* empty = new std::vector<std::string>();
  return *empty;
}
bool Values::Has(std::string_view) const { return false; }
void Values::Set(std::string, std::string) {}
void Values::Add(std::string, std::string) {}
void Values::Del(std::string_view) {}
std::string Values::Encode() const { return ""; }
Result<URL> URL::Parse(std::string_view) { return Unexpected(NotYet()); }
std::string URL::String() const { return ""; }
std::string URL::EscapedPath() const { return path; }
std::string URL::Hostname() const { return host; }
std::string URL::Port() const { return ""; }
std::string URL::RequestURI() const { return path; }
Values URL::Query() const { return {}; }
URL URL::JoinPath(std::initializer_list<std::string_view>) const { return *this; }

MultipartWriter::MultipartWriter() {}
Status MultipartWriter::SetBoundary(std::string) { return Unexpected(NotYet()); }
std::string MultipartWriter::FormDataContentType() const { return ""; }
Status MultipartWriter::CreatePart(const std::vector<std::pair<std::string, std::string>>&,
                                   std::string_view) { return Unexpected(NotYet()); }
Status MultipartWriter::CreateFormField(std::string_view, std::string_view) { return Unexpected(NotYet()); }
Status MultipartWriter::CreateFormFile(std::string_view, std::string_view, std::string_view) {
  return Unexpected(NotYet());
}
Status MultipartWriter::CreateFormFileFrom(std::string_view, std::string_view, std::istream&) {
  return Unexpected(NotYet());
}
std::string MultipartWriter::Finish() { return ""; }
std::string EscapeQuotes(std::string_view s) { return std::string(s); }

std::string CanonicalHeaderKey(std::string_view key) { return std::string(key); }
void Header::Add(std::string_view, std::string_view) {}
void Header::Set(std::string_view, std::string_view) {}
std::string Header::Get(std::string_view) const { return ""; }
std::vector<std::string> Header::Values(std::string_view) const { return {}; }
bool Header::Has(std::string_view) const { return false; }
void Header::Del(std::string_view) {}
Status Request::BufferBody() { return {}; }
Result<Request> NewRequest(const Context&, std::string_view, std::string_view, std::string) {
  return Unexpected(NotYet());
}
CVQL_FIXED_ERROR(ErrLineTooLongValue, "http: line too long")
CVQL_FIXED_ERROR(ErrBodyClosedValue, "http: read on closed response body")
const Error& ErrLineTooLong() { return ErrLineTooLongValue(); }
const Error& ErrBodyClosed() { return ErrBodyClosedValue(); }
Body Body::FromString(std::string) { return Body(); }
Body& Body::operator=(Body&&) noexcept { return *this; }
Body::~Body() {}
Result<size_t> Body::Read(std::span<char>) { return Unexpected(NotYet()); }
Result<std::optional<std::string>> Body::ReadLine(size_t) { return Unexpected(NotYet()); }
Result<std::string> Body::ReadAll() { return Unexpected(NotYet()); }
void Body::Close() {}
struct CurlTransport::Impl {};
CurlTransport::CurlTransport(TransportOptions o) : options_(std::move(o)), insecure_(options_.insecure_skip_verify) {}
CurlTransport::~CurlTransport() = default;
Result<Response> CurlTransport::RoundTrip(Request&) { return Unexpected(NotYet()); }
const std::shared_ptr<CurlTransport>& DefaultTransport() {
  static const auto* t = new std::shared_ptr<CurlTransport>(std::make_shared<CurlTransport>());
  return *t;
}
Result<Response> Client::Do(Request) const { return Unexpected(NotYet()); }
Result<Response> Client::Do(const Context&, Request) const { return Unexpected(NotYet()); }
Result<Response> Client::Get(const Context&, std::string_view) const { return Unexpected(NotYet()); }
Result<Response> Client::Post(const Context&, std::string_view, std::string_view, std::string) const {
  return Unexpected(NotYet());
}
Result<Response> Client::PostForm(const Context&, std::string_view, const Values&) const {
  return Unexpected(NotYet());
}
std::shared_ptr<Transport> Client::EffectiveTransport() const {
  return transport_ ? transport_ : DefaultTransport();
}
std::shared_ptr<Client> DefaultClient() { return std::make_shared<Client>(); }
void SetDefaultClient(std::shared_ptr<Client>) {}
Result<std::optional<URL>> ProxyFromEnvironment(const URL&) { return std::nullopt; }
std::string_view StatusText(int) { return ""; }
Result<std::string> DumpRequestOut(Request&, bool) { return Unexpected(NotYet()); }
Result<std::string> DumpResponse(Response&, bool) { return Unexpected(NotYet()); }

}  // namespace cvql::http
