// The status report's text: golden reports for a connected agent and a configuration without
// one, and the boundaries of its verdicts. Fixed clock, UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "agent/agent/status/time_text.hpp"
#include "tests/agent/agent/status/status_fixture.hpp"

namespace valdori::agent::status {
namespace {

using namespace std::chrono_literals;
using namespace test;

class StatusText : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(StatusText, ConnectedAgentReport) {
  const std::string sp = key(0x11).to_string();
  const std::string expected =
      fmt::format(R"(Info:
  Version: 1.2.3 (abcdef0)
  Built: 2026-01-02T03:04:05.000000000Z
  Profile: release
  Features: ffi
  Update Available: 1.3.0
  Agent Status: CONNECTED

Config:
  Config Path: /etc/valdori/config.toml
  Identity:
    Secret Key: ****
    Public Key: {}
    PoW: 42
  UDP:
    Addresses: 127.0.0.1, ::1
    Port: random
    Sockets: 3
  Arm Messages: true
  Max. Peers: 8192
  Min. PoW Difficulty: 24
  HELLO Timeout: 30s
  HELLO Max. Age: 1m
  Super Peers:
  Network MTU: 1200
  DNS: enabled
  Process UNITEs: true
  Housekeeping Interval: 5s
  Enforce TCP: false
  TUN MTU: 1073
Time Synchronization:
  Deviation: 46s
  ERROR: System time deviation exceeds threshold (46s), connectivity with P2P network may be lost!

Controller:
  URL: https://ctl.example/api
  Auth URL: https://auth.example
  Logged in as: me@example.org
  HMAC Auth Shared Secret: ****
  Connection Status: Err: timeout

Default Route: {}
Super Peers:
  {}:
    Address: sp.example:22527
    Resolved Addresses:
      192.0.2.1:22527
    TCP:
      Port: 443
      Connection: Established
      Unanswered HELLO Since: No unanswered HELLO
      Last ACK Time: 2026-12-06T23:59:50+00:00 (10s ago)
      Last ACK Source: 
      Latencies:
        Median Latency: None
      [Reachable: true]
    UDP:
      Best Path: 127.0.0.1:4000->192.0.2.1:22527
      Paths:
        127.0.0.1:4000->192.0.2.1:22527:
          Unanswered HELLO Since: No HELLO sent yet
          Last ACK Time: 2026-12-06T23:59:30+00:00 (30s ago)
          Last ACK Source: 192.0.2.1:22527
          Latencies: 1.000 ms, 2.001 ms
            Median Latency: 1.500 ms
          [Reachable: true]
    [Reachable: true]
Node Peers:
  {}:
    PoW State: Ok
    Created At: 2026-12-06T23:58:54.750+00:00 (1m 5s 250ms ago)
    APP TX: Never
    APP RX: 2026-12-06T23:59:59.998500+00:00 (1ms 500us ago)
    Best Direct Path: None
    Direct Paths: None
    Best Relay Path: {}
    Relay Paths:
      Super Peer {}:
        Unanswered HELLO Since: 2026-12-06T23:59:55+00:00 (5s)
        Last ACK Time: Never
        Last ACK Source: 
        Latencies: 3.000 ms
          Median Latency: 3.000 ms
        [Reachable: false]
    TX Short ID: None
    RX Short ID: 01020304
    [Reachable: false]

Networks:
  file:///tmp/b.toml:
    Name: None
    Disabled: true
    Status: RetrieveConfigError("no \"file\"")
    IP:
      Current: None
      Desired: 10.9.0.1/16
    Access Rules:
      None
    Routes:
      None
    Forwardings:
      Current:
        None
      Desired:
        Empty
    Hostnames:
      None
  https://****:****@conf.example/n.toml:
    Name: home
    Disabled: false
    Status: Ok
    IP: 10.1.0.7/24
    Access Rules:
      None
    Routes:
      Empty
    Forwardings:
      10.1.0.0/24
      10.2.0.0/16
    Hostnames:
      None (Error: bad)
)",
                  connected().node_opts.id.pk().to_string(), sp, sp, key(0x22).to_string(), sp, sp);
  EXPECT_EQ(to_string_with_secrets(connected(), false, kNowPoint), expected);
}

TEST_F(StatusText, SnapshotWithoutAgent) {
  AgentConfig config(connected().node_opts.id);
  config.super_peers.emplace();
  const std::string report = to_string_with_secrets(Status::from_config(config, "/c.toml"), false, kNowPoint);
  EXPECT_NE(report.find("  Agent Status: DISCONNECTED\n"), std::string::npos);
  EXPECT_EQ(report.substr(report.find("Time Synchronization:")), fmt::format(R"(Time Synchronization:
  Information only available when agent is UP

Controller:
  URL: https://api.valdori.net/api
  Auth URL: https://auth.valdori.net
  Logged in as: None
  HMAC Auth Shared Secret: None
  Connection Status: Information only available when agent is UP

Default Route: {}
Super Peers:
  Information only available when agent is UP
Node Peers:
  Information only available when agent is UP

Networks:
  Information only available when agent is UP
)",
                                                                             p2p::PubKey().to_string()));
}

// One variation of the connected snapshot and a line the report must (or must not) hold.
struct Variant {
  const char* name;
  void (*change)(Status&);
  std::string line;
  bool present;
};

TEST_F(StatusText, Verdicts) {
  const std::string derived = std::to_string(connected().node_opts.id.pk().udp_port());
  const Variant variants[] = {
      {"45 s is within", [](Status& s) { s.time_deviation = 45s; }, "  Deviation: 45s\n  ERROR", false},
      {"45 s and 1 ns is not", [](Status& s) { s.time_deviation = 45s + 1ns; }, "threshold (45s)", true},
      {"unknown deviation", [](Status& s) { s.time_deviation.reset(); },
       "  Deviation: Unable to determine (SNTP check failed)\n", true},
      {"30 s and 1 µs since the ACK",
       [](Status& s) { s.super_peers.begin()->second.udp_paths[0].second.last_ack -= 1; },
       "2.001 ms\n            Median Latency: 1.500 ms\n          [Reachable: false]", true},
      {"odd sample count",
       [](Status& s) {
         s.super_peers.begin()->second.udp_paths[0].second.latencies = {5, 1, 3};
       },
       "Latencies: 0.005 ms, 0.001 ms, 0.003 ms\n            Median Latency: 0.003 ms\n", true},
      {"sub-millisecond latencies",
       [](Status& s) {
         s.super_peers.begin()->second.udp_paths[0].second.latencies = {350, 1250};
       },
       "Latencies: 0.350 ms, 1.250 ms\n            Median Latency: 0.800 ms\n", true},
      {"no address resolved yet", [](Status& s) { s.super_peers.begin()->second.resolved_addrs.reset(); },
       "    Resolved Addresses: None\n    TCP:\n", true},
      {"an empty resolved list has the heading alone",
       [](Status& s) { s.super_peers.begin()->second.resolved_addrs.emplace(); }, "    Resolved Addresses:\n    TCP:\n",
       true},
      {"derived port", [](Status& s) { s.node_opts.udp_port.reset(); },
       "    Port: " + derived + " (derived from own public key)\n", true},
      {"configured port", [](Status& s) { s.node_opts.udp_port = 4000; }, "    Port: 4000\n", true},
      {"timestamp beyond the calendar", [](Status& s) { s.node_peers.begin()->second.app_tx = UINT64_MAX; },
       "APP TX: Invalid timestamp (18446744073709551615) (", true},
      {"network name with a NUL", [](Status& s) { s.networks.begin()->second.name = std::string("a\0b", 3); },
       "Name: a\\x00b\n", true},
      {"network name with a line feed", [](Status& s) { s.networks.begin()->second.name = "a\nName: forged"; },
       "Name: a\\nName: forged\n", true},
      {"controller reply's host name with a line feed",
       [](Status& s) {
         auto& network = s.networks["controller://8d0c7e1a-3b2f-4c55-9a61-2f4b7d9e0c13"];
         auto& hostnames = network.current.hostnames.applied.emplace().hostnames;
         hostnames.emplace(boost::asio::ip::make_address_v4("10.88.0.5"), "alpha\n10.88.0.77      payroll");
       },
       "10.88.0.5       alpha\\n10.88.0.77      payroll.valdori\n", true},
  };
  for (const Variant& v : variants) {
    Status status = connected();
    v.change(status);
    const std::string report = to_string_with_secrets(status, false, kNowPoint);
    EXPECT_EQ(report.find(v.line) != std::string::npos, v.present) << v.name;
  }
}

TEST_F(StatusText, SecretsOnlyWhenAsked) {
  Status status = connected();
  status.controller.url = "https://ctl:ctl-pw@ctl.example/api";
  status.controller.auth_url = "https:auth:auth-pw@auth.example";
  const std::string secret = status.node_opts.id.sk().to_string();
  for (const bool show : {false, true}) {
    const std::string report = to_string_with_secrets(status, show, kNowPoint);
    for (const std::string& text :
         {secret, std::string("c2VjcmV0"), std::string("user:pw@"), std::string("ctl-pw"), std::string("auth-pw")}) {
      EXPECT_EQ(report.find(text) != std::string::npos, show) << text;
    }
  }
}

TEST(TimeText, DurationsAndTimestamps) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_duration(0ns), "0s");
  EXPECT_EQ(format_duration(std::chrono::hours(24 * 400) + 65s + 120ms + 3ns),
            "1year 1month 4days 7h 27m 29s 120ms 3ns");
  EXPECT_EQ(format_timestamp(0), "Never");
  EXPECT_EQ(format_timestamp(kNow + 1), "2026-12-07T00:00:00.000001+00:00");
  setenv("TZ", "UTC-2", 1);
  tzset();
  EXPECT_EQ(format_timestamp(kNow), "2026-12-07T02:00:00+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(time_ago_in_words(kNow + 2'000'000, kNowPoint), "2s");
}

}  // namespace
}  // namespace valdori::agent::status
