// Credentials in URLs, however spelt, stay out of every log line (at TRACE) and the status report
// that name a URL: retrieval, redirects, the firewall rebuild and the report's network list.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "agent/agent/firewall/agent_firewall.hpp"
#include "agent/agent/status/status.hpp"
#include "tests/agent/agent/housekeeping/housekeeping_fixture.hpp"
#include "tests/support/http/scripted_server.hpp"

namespace valdori::agent::housekeeping::testing {
namespace {

// How a spelling reaches the agent: as a network's URL, as the Location of a redirect, or both.
enum Role : unsigned { kNetworkUrl = 1, kLocation = 2, kBoth = 3 };

std::size_t lines_starting(const std::vector<valdori::testing::CapturedEvent>& events, const std::string& text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(events, [&](const auto& event) { return event.text.starts_with(text); }));
}

TEST_F(HousekeepingTest, NoSpellingOfAPasswordReachesTheLogOrTheStatusReport) {
  valdori::testing::ScriptedServer server(dir());
  const std::string port = std::to_string(server.port());
  const std::string host = "127.0.0.1:" + port;
  // Every password holds "s3cret", percent-encoded or not. As a Location from an http URL, an
  // "http:" text without "//" holds no credentials but a path (the next test).
  const std::pair<std::string, Role> spellings[] = {
      {"http:alice:s3cret@" + host + "/doc?slash-less", kNetworkUrl},
      {"http:alice:s3cret@" + host + "/doc?next=http://x@y", kNetworkUrl},
      {"http://alice:s3cret@" + host + "/doc?then=http://x@y", kBoth},
      {"//bob:s3cret@" + host + "/doc?scheme-relative", kLocation},
      {"https:bob:s3cret@" + host + "/doc?slash-less-to-another-scheme", kLocation},
      {"http://al%40ce:s3cret%2B%40@" + host + "/doc?percent-encoded", kBoth},
      {"HTTP://alice:s3cret@" + host + "/doc?upper-case", kBoth},
      {"http://alice:s3cret@[::1]:" + port + "/doc?ipv6", kBoth},
      {"http://a%3Ab:s3cret@" + host + "/doc?refused", kBoth},
      {"//a%3Ab:s3cret@" + host + "/doc?refused-scheme-relative", kLocation},
      {"//carol:s3cret@[::1/doc?unresolvable", kLocation},
      {"http://127.0.0.1:#s3cret@" + host + "/doc?password-read-as-fragment", kNetworkUrl},
  };
  nlohmann::json routes = {{"/doc", {{"body", network_document(me(), true, {})}}}};
  std::size_t networks = 0;
  std::size_t redirects = 0;
  for (std::size_t i = 0; i < std::size(spellings); ++i) {
    const auto& [text, role] = spellings[i];
    if ((role & kNetworkUrl) != 0) {
      join(text);
      ++networks;
    }
    if ((role & kLocation) != 0) {
      const std::string via = "/via" + std::to_string(i);
      routes[via] = {{"status", 302}, {"headers", {{"Location", text}}}};
      join(server.origin() + via);
      ++networks;
      ++redirects;
    }
  }
  server.set_routes(routes);
  auto inner = this->inner();
  logs().clear();

  firewall::update_tries(*inner, inner->state.config.networks);  // before any network has access rules
  run_pass(inner);
  const std::string report = status::to_string_with_secrets(block_on(status::Status::from_agent(inner)), false,
                                                            std::chrono::system_clock::now());

  const auto events = logs().events();
  EXPECT_EQ(lines_starting(events, "Retrieving network config from: "), networks);
  EXPECT_EQ(lines_starting(events, "Following redirect 1: "), redirects);
  EXPECT_GE(lines_starting(events, "No access rules available for network"), networks);
  EXPECT_NE(report.find("http://****:****@127.0.0.1:" + port + "/doc?upper-case:\n"), std::string::npos) << report;
  for (const auto& event : events) EXPECT_EQ(event.text.find("s3cret"), std::string::npos) << event.text;
  EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;
}

// "http:a%3Ab:pw@h/n.toml" from an http URL is, by the URL Standard, a path beside the current
// one: that path is requested next, and the line masks it up to its "@" as it would credentials.
TEST_F(HousekeepingTest, ARedirectNamesTheUrlRequestedNext) {
  valdori::testing::ScriptedServer server(dir());
  const std::string location = "http:a%3Ab:pw@127.0.0.1:" + std::to_string(server.port()) + "/n.toml";
  server.set_routes({{"/dir/start", {{"status", 302}, {"headers", {{"Location", location}}}}}});
  join(server.origin() + "/dir/start");
  auto inner = this->inner();

  run_pass(inner);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string next = requests[1]["path"];
  EXPECT_EQ(next, "/dir/" + location.substr(5));
  EXPECT_TRUE(logged(log::Level::trace, "Following redirect 1: " + server.origin() + "/dir/start -> http://****:****@" +
                                            location.substr(location.find('@') + 1)));
}

}  // namespace
}  // namespace valdori::agent::housekeeping::testing
