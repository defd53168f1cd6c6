// Opening an address in the user's web browser.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_BROWSER_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_BROWSER_H_

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::devicelogin {

// True for an absolute http or https address with a host and nothing a
// launcher could take for an option or a second argument.
bool IsBrowsableURL(std::string_view url);

// Starts the platform's launcher (xdg-open) with the address as its one
// argument, no shell between; the launcher's own output is discarded.
// Refuses any address that IsBrowsableURL rejects.
Status OpenBrowser(const std::string& url);

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_BROWSER_H_
