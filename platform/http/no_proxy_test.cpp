#include "platform/http/no_proxy.h"

#include <gtest/gtest.h>

namespace cvql::http {
namespace {

TEST(NoProxyTest, ListEntriesMatchHosts) {
  struct Case {
    const char* list;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      // IPv4 addresses and ranges.
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/31", "10.0.0.1", true},
      {"10.0.0.0/31", "10.0.0.2", false},
      {"10.0.0.7/32", "10.0.0.7", true},
      {"0.0.0.0/1", "127.0.0.1", true},
      {"0.0.0.0/1", "128.0.0.1", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      // A bad or zero bit count is the exact address, never every host.
      {"10.0.0.0/x", "10.1.2.3", false},
      {"10.0.0.0/x", "10.0.0.0", true},
      {"10.0.0.0/", "10.9.9.9", false},
      {"10.0.0.0/", "10.0.0.0", true},
      {"192.168.77.1/junk", "8.8.8.8", false},
      {"192.168.77.1/junk", "192.168.77.1", true},
      {"10.0.0.0/0", "1.2.3.4", false},
      {"10.0.0.0/0", "10.0.0.0", true},
      {"10.0.0.0/000", "10.0.0.1", false},
      {"10.0.0.0/24x", "10.0.0.9", false},
      {"10.0.0.0/+8", "10.1.1.1", false},
      {"10.0.0.0/-8", "10.1.1.1", false},
      {"10.0.0.0/ 8", "10.1.1.1", false},  // the blank ends the entry: "10.0.0.0/" and "8"
      // A count past the address's width matches nothing, itself included.
      {"10.0.0.1/33", "10.0.0.1", false},
      {"10.0.0.1/4294967328", "10.0.0.1", false},
      {"10.0.0.1/99999999999999999999999", "10.0.0.1", false},
      {"10.0.0.0/008", "10.200.0.1", true},
      // IPv6, with or without brackets.
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12::1", true},
      {"[fd00::]/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"FD00::/8", "fd12::1", true},
      {"fd00::/x", "fd12::1", false},
      {"fd00::/x", "fd00::", true},
      {"::/0", "::1", false},
      {"::1/128", "::1", true},
      {"::1/129", "::1", false},
      {"::1/99999999999999999999999", "::1", false},
      // The families never meet.
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"::/1", "10.0.0.1", false},
      // Names: themselves and their subdomains, in any case.
      {"corp.example", "corp.example", true},
      {"corp.example", "api.corp.example", true},
      {".corp.example", "api.corp.example", true},
      {"corp.example.", "corp.example", true},
      {"corp.example", "notcorp.example", false},
      {"corp.example", "example", false},
      {"CORP.Example", "Api.Corp.EXAMPLE", true},
      {"corp.example", "api.corp.example.", true},
      {"10.example", "10.example", true},
      {"10.0.0.0/8", "10.example", false},
      {"0.0.1", "10.0.0.1", false},  // an address is no name with subdomains
      {".", "corp.example", false},
      // "*" alone matches every host; in a list it is a name like others.
      {"*", "anything.example", true},
      {"*", "10.0.0.1", true},
      {" * ", "anything.example", true},
      {"*,corp.example", "anything.example", false},
      // Entries with a port never match.
      {"corp.example:443", "corp.example", false},
      {"10.0.0.1:80", "10.0.0.1", false},
      // Commas and blanks separate, in any number.
      {"a.example, b.example\tcorp.example", "x.corp.example", true},
      {",,, 10.0.0.1 ,", "10.0.0.1", true},
      {"", "corp.example", false},
      {"corp.example", "", false},
      {"corp.example", ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.match)
        << "list \"" << c.list << "\" host \"" << c.host << "\"";
  }
}

}  // namespace
}  // namespace cvql::http
