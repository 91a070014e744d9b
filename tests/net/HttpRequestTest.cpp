#include "net/HttpRequest.h"

#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using http_test::Text;

// Referer repeats the full URL. Host leaves out the port when the URL gives none.
TEST(HttpRequestTest, DefaultHeadIsExact) {
    CHttpRequest request;
    request.url.SetFromText("http://example.org/upload/x?a=1");
    EXPECT_EQ("POST /upload/x?a=1 HTTP/1.1\r\n"
              "Referer: http://example.org/upload/x?a=1\r\n"
              "Host: example.org\r\n"
              "Accept: */*\r\n"
              "Content-Type: multipart/form-data\r\n"
              "Connection: close\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "\r\n",
              Text(request.Head()));
}

// Each optional field is set here, so each of its header lines appears. A port given in the URL
// stays in Host, as "h:8443". "X-Other=1=2" is split at the first '=' only, so its value is "1=2".
TEST(HttpRequestTest, EveryFieldInItsPlace) {
    CHttpRequest request;
    request.url.SetFromText("https://h:8443/a/b?x=1");
    request.method = "GET";
    request.version = "1.0";
    request.userAgent = "launcher.exe;master/1.1";
    request.authorization = "Basic YWxpY2U6c2VjcmV0";
    request.contentLength = 12;
    request.acceptEncoding = "deflate";
    request.contentEncoding = "deflate";
    request.connection = HttpConnectionKeepAlive;
    request.headers.Add("Session-Key=abc");
    request.headers.Add("X-Other=1=2");
    EXPECT_EQ("GET /a/b?x=1 HTTP/1.0\r\n"
              "Referer: https://h:8443/a/b?x=1\r\n"
              "Host: h:8443\r\n"
              "Authorization: Basic YWxpY2U6c2VjcmV0\r\n"
              "User-Agent: launcher.exe;master/1.1\r\n"
              "Accept: */*\r\n"
              "Content-Type: multipart/form-data\r\n"
              "Accept-Encoding: deflate\r\n"
              "Content-Length: 12\r\n"
              "Content-Encoding: deflate\r\n"
              "Connection: Keep-Alive\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "Session-Key: abc\r\n"
              "X-Other: 1=2\r\n"
              "\r\n",
              Text(request.Head()));
}

// Setting transferEncoding to chunked drops Content-Length even though contentLength is 5000. An
// empty contentType drops Content-Type, and HttpConnectionNone drops Connection. absoluteUri puts
// the whole URL in the request line.
TEST(HttpRequestTest, ChunkedBodyHasNoLengthAndProxyGetsTheWholeUrl) {
    CHttpRequest request;
    request.url.SetFromText("http://h/p");
    request.contentLength = 5000;
    request.transferEncoding = "chunked";
    request.contentType = "";
    request.connection = HttpConnectionNone;
    request.absoluteUri = true;
    EXPECT_EQ("POST http://h/p HTTP/1.1\r\n"
              "Referer: http://h/p\r\n"
              "Host: h\r\n"
              "Accept: */*\r\n"
              "Transfer-Encoding: chunked\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "\r\n",
              Text(request.Head()));
}

// LoggedHead masks the Authorization value, Session-Key, proxy-authorization and the password
// query parameter. The password is masked in both the request line and Referer. username and other
// headers stay visible.
TEST(HttpRequestTest, LoggedHeadHidesCredentialsOnly) {
    CHttpRequest request;
    request.url.SetFromText("http://h/cgi?login&username=bob&password=p4ss&cmd=login");
    request.authorization = "Basic c2VjcmV0";
    request.headers.Add("Session-Key=k-123");
    request.headers.Add("proxy-authorization=Basic eHl6");
    request.headers.Add("X-Visible=shown");
    std::string logged = Text(request.LoggedHead());
    std::string sent = Text(request.Head());
    // Each secret must be missing from the logged head but present in the sent one, so the masking
    // touches only the log copy.
    for (const char* secret : {"c2VjcmV0", "k-123", "eHl6", "p4ss"}) {
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret;
        EXPECT_NE(std::string::npos, sent.find(secret)) << secret;
    }
    EXPECT_NE(std::string::npos, logged.find("Authorization: <hidden>\r\n"));
    EXPECT_NE(std::string::npos, logged.find("Session-Key: <hidden>\r\n"));
    EXPECT_NE(std::string::npos, logged.find("X-Visible: shown\r\n"));
    EXPECT_EQ(0u, logged.find("POST /cgi?login&username=bob&password=<hidden>&cmd=login "));
    EXPECT_NE(std::string::npos,
              logged.find("Referer: http://h/cgi?login&username=bob&password=<hidden>&cmd=login"));
    // Apart from the masked values, both heads are the same lines.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'),
              std::count(logged.begin(), logged.end(), '\n'));
}
