#include <sys/stat.h>

#include <functional>

#include "agent/agent/housekeeping/controller_networks.hpp"
#include "agent/agent/housekeeping/housekeeping_network.hpp"
#include "tests/agent/agent/housekeeping/housekeeping_fixture.hpp"

namespace valdori::agent::housekeeping::testing {
namespace {

using Level = log::Level;

// Changes the process's working folder for its lifetime.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The outcomes of one network's step that end without a usable document, or with one that
// leaves nothing to apply.
TEST_F(HousekeepingTest, NetworkOutcomesWithoutMembership) {
  using Url = std::function<std::string(HousekeepingTest&)>;
  struct Case {
    const char* name;
    Url url;
    bool disabled;
    // Present: the retrieval fails with an error text that starts so; it is logged once and
    // becomes the health of an enabled network, whose desired state stays; a disabled one is
    // emptied. Absent: the document empties the desired state.
    std::optional<std::string> failure;
    NetworkHealth health;             // when nothing failed
    std::vector<std::string> traces;  // among the trace lines
  };
  const auto file = [](const char* file_name, std::function<std::string(const p2p::PubKey&)> text) -> Url {
    return [=](HousekeepingTest& t) { return t.write_file(file_name, text(t.me())); };
  };
  const auto literal = [](std::string url) -> Url { return [=](HousekeepingTest&) { return url; }; };
  const Url member = file("member.toml", [](const auto& me) { return network_document(me, true, "office"); });
  const Url missing = [](HousekeepingTest& t) { return "file://" + (t.dir() / "missing.toml").string(); };
  const std::string no_file = "I/O error: No such file or directory";
  const std::string no_http = "HTTP client error: connect to 127.0.0.1:9: Connection refused";
  const std::string unsupported = "Configuration parse error: Unsupported URL scheme: ";
  const Case cases[] = {
      {"disabled, document reachable",
       member,
       true,
       std::nullopt,
       {NetworkHealth::Disabled{}},
       {"Network config retrieved successfully", "Network is disabled. We need to teardown everything."}},
      {"disabled, retrieval fails", missing, true, no_file, {}, {}},
      {"not a member",
       file("other.toml", [](const auto& me) { return network_document(me, false, "office"); }),
       false,
       std::nullopt,
       {NetworkHealth::NotAMemberError{}},
       {"I'm not member of this network."}},
      {"missing file", missing, false, no_file, {}, {}},
      {"a FIFO, which must not block the pass",
       [](HousekeepingTest& t) {
         const auto fifo = t.dir() / "fifo.toml";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return "file://" + fifo.string();
       },
       false,
       "I/O error: Invalid argument",
       {},
       {}},
      {"not UTF-8",
       file("latin1.toml", [](const auto&) { return std::string("name = \"caf\xe9\"\n"); }),
       false,
       "I/O error: stream did not contain valid UTF-8",
       {},
       {}},
      {"a node outside the network",
       file("outside.toml",
            [](const auto& me) {
              return "network = \"10.44.0.0/24\"\n[[node]]\npk = \"" + me.to_string() +
                     "\"\nip = \"10.45.0.1\"\nhostname = \"me\"\n";
            }),
       false,
       "Network error: IP address 10.45.0.1 is not in network 10.44.0.0/24",
       {},
       {}},
      {"member whose access rules cannot be derived",
       file("duplicate.toml",
            [](const auto& me) {
              // The route to the third node's address repeats that node's own rule.
              return network_document(me, true, "office") + "[[node]]\npk = \"" + std::string(64, 'c') +
                     "\"\nip = \"10.44.0.3\"\nhostname = \"third\"\n[[route]]\ndest = \"10.44.0.3/32\"\ngw = \"" +
                     kPeerKey + "\"\n";
            }),
       false,
       "Network error: duplicate route",
       {},
       {"Network config retrieved successfully"}},
      {"upper-case scheme, fetched", literal("HTTPS://127.0.0.1:9/n.toml"), false, no_http, {}, {}},
      {"unknown scheme", literal("ftp://example.com/n.toml"), false, unsupported + "ftp://example.com/n.toml", {}, {}},
      {"HTTP, nothing listening", literal("http://127.0.0.1:9/n.toml"), false, no_http, {}, {}},
      {"controller network missing from the pass's list",
       literal(kControllerUrl),
       false,
       "Configuration parse error: Controller network not found in cache: " + kControllerUrl,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().networks.clear();
    const std::string url = c.url(*this);
    join(url, c.disabled, "office").desired_state = sentinel_state();
    auto inner = this->inner();
    logs().clear();

    block_on(housekeeping_network(inner, *util::Url::parse(url), std::make_shared<ControllerNetworks>()));

    const Network& after = network(inner, url);
    const auto warnings = lines(Level::warn);
    if (c.failure) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("Failed to retrieve network config: " + *c.failure)) << warnings[0];
      EXPECT_EQ(after.desired_state, c.disabled ? AgentState{} : sentinel_state());
      EXPECT_EQ(logged(Level::trace, "Ignoring config error for disabled network"), c.disabled);
      if (c.disabled) {
        EXPECT_EQ(after.health, NetworkHealth{NetworkHealth::Disabled{}});
      } else {
        // The texts of the document reader go on with the position of the fault.
        const auto* failed = std::get_if<NetworkHealth::RetrieveConfigError>(&after.health.kind);
        ASSERT_NE(failed, nullptr) << debug(after.health);
        EXPECT_TRUE(failed->message.starts_with(*c.failure)) << failed->message;
      }
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(after.desired_state, AgentState{});
      EXPECT_EQ(after.health, c.health) << debug(after.health);
    }
    for (const auto& trace : c.traces) EXPECT_TRUE(logged(Level::trace, trace)) << trace;
    EXPECT_TRUE(logged(Level::trace, "Retrieving network config from: " + url));
    EXPECT_EQ(after.name, std::optional<std::string>("office")) << "only a document renames";
    EXPECT_FALSE(std::filesystem::exists(config_path())) << "nothing to save";
  }
}

TEST_F(HousekeepingTest, MemberNetworkIsAppliedAndHealthy) {
  struct Case {
    const char* name;
    bool dns;
  };
  for (const Case& c : {Case{"with the DNS responder", true}, Case{"without the DNS responder", false}}) {
    SCOPED_TRACE(c.name);
    config().networks.clear();
    config().dns = DnsConfig{!c.dns};
    const std::string url = write_file("member.toml", network_document(me(), true, "office"));
    join(url, false, "office");
    auto inner = this->inner();
    logs().clear();

    block_on(housekeeping_network(inner, *util::Url::parse(url), std::make_shared<ControllerNetworks>()));

    const Network& after = network(inner, url);
    EXPECT_EQ(after.health, NetworkHealth{NetworkHealth::Ok{}}) << debug(after.health);
    EXPECT_EQ(after.current_state, after.desired_state);
    EXPECT_EQ(after.desired_state.ip.applied, net("10.44.0.1/24"));
    ASSERT_TRUE(after.desired_state.routes.applied);
    ASSERT_EQ(after.desired_state.routes.applied->routes.size(), 1u);
    EXPECT_EQ(after.desired_state.routes.applied->routes.begin()->first, net("192.168.50.0/24"));
    EXPECT_TRUE(after.desired_state.access_rules.applied);
    EXPECT_TRUE(after.desired_state.forwardings.applied);
    EXPECT_EQ(after.desired_state.hostnames.applied.has_value(), c.dns);
    EXPECT_TRUE(lines(Level::warn).empty());
    EXPECT_FALSE(logged(Level::trace, "Network name changed"));
  }
}

TEST_F(HousekeepingTest, AMemberWhoseStateIsNotFullyAppliedIsPending) {
  // This node is the gateway of the route, which the host cannot forward for.
  std::string document = network_document(me(), true, "office");
  const std::string peer_gateway = "gw = \"" + kPeerKey + "\"";
  document.replace(document.find(peer_gateway), peer_gateway.size(), "gw = \"" + me().to_string() + "\"");
  const std::string url = write_file("gateway.toml", document);
  join(url);
  auto inner = this->inner();

  block_on(housekeeping_network(inner, *util::Url::parse(url), std::make_shared<ControllerNetworks>()));

  EXPECT_EQ(network(inner, url).health, NetworkHealth{NetworkHealth::Pending{}});
}

TEST_F(HousekeepingTest, FileUrlsReadAbsoluteAndRelativePaths) {
  const std::string absolute = write_file("member.toml", network_document(me(), true, {}));
  ASSERT_TRUE(absolute.starts_with("file:///"));
  // Relative to the working folder: the temporary folder for the time of the test.
  const std::string relative = "file://member.toml";
  // Spaces and newlines around a URL are no part of it; a tab inside its path is.
  const std::string spaced = " " + write_file("spaced.toml", network_document(me(), true, {})) + "\n";
  const std::string tab = write_file("a\tb.toml", network_document(me(), true, {}));
  const std::string upper = "FILE:" + write_file("upper.toml", network_document(me(), true, {})).substr(5);
  join(absolute);
  join(relative);
  join(spaced);
  join(tab);
  join(upper);
  auto inner = this->inner();
  {
    const WorkingFolder inside(dir());
    run_pass(inner);
  }

  for (const std::string& url : {absolute, relative, spaced, tab, upper}) {
    EXPECT_EQ(network(inner, url).health, NetworkHealth{NetworkHealth::Ok{}}) << url;
  }
  EXPECT_TRUE(logged(Level::trace, "Reading file: " + (dir() / "member.toml").string()));
  EXPECT_TRUE(logged(Level::trace, "Reading file: member.toml"));
  // The path read holds the tab; the log line shows it escaped.
  EXPECT_TRUE(logged(Level::trace, "Reading file: " + (dir() / "a\\tb.toml").string()));
}

TEST_F(HousekeepingTest, ADocumentThatRenamesTheNetworkIsSavedOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> document;
    std::string line;  // empty: the name stays
  };
  const Case cases[] = {
      {"renamed", "alpha", "beta", R"(Network name changed from 'Some("alpha")' to 'Some("beta")')"},
      {"name dropped", "alpha", std::nullopt, R"(Network name changed from 'Some("alpha")' to 'None')"},
      {"same name", "alpha", "alpha", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config().networks.clear();
    std::filesystem::remove(config_path());
    const std::string url = write_file("named.toml", network_document(me(), true, c.document));
    join(url, false, c.stored);
    auto inner = this->inner();
    logs().clear();

    run_pass(inner);

    EXPECT_EQ(network(inner, url).name, c.document);
    EXPECT_EQ(logged(Level::trace, "Network name changed"), !c.line.empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(logged(Level::trace, c.line));
    }
    ASSERT_EQ(std::filesystem::exists(config_path()), !c.line.empty());
    if (c.line.empty()) continue;
    auto saved = AgentConfig::load(config_path());
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->networks.at(*util::Url::parse(url)).name, c.document);

    // The next pass finds the name as stored: nothing to save again.
    std::filesystem::remove(config_path());
    run_pass(inner);
    EXPECT_FALSE(std::filesystem::exists(config_path()));
  }
}

TEST_F(HousekeepingTest, AFailedSaveKeepsTheNewName) {
  const std::string url = write_file("named.toml", network_document(me(), true, "beta"));
  join(url, false, "alpha");
  auto inner = this->inner();
  inner->config_path = dir() / "no such folder" / "agent.toml";

  run_pass(inner);

  EXPECT_EQ(network(inner, url).name, std::optional<std::string>("beta"));
  EXPECT_EQ(network(inner, url).health, NetworkHealth{NetworkHealth::Ok{}});
  EXPECT_TRUE(logged(Level::warn, "Failed to save config after housekeeping: I/O error: "));
}

TEST_F(HousekeepingTest, ANetworkNoLongerJoinedIsLeftAlone) {
  const std::string url = write_file("member.toml", network_document(me(), true, {}));
  auto inner = this->inner();
  logs().clear();

  block_on(housekeeping_network(inner, *util::Url::parse(url), std::make_shared<ControllerNetworks>()));

  EXPECT_TRUE(inner->state.config.networks.empty());
  for (const auto& event : logs().events()) EXPECT_NE(event.target, kTarget) << event.text;
}

TEST_F(HousekeepingTest, CredentialsOfAUrlStayOutOfLogsAndHealth) {
  const std::string http = "http://alice:s3cret@127.0.0.1:9/n.toml";
  const std::string unsupported = "ftp://alice:s3cret@127.0.0.1:9/m.toml";
  join(http);
  join(unsupported);
  auto inner = this->inner();
  logs().clear();

  run_pass(inner);

  EXPECT_TRUE(logged(Level::trace, "Retrieving network config from: http://****:****@127.0.0.1:9/n.toml"));
  EXPECT_TRUE(logged(Level::warn,
                     "Failed to retrieve network config: Configuration parse error: "
                     "Unsupported URL scheme: ftp://****:****@127.0.0.1:9/m.toml"));
  for (const auto& event : logs().events()) {
    if (event.target != kTarget) continue;
    EXPECT_EQ(event.text.find("s3cret"), std::string::npos) << event.text;
  }
  for (const std::string& url : {http, unsupported}) {
    const auto& health = std::get<NetworkHealth::RetrieveConfigError>(network(inner, url).health.kind);
    EXPECT_EQ(health.message.find("s3cret"), std::string::npos) << health.message;
  }
}

}  // namespace
}  // namespace valdori::agent::housekeeping::testing
