// The HTTP(S) client's request shape beyond plain downloads: a POST with
// headers and a body against a loopback HTTPS server whose certificate is
// trusted through a CA file, and header values that would smuggle headers.
#include <gtest/gtest.h>

#include "platform/net/http_client.h"
#include "support/http_server.h"

TEST(HttpClient, PostWithHeadersBodyAndOwnCertificate) {
    testing_support::HttpTestServer server(true);
    ASSERT_TRUE(server.ok());
    platform::HttpRequest request;
    request.method = "POST";
    request.url = server.Url("/api/telemetry?x=1");
    request.headers = {{"Content-Type", "application/json"}, {"X-Test", "值 1"}};
    request.body = "{\"events\":[1,2]}";
    request.userAgent = "screen-test";
    request.connectTimeout = std::chrono::milliseconds(5000);
    request.totalTimeout = std::chrono::milliseconds(20000);
    request.caFile = server.caFile();
    platform::HttpResponse response = platform::HttpPerform(request);
    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "POST /api/telemetry?x=1\n值 1\n{\"events\":[1,2]}");
    EXPECT_NE(server.RequestLog().find("/api/telemetry?x=1\tscreen-test"), std::string::npos);

    // The system's store alone does not know the test's certificate.
    request.caFile.clear();
    response = platform::HttpPerform(request);
    EXPECT_FALSE(response.completed);
    EXPECT_EQ(response.status, 0);

    request.caFile = server.caFile();
    request.headers = {{"X-Test", "a\r\nX-Evil: 1"}};
    response = platform::HttpPerform(request);
    EXPECT_FALSE(response.completed);
    EXPECT_EQ(server.RequestLog().find("X-Evil"), std::string::npos);
}
