/*
 * Drives api::Client against an in-process TestServer. srv.Respond sets the answer, and srv.last,
 * count and requests show what actually arrived. The tests cover the empty-owner guard, mapping of
 * non-2xx answers to api::Error, header assembly, request signing, transport and URL failures,
 * cancellation, connection reuse, and decoding of the health and owners answers.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/test_server.h"

namespace vault::api {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

const base::Context kCtx = base::Context::Background();

class ClientTest : public ::testing::Test {
 protected:
  // srv is declared before client, so it is already constructed when its url() seeds the client.
  ClientTest() : client(NewClient(srv.url())) {}
  TestServer srv;
  Client client;
};

TEST(NewClientTest, TrimsTrailingSlashes) {
  // Both trailing slashes go, and the standard transport carries a 30-second timeout.
  Client c = NewClient("https://vault.example.com//");
  EXPECT_EQ(c.BaseURL, "https://vault.example.com");
  ASSERT_NE(c.HTTP, nullptr);
  EXPECT_EQ(c.HTTP->timeout(), 30s);
}

// The guard fires before any request, so the server count stays 0 and the sentinel matches with
// base::is. The same call with an owner then makes exactly one request.
TEST_F(ClientTest, EmptyOwnerSendsNothing) {
  srv.Respond(200, R"({"vaults":[]})");
  auto r = client.ListVaults(kCtx, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(),
            "no namespace: run `vault login` and then `vault init`, or pass --owner");
  EXPECT_TRUE(base::is(r.err(), ErrNoNamespace));
  EXPECT_EQ(srv.count(), 0u);

  ASSERT_TRUE(client.ListVaults(kCtx, "acme").ok());
  EXPECT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().target, "/api/owners/acme/vaults");
}

// Cases cover a full JSON error, an empty body, an HTML page, a message without a code, a code
// without a message, and keys in other letter cases beside an extra field. Without a code the text
// falls back to "server returned N", even when a message was decoded.
TEST_F(ClientTest, ErrorAnswers) {
  client.UnauthorizedHint = "Run `vault login` to sign in again.";
  struct Case {
    int status;
    std::string body;
    std::string want;
    std::string code, message;
  } cases[] = {
      {401, R"({"error":"unauthorized","message":"token expired"})",
       "unauthorized (401): token expired\n\nRun `vault login` to sign in again.", "unauthorized",
       "token expired"},
      {401, "", "server returned 401\n\nRun `vault login` to sign in again.", "", ""},
      {500, "<html><body>Internal Server Error</body></html>", "server returned 500", "", ""},
      {403, R"({"message":"forbidden here"})", "server returned 403", "", "forbidden here"},
      {409, R"({"error":"policy_bounds"})", "policy_bounds (409): ", "policy_bounds", ""},
      {404, R"({"Error":"not_found","MESSAGE":"no such item","extra":1})",
       "not_found (404): no such item", "not_found", "no such item"},
  };
  for (const auto& c : cases) {
    // An empty or "<"-leading body is labelled text/html; all others are labelled JSON.
    srv.Respond(c.status, c.body,
                c.body.empty() || c.body[0] == '<' ? "text/html" : "application/json");
    auto r = client.GetItem(kCtx, "acme", "vlt_1", "itm_1");
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.err().text(), c.want);
    const Error* e = AsAPIError(r.err());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Status, c.status);
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Message, c.message);
    EXPECT_EQ(e->Hint.empty(), c.status != 401);
    EXPECT_TRUE(HasStatus(r.err(), c.status));
  }
}

TEST_F(ClientTest, AnyTwoHundredIsSuccess) {
  // 201 and 202 succeed exactly like 200.
  for (int status : {200, 201, 202}) {
    srv.Respond(status, R"({"id":"vlt_1","name":"work"})");
    auto r = client.CreateVault(kCtx, "acme", "work");
    ASSERT_TRUE(r.ok()) << status;
    EXPECT_EQ(r->ID, "vlt_1");
  }
}

TEST_F(ClientTest, NoContentAnswer) {
  // A 204 shows the split by endpoint kind. A raw endpoint returns "", and ClaimOwner returns an
  // empty error. CreateVault fails while decoding, and that failure carries no api::Error.
  srv.Respond(204, "");
  // Raw and unread answers succeed with nothing.
  auto raw = client.GetKeyholder(kCtx, "acme", "usr_1");
  ASSERT_TRUE(raw.ok()) << raw.err().text();
  EXPECT_EQ(*raw, "");
  EXPECT_FALSE(client.ClaimOwner(kCtx, "acme"));
  // A decoding endpoint reports the decoding failure, not an api::Error.
  auto v = client.CreateVault(kCtx, "acme", "work");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(AsAPIError(v.err()), nullptr);
}

TEST_F(ClientTest, BodyCappedAt32MiB) {
  // A 40 MiB answer (40u << 20 = 41943040 bytes) comes back cut to exactly 32 MiB (33554432
  // bytes), without an error.
  srv.Respond(200, std::string(40u << 20, 'x'), "application/octet-stream");
  auto raw = client.GetKeyholder(kCtx, "acme", "usr_1");
  ASSERT_TRUE(raw.ok()) << raw.err().text();
  EXPECT_EQ(raw->size(), 33554432u);
}

// With no token, no body and no Sign, only Accept is added. Setting Token and sending a body then
// adds the Authorization and Content-Type headers.
TEST_F(ClientTest, StandardHeaders) {
  // No token: no Authorization header at all.
  ASSERT_TRUE(client.ListOwners(kCtx).ok());
  auto got = srv.last();
  EXPECT_FALSE(got.has("Authorization"));
  EXPECT_EQ(got.header("Accept"), "application/json");
  EXPECT_FALSE(got.has("Content-Type"));
  EXPECT_FALSE(got.has("X-Vault-Agent-Proof"));

  client.Token = "tok-123";
  ASSERT_FALSE(client.ClaimOwner(kCtx, "acme"));
  got = srv.last();
  EXPECT_EQ(got.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/api/owners");
  EXPECT_EQ(got.body, R"({"owner":"acme"})");
}

// The empty Idempotency-Key is dropped. The lower-case "accept" replaces the default, so exactly
// one Accept arrives, carrying the caller's value.
TEST_F(ClientTest, ExtraHeaders) {
  auto r = client.doWithHeaders(
      kCtx, "GET", "/api/x", {{"Idempotency-Key", ""}, {"X-Trace", "t1"}, {"accept", "text/plain"}},
      std::nullopt);
  ASSERT_TRUE(r.ok()) << r.err().text();
  auto got = srv.last();
  EXPECT_FALSE(got.has("Idempotency-Key"));
  EXPECT_EQ(got.header("X-Trace"), "t1");
  EXPECT_EQ(got.headers.count("Accept"), 1u);
  EXPECT_EQ(got.header("Accept"), "text/plain");
}

// Records each call to Sign so the test can check what was signed.
struct SignCall {
  std::string method, url;
  std::optional<std::string> body;
};

// Sign returns "proof-N", where N is its own call count, so each request's header shows which call
// made it. The signed URL omits the query the server still receives. A GET passes no body, a PUT
// passes its body byte for byte including newlines, and an explicit proof to Access bypasses Sign.
TEST_F(ClientTest, SignsTheURLWithoutItsQuery) {
  std::vector<SignCall> calls;
  client.Sign = [&calls](const std::string& m, const std::string& u,
                         const std::optional<std::string>& b) -> base::Result<std::string> {
    calls.push_back({m, u, b});
    return std::string("proof-") + std::to_string(calls.size());
  };
  ASSERT_TRUE(client.ListDeliveries(kCtx, "acme", "whk_1", 5).ok());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].url, srv.url() + "/api/owners/acme/webhooks/whk_1/deliveries");
  EXPECT_FALSE(calls[0].body.has_value());
  EXPECT_EQ(srv.last().target, "/api/owners/acme/webhooks/whk_1/deliveries?limit=5");
  EXPECT_EQ(srv.last().header("X-Vault-Agent-Proof"), "proof-1");

  ASSERT_FALSE(client.PutKeyholder(kCtx, "acme", "usr_1", "{\n  \"a\": 1\n}"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "PUT");
  EXPECT_EQ(calls[1].body, std::optional<std::string>("{\n  \"a\": 1\n}"));
  EXPECT_EQ(srv.last().header("X-Vault-Agent-Proof"), "proof-2");

  // A proof the caller already made is sent unchanged and Sign is not asked.
  srv.Respond(200, R"({"shareB":"b"})");
  ASSERT_TRUE(
      client.Access(kCtx, "acme", "vlt_1", "itm_1", R"({"agentId":"agt_1"})", "given").ok());
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(srv.last().header("X-Vault-Agent-Proof"), "given");
}

// The signing error aborts the request, so the server sees nothing. The message quotes the path
// with its query.
TEST_F(ClientTest, SignFailureSendsNothing) {
  client.Sign = [](const std::string&, const std::string&,
                   const std::optional<std::string>&) -> base::Result<std::string> {
    return base::Error::New("identity locked");
  };
  auto r = client.doWithHeaders(kCtx, "GET", "/api/x?a=b", {}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text(), "api: signing GET /api/x?a=b: identity locked");
  EXPECT_EQ(srv.count(), 0u);
}

TEST(ClientFailureTest, BadURL) {
  // The space in the host fails URL parsing. Only the quoted-URL prefix is checked, because the
  // rest comes from the parser.
  Client c = NewClient("http://exa mple.com");
  auto r = c.Health(kCtx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text().rfind("api: bad url \"http://exa mple.com/api/health\": ", 0), 0u)
      << r.err().text();
}

TEST(ClientFailureTest, ConnectionRefused) {
  // The port comes from a server destroyed at the end of the block, so the connection is expected
  // to be refused. A transport failure like this holds no api::Error.
  int port;
  {
    TestServer gone;
    port = gone.port();
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Client c = NewClient(base);
  auto r = c.ListOwners(kCtx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text().rfind("api: GET /api/owners: Get \"" + base + "/api/owners\": ", 0), 0u)
      << r.err().text();
  EXPECT_EQ(AsAPIError(r.err()), nullptr);
}

// "/api/owners" stalls before answering, so cancellation lands before any answer. Other paths send
// "[" and then stall, so cancellation lands while the body is read and the error gets the "read"
// prefix.
TEST_F(ClientTest, CancelMidRequest) {
  srv.Handle([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/owners") {
      srv.Stall(5s);
      res.set_content("{}", "application/json");
      return;
    }
    res.set_chunked_content_provider("application/json",
                                     [this](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         sink.write("[", 1);
                                         return true;
                                       }
                                       srv.Stall(5s);
                                       sink.done();
                                       return true;
                                     });
  });
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/api/owners",
       "api: GET /api/owners: Get \"" + srv.url() + "/api/owners\": context canceled"},
      {"/api/owners/acme/keyholders/k",
       "api: read GET /api/owners/acme/keyholders/k: context canceled"},
  };
  for (const auto& c : cases) {
    Client fresh = NewClient(srv.url());
    auto ctx = base::Context::WithCancel();
    // Cancelling after 150 ms and finishing under 700 ms shows the 5-second stall is cut short.
    // The error also matches base::ErrCanceled.
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(150ms);
      ctx.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = fresh.doWithHeaders(ctx, "GET", c.path, {}, std::nullopt);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text(), c.want);
    EXPECT_TRUE(base::is(r.err(), base::ErrCanceled));
    EXPECT_LT(took, 700ms);
  }
}

// Three requests arriving from one client port means one kept-alive connection served all of them.
TEST_F(ClientTest, ReusesTheConnection) {
  ASSERT_TRUE(client.ListOwners(kCtx).ok());
  ASSERT_TRUE(client.ListVaults(kCtx, "acme").ok());
  ASSERT_FALSE(client.ClaimOwner(kCtx, "acme"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
  EXPECT_EQ(reqs[2].remote_port, reqs[0].remote_port);
}

// An object answer is returned whole, including nested values. An array or non-JSON answer is an
// error.
TEST_F(ClientTest, Health) {
  srv.Respond(200, R"({"issuer":"https://id.example.com","cliClientId":"cli","mode":{"x":1}})");
  auto h = client.Health(kCtx);
  ASSERT_TRUE(h.ok()) << h.err().text();
  EXPECT_EQ((*h)["issuer"], "https://id.example.com");
  EXPECT_EQ((*h)["mode"]["x"], 1);
  EXPECT_EQ(srv.last().target, "/api/health");

  srv.Respond(200, "[1,2]");
  EXPECT_FALSE(client.Health(kCtx).ok());
  srv.Respond(200, "not json");
  EXPECT_FALSE(client.Health(kCtx).ok());
}

// The key matches in any letter case and extra keys are ignored. A missing or null "owners" gives
// an empty list. A string there, or an empty body, fails to decode.
TEST_F(ClientTest, ListOwners) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
    bool ok;
  } cases[] = {
      {R"({"owners":["acme","beta"]})", {"acme", "beta"}, true},
      {R"({"Owners":["acme"],"other":true})", {"acme"}, true},
      {R"({})", {}, true},
      {R"({"owners":null})", {}, true},
      {R"({"owners":"acme"})", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    srv.Respond(200, c.body);
    auto r = client.ListOwners(kCtx);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.body;
    }
  }
}

}  // namespace
}  // namespace vault::api
