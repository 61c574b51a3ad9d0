// URL parts and the defaults for a missing scheme or port, and the results
// the client gives without any network traffic.
#include <gtest/gtest.h>

#include "net/InternetClient.h"
#include "net/UrlParts.h"
#include "stream/NolkDataBufferMemory.h"

using NolkUtil::UrlParts;

TEST(InetUrl, SplitsEveryPart) {
  UrlParts parts;
  ASSERT_EQ(NolkUtil::ParseURL("FTP://joe:s3cret@Patch.Example:2121/ombrix/a.zip", parts), 0);
  EXPECT_EQ(parts.scheme, "ftp");
  EXPECT_EQ(parts.user, "joe");
  EXPECT_EQ(parts.password, "s3cret");
  EXPECT_EQ(parts.host, "Patch.Example");
  EXPECT_EQ(parts.port, 2121);
  EXPECT_EQ(parts.path, "/ombrix/a.zip");
}

TEST(InetUrl, UserWithoutPasswordAndPortThatIsNoNumber) {
  UrlParts parts;
  ASSERT_EQ(NolkUtil::ParseURL("http://anna@host:8x/", parts), 0);
  EXPECT_EQ(parts.user, "anna");
  EXPECT_EQ(parts.password, "");
  EXPECT_EQ(parts.port, 0);
  ASSERT_EQ(NolkUtil::ParseURL("host.example", parts), 0);
  EXPECT_EQ(parts.scheme, "");
  EXPECT_EQ(parts.host, "host.example");
  EXPECT_EQ(parts.path, "");
}

TEST(InetUrl, RefusesMissingHostAndPasswordWithoutUser) {
  UrlParts parts;
  EXPECT_EQ(NolkUtil::ParseURL("http:///path", parts), NOLKRESULT_BAD_ARGUMENT);
  EXPECT_EQ(NolkUtil::ParseURL("http://:pw@host/", parts), NOLKRESULT_BAD_ARGUMENT);
  EXPECT_EQ(NolkUtil::ParseURL("", parts), NOLKRESULT_BAD_ARGUMENT);
}

TEST(InetUrl, DefaultPortsAndUnknownScheme) {
  UrlParts parts;
  parts.scheme = "https";
  EXPECT_EQ(NolkUtil::DefaultPort(parts), 0);
  EXPECT_EQ(parts.port, 443);
  parts = UrlParts();
  parts.scheme = "gopher";
  parts.port = -4;
  EXPECT_EQ(NolkUtil::DefaultPort(parts), NOLKRESULT_BAD_ARGUMENT);
  EXPECT_EQ(parts.port, -4);
  parts.scheme = "ftp";
  parts.port = 990;
  EXPECT_EQ(NolkUtil::DefaultPort(parts), 0);
  EXPECT_EQ(parts.port, 990);
}

TEST(InetUrl, DefaultSchemeFromPortThenHostName) {
  auto schemeOf = [](const std::string& url) {
    UrlParts parts;
    NolkUtil::ParseURL(url, parts);
    NolkUtil::DefaultScheme(parts);
    return parts.scheme;
  };
  EXPECT_EQ(schemeOf("FTP.korvel.example/x"), "ftp");
  EXPECT_EQ(schemeOf("ftpmirror:80/x"), "http");
  EXPECT_EQ(schemeOf("mirror:21/x"), "ftp");
  EXPECT_EQ(schemeOf("mirror:443/x"), "https");
  EXPECT_EQ(schemeOf("HttpsHost/x"), "https");
  EXPECT_EQ(schemeOf("patches.example/x"), "http");
  EXPECT_EQ(schemeOf("gopher://host/x"), "gopher");
}

TEST(InetUrl, UnknownSchemeAndBadUrlFailBeforeAnyTransfer) {
  NolkDataBufferMemoryDynamic destination;
  EXPECT_EQ(NolkUtil::DownloadURL("gopher://127.0.0.1:1/x", destination, 0, nullptr),
            NOLKRESULT_WRONG_FORMAT);
  EXPECT_EQ(NolkUtil::DownloadURL("http://:pw@127.0.0.1/x", destination, 0, nullptr),
            NOLKRESULT_BAD_ARGUMENT);
  std::uint64_t size = 99;
  EXPECT_EQ(NolkUtil::GetURLSize("file://localhost/etc/passwd", size), NOLKRESULT_WRONG_FORMAT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(destination.GetSize(), 0u);
}
