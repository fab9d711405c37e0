// The source a client is counted as, for throttling and connection caps: an
// IPv4 address as it is, an IPv6 address by its /64 network (one subscriber
// usually holds a whole /64, so single addresses would cost it nothing), and
// an IPv4-mapped IPv6 address as the IPv4 address. Pure functions.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace vls {

// "192.0.2.7" -> "192.0.2.7"; "2001:db8:1:2:3:4:5:6" -> "2001:db8:1:2::/64";
// "::ffff:192.0.2.7" -> "192.0.2.7". A text that is no address stays as it is.
std::string sourceKey(std::string_view address);
// The same for a socket address; "" for a family other than IPv4 and IPv6.
std::string sourceKey(const sockaddr* sa);
// The plain address text of a socket address ("" for other families).
std::string addressText(const sockaddr* sa);

}  // namespace vls
