// The controller client, the document fetch and the housekeeping time limit against real HTTP and
// HTTPS servers on loopback, with certificates made for the run.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "agent/agent/housekeeping/fetch_with_redirects.hpp"
#include "agent/agent/housekeeping/network_name_limit.hpp"
#include "agent/controller/auth_models.hpp"
#include "agent/controller/client.hpp"
#include "tests/agent/agent/housekeeping/housekeeping_fixture.hpp"
#include "tests/support/http/scripted_server.hpp"
#include "util/fs/read_file.hpp"
#include "util/runtime/runtime.hpp"

namespace valdori::http {
namespace {

using nlohmann::json;
using valdori::testing::ScriptedServer;
constexpr const char* kSecret = "c2VjcmV0LWtleQ";
const std::string kList =
    "[[network]]\nid = \"0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44\"\nnetwork = \"10.1.0.0/24\"\nname = \"one\"\n";

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() {
    valdori::testing::make_test_certificates(dir_.path());
    client_ = std::make_shared<HttpClient>(runtime_.executor(),
                                           ClientOptions{{util::fs::read_file(dir_ / "ca.pem").value()}});
  }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }
  boost::system::result<std::string, agent::error::Error> fetch(const std::string& url) {
    const valdori::node::SpanLog span(log::logger("test"), "fetch", "network", url);
    return block_on(agent::housekeeping::fetch_with_redirects(*client_, me_, url, span));
  }
  // The header names of a request after Host, as sent.
  static std::vector<std::string> header_names(const json& request) {
    std::vector<std::string> names;
    for (const auto& header : request["headers"]) names.push_back(header[0]);
    return names;
  }

  valdori::testing::TempDir dir_;
  util::Runtime runtime_;
  std::shared_ptr<HttpClient> client_;
  p2p::PubKey me_ = p2p::PubKey::from_bytes(std::array<std::uint8_t, 32>{7});
};

TEST_F(HttpTest, ControllerRequestsAndTheirFailures) {
  valdori::testing::LogCapture logs;
  ScriptedServer server(dir_.path());
  std::ofstream(dir_ / "latin1.txt") << "caf\xe9";
  const json big = {{"body_size", kBodyLimit + 1}};
  server.set_routes(
      {{"/ok/nodes/me/networks/config.toml", {{"hmac_secret", kSecret}, {"body", kList}}},
       {"/ok/nodes/me/metrics", {{"hmac_secret", kSecret}, {"status", 204}}},
       {"/denied/nodes/me/networks/config.toml", {{"status", 401}, {"body", "denied\nforged line"}}},
       {"/long/nodes/me/networks/config.toml", {{"status", 401}, {"body", std::string(5000, 'z')}}},
       {"/hung/nodes/me/networks/config.toml", {{"hang", true}}},
       {"/cut/nodes/me/networks/config.toml", {{"close_mid_body", true}, {"body", kList}}},
       {"/big/nodes/me/networks/config.toml", big},
       {"/latin1/nodes/me/networks/config.toml", {{"status", 500}, {"body_file", (dir_ / "latin1.txt").string()}}}});
  const auto client = [&](const std::string& base, std::string secret = kSecret) {
    return controller::ControllerClient(client_, server.origin() + base, controller::Hmac{std::move(secret)}, me_,
                                        std::chrono::milliseconds(500));
  };

  const auto listed = block_on(client("/ok").get_networks_config_toml());
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->network.at(0).name, "one");
  ASSERT_TRUE(block_on(client("/ok").upload_metrics(R"({"os":"x"})")));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0]["accepted"] && seen[1]["accepted"]);
  EXPECT_EQ(header_names(seen[0]),
            (std::vector<std::string>{"Host", "Connection", "Authorization", "Accept", "valdori-pk"}));
  EXPECT_EQ(header_names(seen[1]), (std::vector<std::string>{"Host", "Connection", "Authorization", "Content-Type",
                                                             "valdori-pk", "Content-Length"}));
  EXPECT_EQ(seen[1]["body"], R"({"os":"x"})");

  using controller::error::Kind;
  const std::pair<const char*, Kind> failures[] = {
      {"/denied", Kind::Unauthorized}, {"/hung", Kind::RequestFailed}, {"/cut", Kind::BodyRead},
      {"/big", Kind::BodyRead},        {"/latin1", Kind::BodyUtf8},    {"/missing", Kind::NotFound},
      {"/long", Kind::Unauthorized},
  };
  for (const auto& [base, kind] : failures) {
    const auto started = std::chrono::steady_clock::now();
    const auto failed = block_on(client(base).get_networks_config_toml());
    ASSERT_FALSE(failed) << base;
    EXPECT_EQ(failed.error().kind(), kind) << base << ": " << failed.error().to_string();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << base;
  }
  EXPECT_TRUE(logs.has(log::Level::trace, "Controller API response body: denied\\nforged line"));
  EXPECT_TRUE(
      logs.has(log::Level::trace, "Controller API response body: " + std::string(4096, 'z') + "... (904 more bytes)"));
  const std::size_t sent = server.requests().size();
  EXPECT_EQ(block_on(client("/ok", "c2VjcmV0LWtleQ==").get_networks_config_toml()).error().kind(),
            Kind::Authentication);
  EXPECT_EQ(server.requests().size(), sent);  // nothing sent with a bad secret
}

// The authorization server's client is the controller's: it talks HTTP and verifies HTTPS servers
// against the built-in roots only (the run's own CA is not among them).
TEST_F(HttpTest, AuthClientSendsAndVerifiesServers) {
  ScriptedServer plain(dir_.path());
  ScriptedServer secure(dir_.path(), "server");
  plain.set_routes({{"/oauth/v2/token", {{"body", R"({"error":"authorization_pending"})"}}}});
  secure.set_routes({{"/oauth/v2/token", {{"body", "{}"}}}});
  const auto client = controller::auth::create_auth_client(runtime_.executor());
  const auto send_to = [&](const std::string& base) {
    const auto url = util::Url::parse(controller::auth::token_endpoint(base));
    return block_on(client->send(*url, Request{"PUT", {{"Connection", "close"}}, "grant_type=x"}));
  };

  auto answered = send_to(plain.origin());
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ((*answered)->status(), 200u);
  const auto body = block_on((*answered)->read_body());
  ASSERT_TRUE(body);
  EXPECT_EQ(nlohmann::ordered_json::parse(*body).get<controller::auth::TokenError>().error, "authorization_pending");
  EXPECT_EQ(plain.requests().at(0)["body"], "grant_type=x");

  const auto refused = send_to(secure.origin());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("certificate verify failed"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(HttpTest, DocumentFetchOverHttpAndHttps) {
  ScriptedServer plain(dir_.path());
  ScriptedServer trusted(dir_.path(), "server");
  ScriptedServer untrusted(dir_.path(), "untrusted");
  ScriptedServer other_name(dir_.path(), "other_name");
  const std::string doc = "network = \"10.1.0.0/24\"\n";
  const std::string secure = "https://alice:s3cret@127.0.0.1:" + std::to_string(trusted.port());
  trusted.set_routes({{"/doc", {{"basic", "alice:s3cret"}, {"body", doc}}},
                      {"/encoded", {{"basic", "bob:p@ss w]"}, {"body", doc}}},
                      {"/hop", {{"status", 307}, {"headers", {{"Location", "doc"}}}}}});
  plain.set_routes(
      {{"/to-https", {{"status", 302}, {"headers", {{"Location", secure + "/hop"}}}}},
       {"/loop", {{"status", 301}, {"headers", {{"Location", "/loop"}}}}},
       {"/r1", {{"status", 303}, {"headers", {{"Location", "/r2"}}}}},
       {"/r2", {{"status", 308}, {"headers", {{"Location", "/r3"}}}}},
       {"/r3", {{"status", 302}, {"headers", {{"Location", "/r4"}}}}},
       {"/r4", {{"status", 302}, {"headers", {{"Location", "/ok"}}}}},
       {"/ok", {{"body", doc}}},
       {"/interim", {{"interim", {100, 103}}, {"body", doc}}},
       {"/switching", {{"interim", {101}}, {"body", doc}}},
       {"/endless-interim", {{"interim", std::vector(1000, 102)}, {"body", doc}}},
       {"/escaped", {{"status", 302}, {"headers", {{"Location", "/a%2fc"}}}}},
       {"/a%2fc", {{"body", doc}}},
       {"/bad-location", {{"status", 302}, {"headers", {{"Location", "/ok\x01"}}}}},
       {"/to-colon-user",
        {{"status", 302},
         {"headers", {{"Location", "http://a%3Ab:pw@127.0.0.1:" + std::to_string(plain.port()) + "/colon-user"}}}}},
       {"/colon-user", {{"basic", "a:b:pw"}, {"body", doc}}},
       // The fifth redirect's Location does not parse, but only the sixth request would use it.
       {"/f1", {{"status", 302}, {"headers", {{"Location", "/f2"}}}}},
       {"/f2", {{"status", 302}, {"headers", {{"Location", "/f3"}}}}},
       {"/f3", {{"status", 302}, {"headers", {{"Location", "/f4"}}}}},
       {"/f4", {{"status", 302}, {"headers", {{"Location", "/f5"}}}}},
       {"/f5", {{"status", 302}, {"headers", {{"Location", "http://[bad"}}}}}});
  untrusted.set_routes({{"/doc", {{"body", doc}}}});
  other_name.set_routes({{"/doc", {{"body", doc}}}});

  using agent::error::Kind;
  struct Case {
    std::string url;
    std::optional<Kind> failure;  // absent: the document arrives
    std::string text = {};        // the error's text, when it matters
  };
  const Case cases[] = {
      {plain.origin() + "/to-https", std::nullopt},
      {plain.origin() + "/r1", std::nullopt},
      {plain.origin() + "/escaped", std::nullopt},  // "/a%2fc" is asked for as it is
      {plain.origin() + "/interim", std::nullopt},
      {plain.origin() + "/switching", Kind::ConfigParse,
       "Configuration parse error: HTTP request failed with status '101 Switching Protocols'"},
      {plain.origin() + "/endless-interim", Kind::HttpClient,
       "HTTP client error: response head: more than 16 interim (1xx) responses before the final one"},
      // The password "p@ss w]" as it may stand in a URL: the last "@" ends the credentials.
      {"https://bob:p@ss w]@127.0.0.1:" + std::to_string(trusted.port()) + "/encoded", std::nullopt},
      {plain.origin() + "/loop", Kind::ConfigParse,
       "Configuration parse error: Too many redirects (max 5): " + plain.origin() + "/loop"},
      {plain.origin() + "/bad-location", Kind::HttpClient},  // the parser refuses the head
      {plain.origin() + "/f1", Kind::ConfigParse,
       "Configuration parse error: Too many redirects (max 5): " + plain.origin() + "/f1"},
      {plain.origin() + "/f5", Kind::UrlParse},
      // A user name with ":" cannot travel in Basic credentials, neither asked for nor redirected to.
      {"http://a%3Ab:pw@127.0.0.1:" + std::to_string(plain.port()) + "/colon-user", Kind::Http,
       "HTTP error: the user name in http://****:****@127.0.0.1:" + std::to_string(plain.port()) +
           "/colon-user holds a \":\", which HTTP Basic authentication cannot carry"},
      {plain.origin() + "/to-colon-user", Kind::Http},
      {plain.origin() + "/none", Kind::ConfigParse,
       "Configuration parse error: HTTP request failed with status '404 Not Found'"},
      {"https://127.0.0.1:" + std::to_string(trusted.port()) + "/doc", Kind::ConfigParse},  // no credentials: 401
      {untrusted.origin() + "/doc", Kind::HttpClient},
      {"https://localhost:" + std::to_string(other_name.port()) + "/doc", Kind::HttpClient},
  };
  for (const Case& c : cases) {
    const auto fetched = fetch(c.url);
    if (!c.failure) {
      ASSERT_TRUE(fetched) << c.url << ": " << fetched.error().to_string();
      EXPECT_EQ(*fetched, doc);
      continue;
    }
    ASSERT_FALSE(fetched) << c.url;
    EXPECT_EQ(fetched.error().kind(), *c.failure) << c.url << ": " << fetched.error().to_string();
    if (!c.text.empty()) {
      EXPECT_EQ(fetched.error().to_string(), c.text);
    }
  }
  std::size_t loops = 0;
  for (const auto& request : plain.requests()) loops += request["path"] == "/loop";
  EXPECT_EQ(loops, agent::housekeeping::kMaxRequests);
  for (const auto& request : plain.requests()) EXPECT_NE(request["path"], "/colon-user");
  // Every request names the node; the credentials travel only in the Authorization header.
  for (const auto& request : trusted.requests()) {
    EXPECT_EQ(header_names(request).at(2), "valdori-pk");
    EXPECT_EQ(request["path"].get<std::string>().find("alice"), std::string::npos);
  }
}

}  // namespace
}  // namespace valdori::http

namespace valdori::agent::housekeeping::testing {
namespace {

// Every spelling of an http URL that the configuration takes is fetched as http.
TEST_F(HousekeepingTest, HttpUrlsAreFetchedWhateverTheirSpelling) {
  valdori::testing::ScriptedServer server(dir());
  const std::string document = network_document(me(), true, {});
  server.set_routes({{"/upper", {{"body", document}}},
                     {"/mixed", {{"body", document}}},
                     {"/no-slashes", {{"basic", "alice:s3cret"}, {"body", document}}}});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string urls[] = {"HTTP://" + host + "/upper", "HtTp://" + host + "/mixed",
                              "http:alice:s3cret@" + host + "/no-slashes"};
  for (const std::string& url : urls) join(url);
  auto inner = this->inner();

  run_pass(inner);

  for (const std::string& url : urls) {
    EXPECT_EQ(network(inner, url).health, NetworkHealth{NetworkHealth::Ok{}})
        << url << ": " << debug(network(inner, url).health);
  }
  EXPECT_EQ(server.requests().size(), std::size(urls));
}

// A name the configuration file cannot take is refused at WARN, whether the controller lists a new
// network so named or renames a joined one; the file keeps what it had, the other network syncs.
TEST_F(HousekeepingTest, AControllerNetworkNameTooLongForTheFileIsRefused) {
  const std::string too_long = "\\u001b" + std::string(kMaxNetworkNameBytes, 'x');
  const std::string refusal =
      "Network error: network name of 1025 bytes, more than the 1024 the configuration file "
      "takes: \\x1b" +
      std::string(63, 'x') + "... (961 more bytes)";
  const std::string other = "controller://5d2c0a57-3f0e-4c39-8d7b-0e6a1f9b2c11";
  const struct {
    std::string listed_name, other_name, warning;
    std::map<std::string, std::string> saved;
  } cases[] = {
      {too_long, "two", "Not joining controller network " + kControllerUrl + ": " + refusal, {{other, "two"}}},
      {"one",
       too_long,
       "Failed to retrieve network config: " + refusal + " network=" + other,
       {{kControllerUrl, "one"}, {other, "two"}}},
  };
  const auto entry = [](const std::string& url, const std::string& name) {
    return "[[network]]\nid = \"" + url.substr(13) + "\"\nnetwork = \"10.1.0.0/24\"\nname = \"" + name + "\"\n";
  };
  valdori::testing::ScriptedServer server(dir());
  for (const auto& c : cases) {
    const std::string list = entry(kControllerUrl, c.listed_name) + entry(other, c.other_name);
    server.set_routes({{"/nodes/me/networks/config.toml", {{"body", list}}}, {"/nodes/me/metrics", {{"status", 204}}}});
    config().controller.emplace().url = server.origin();
    config().controller->shared_secret = "c2VjcmV0";
    config().networks.clear();
    join(other, false, "two");
    ASSERT_TRUE(config().save(config_path()));
    auto inner = this->inner();
    logs().clear();

    run_pass(inner);

    EXPECT_EQ(lines(log::Level::warn), std::vector<std::string>{c.warning});
    std::map<std::string, std::string> saved;
    for (const auto& [url, network] : AgentConfig::load(config_path()).value().networks) {
      saved[network.config_url] = network.name.value();
    }
    EXPECT_EQ(saved, c.saved);
  }
}

TEST_F(HousekeepingTest, ADocumentThatDoesNotArriveInTimeKeepsTheDesiredState) {
  valdori::testing::ScriptedServer server(dir());
  server.set_routes({{"/slow", {{"hang", true}}}});
  const std::string url = server.origin() + "/slow";
  join(url).desired_state = sentinel_state();
  auto inner = this->inner();
  inner->limits.retrieve = std::chrono::milliseconds(300);

  run_pass(inner);

  const Network& slow = network(inner, url);
  EXPECT_EQ(slow.health, (NetworkHealth{NetworkHealth::RetrieveConfigError{
                             "Timeout of 300 ms exceeded while attempting to retrieve network config"}}));
  EXPECT_EQ(slow.desired_state, sentinel_state());
}

}  // namespace
}  // namespace valdori::agent::housekeeping::testing
