// Whether a host goes past the proxy by the no_proxy list, read as libcurl
// reads it, so that REST requests and WebSocket dials agree.
#ifndef CVQL_PLATFORM_HTTP_NO_PROXY_H_
#define CVQL_PLATFORM_HTTP_NO_PROXY_H_

#include <string_view>

namespace cvql::http {

// Entries are separated by commas or blanks; "*" alone matches every host.
// A name matches itself and its subdomains (a leading or trailing "." does
// not count), in any letter case. An IP entry (IPv6 with or without
// brackets) matches its address, or with "/bits" the range; a bit count
// that is empty, zero or no plain number stands for the exact address, and
// one past the address's width matches nothing. Entries with a port never
// match. `host` is a name or address without port.
bool NoProxyMatches(std::string_view list, std::string_view host);

}  // namespace cvql::http

#endif  // CVQL_PLATFORM_HTTP_NO_PROXY_H_
