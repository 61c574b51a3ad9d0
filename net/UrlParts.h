// The parts of a download URL ("scheme://user:password@host:port/path") and
// the defaults the internet client fills in for a missing scheme or port.
#pragma once

#include <cstdint>
#include <string>

#include "KernelStandard/ResultCodes.h"

namespace NolkUtil {

struct UrlParts {
  std::string scheme;  // lower case; empty when the URL has none
  std::string host;
  std::int32_t port = 0;  // 0 when absent or not a number
  std::string user;
  std::string password;
  std::string path;  // from the first "/" after the host; may be empty
};

// Splits `url`; 5 for a URL without a host or with a password but no user.
NolkResult ParseURL(const std::string& url, UrlParts& parts);

// A port of 0 or below becomes the scheme's default (http 80, https 443,
// ftp 21); any other scheme gives 5 and leaves the port as it is.
NolkResult DefaultPort(UrlParts& parts);

// A missing scheme is taken from the port (21 ftp, 80 http, 443 https),
// else from the start of the host name ("ftp", "https", "http", without
// regard to case), else "http".
void DefaultScheme(UrlParts& parts);

}  // namespace NolkUtil
