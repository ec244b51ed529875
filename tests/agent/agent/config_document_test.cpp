#include "agent/agent/config_document.hpp"

#include <map>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "agent/toml/document.hpp"

namespace valdori::agent {
namespace {

const std::string kDocumentSk(64, '1');  // "1111...": a valid secret key text
const std::string kDocumentIdentity = "[identity]\nsk = \"" + kDocumentSk + "\"\npow = 5\n";

p2p::Identity sample_identity(std::int32_t pow = 5) {
  return p2p::Identity(*p2p::SecKey::from_str(kDocumentSk), p2p::Pow::from(pow));
}

std::string super_peer_text() {
  return "udp://sp.example.net:4000?publicKey=" + sample_identity().pk().to_string() + "&networkId=7&tcpPort=4001";
}

network::Network make_network(std::string url, bool disabled, std::optional<std::string> name) {
  network::Network n;
  n.config_url = std::move(url);
  n.disabled = disabled;
  n.name = std::move(name);
  return n;
}

// What the file keeps of each network, by the normal form of its URL.
std::map<std::string, std::tuple<std::string, bool, std::optional<std::string>>> persisted(const NetworkMap& networks) {
  std::map<std::string, std::tuple<std::string, bool, std::optional<std::string>>> out;
  for (const auto& [url, n] : networks) out[std::string(url.as_string())] = {n.config_url, n.disabled, n.name};
  return out;
}

void add_network(AgentConfig& config, network::Network network) {
  auto url = util::Url::parse(network.config_url).value();
  config.networks.emplace(std::move(url), std::move(network));
}

// Reads a document; on failure gives the reader's message.
toml_doc::ReadResult<AgentConfig> read(std::string_view text) {
  auto document = toml_doc::parse_document(text);
  if (!document) return document.error();
  return read_agent_config(*document);
}

AgentConfig read_ok(std::string_view text) {
  auto config = read(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message);
  return config ? std::move(*config) : AgentConfig(sample_identity());
}

std::string write_ok(const AgentConfig& config) {
  auto text = write_agent_config(config);
  EXPECT_TRUE(text.has_value());
  return text ? *text : "";
}

TEST(ConfigDocument, WritesEveryKeyInTheFixedOrder) {
  AgentConfig config(sample_identity(-7));
  config.mtu = 1400;
  config.super_peers = std::vector{*p2p::SuperPeerUrl::try_from(super_peer_text())};
  config.update_check = false;
  config.auto_connect = true;
  add_network(config, make_network("https://example.com/a", true, "Office"));
  add_network(config, make_network("http://example.com/a", false, std::nullopt));
  add_network(config, make_network("https://example.com/a/b", false, std::nullopt));
  config.dns = DnsConfig{true};
  config.controller = ControllerConfig{
      "https://c.example/api", "https://a.example", "me@example.com", "c2VjcmV0", {ControllerConnectionStatus::Ok{}}};
  const std::string sp = config.super_peers->front().to_string();
  EXPECT_EQ(write_ok(config),
            "mtu = 1400\n"
            "super_peers = [\"" +
                sp +
                "\"]\n"
                "update_check = false\n"
                "auto_connect = true\n"
                "\n[identity]\nsk = \"" +
                kDocumentSk +
                "\"\npow = -7\n"
                "\n[[network]]\nconfig_url = \"http://example.com/a\"\ndisabled = false\n"
                "\n[[network]]\nconfig_url = \"https://example.com/a\"\ndisabled = true\nname = \"Office\"\n"
                "\n[[network]]\nconfig_url = \"https://example.com/a/b\"\ndisabled = false\n"
                "\n[dns]\ndisabled = true\n"
                "\n[controller]\nurl = \"https://c.example/api\"\nauth_url = \"https://a.example\"\n"
                "display_login_email = \"me@example.com\"\nshared_secret = \"c2VjcmV0\"\n");
}

TEST(ConfigDocument, RoundTripKeepsEveryValue) {
  AgentConfig config = read_ok("mtu = 0\nsuper_peers = []\nauto_connect = false\n[identity]\nsk = \"" + kDocumentSk +
                               "\"\npow = -2147483648\n[dns]\n[controller]\n");
  const std::string tricky[] = {"say \"hi\"",
                                "C:\\net\\",
                                "two\nlines\r\n",
                                std::string("nul\0byte", 8),
                                "tab\there \x7f",
                                "caf\xc3\xa9 \xf0\x9f\x98\x80",
                                ""};
  for (std::size_t i = 0; i < std::size(tricky); ++i) {
    add_network(config, make_network("https://example.com/" + std::to_string(i), i % 2 == 0, tricky[i]));
  }
  add_network(config, make_network("file:///etc/net%20one.toml", false, std::nullopt));

  const AgentConfig back = read_ok(write_ok(config));
  EXPECT_EQ(back.identity, config.identity);
  EXPECT_EQ(back.identity.pk(), sample_identity().pk());
  EXPECT_EQ(persisted(back.networks), persisted(config.networks));
  EXPECT_EQ(back.mtu, config.mtu);
  EXPECT_EQ(back.super_peers, config.super_peers);
  EXPECT_EQ(back.update_check, std::nullopt);
  EXPECT_EQ(back.auto_connect, false);
  EXPECT_EQ(back.dns, config.dns);
  EXPECT_EQ(back.controller, config.controller);
}

TEST(ConfigDocument, OptionalPartsReadAsAbsentOrEmptyAndWriteBackTheSame) {
  const AgentConfig bare = read_ok(kDocumentIdentity);
  EXPECT_TRUE(bare.networks.empty());
  EXPECT_FALSE(bare.mtu || bare.super_peers || bare.update_check || bare.auto_connect || bare.dns || bare.controller);
  EXPECT_EQ(write_ok(bare), "network = []\n\n" + kDocumentIdentity);

  const AgentConfig empty_parts = read_ok("super_peers = []\nmtu = 0\n" + kDocumentIdentity + "[dns]\n[controller]\n");
  ASSERT_TRUE(empty_parts.super_peers);
  EXPECT_TRUE(empty_parts.super_peers->empty());
  EXPECT_EQ(empty_parts.mtu, 0);
  EXPECT_EQ(empty_parts.dns, DnsConfig{});
  ASSERT_TRUE(empty_parts.controller);
  EXPECT_EQ(empty_parts.controller->url_or_default(), "https://api.valdori.net/api");
  EXPECT_EQ(empty_parts.controller->auth_url_or_default(), "https://auth.valdori.net");
  EXPECT_EQ(write_ok(empty_parts),
            "network = []\nmtu = 0\nsuper_peers = []\n\n" + kDocumentIdentity + "\n[dns]\n\n[controller]\n");
}

TEST(ConfigDocument, NetworksDefaultToEnabledAndUnnamedAndUnknownKeysAreDropped) {
  const AgentConfig config = read_ok("colour = \"blue\"\n" + kDocumentIdentity + "extra = 1\n" +
                                     "[[network]]\nconfig_url = \"https://example.com/n\"\nfoo = [1]\n"
                                     "[future]\nx = 1\n");
  ASSERT_EQ(config.networks.size(), 1u);
  const network::Network& n = config.networks.begin()->second;
  EXPECT_FALSE(n.disabled);
  EXPECT_EQ(n.name, std::nullopt);
  EXPECT_EQ(n.health, network::NetworkHealth{});
  EXPECT_EQ(write_ok(config),
            kDocumentIdentity + "\n[[network]]\nconfig_url = \"https://example.com/n\"\ndisabled = false\n");
}

TEST(ConfigDocument, KeysAreTheParsedUrlsWhileTheTextStaysAsWritten) {
  const AgentConfig config = read_ok(kDocumentIdentity + "[[network]]\nconfig_url = \"HTTPS://Example.com\"\n");
  ASSERT_EQ(config.networks.size(), 1u);
  EXPECT_EQ(config.networks.begin()->first.as_string(), "https://example.com/");
  EXPECT_EQ(config.networks.begin()->second.config_url, "HTTPS://Example.com");
}

// A file as the writer wrote it before network URLs were parsed by the URL Standard: every network
// loads under one key that both its stored text and the URL that listings gave out before still
// parse to, and the file writes back byte for byte.
TEST(ConfigDocument, AFileWrittenBeforeKeepsItsNetworks) {
  const std::string file = kDocumentIdentity +
                           "\n[[network]]\nconfig_url = \"HTTPS://Config.Example.com:443/nets/../lab.toml\"\n"
                           "disabled = false\nname = \"Lab\"\n"
                           "\n[[network]]\nconfig_url = \"controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44\"\n"
                           "disabled = false\nname = \"Home\"\n"
                           "\n[[network]]\nconfig_url = \"file:///etc/valdori/office.toml\"\ndisabled = true\n"
                           "\n[[network]]\nconfig_url = \"http://127.1/x.toml\"\ndisabled = false\n"
                           "\n[[network]]\nconfig_url = \"http://[0:0::1]:8080/n.toml\"\ndisabled = false\n"
                           "\n[[network]]\nconfig_url = \"https://alice:s3cret@config.example.com:8443/n.toml?v=1\"\n"
                           "disabled = false\n";
  struct Kept {
    const char* config_url;
    const char* listed_before;  // the serialization the configuration listing gave out before
    const char* key;
  };
  const Kept kept[] = {
      {"HTTPS://Config.Example.com:443/nets/../lab.toml", "https://config.example.com/lab.toml",
       "https://config.example.com/lab.toml"},
      {"controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44", "controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44",
       "controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44"},
      {"file:///etc/valdori/office.toml", "file:///etc/valdori/office.toml", "file:///etc/valdori/office.toml"},
      {"http://127.1/x.toml", "http://127.1/x.toml", "http://127.0.0.1/x.toml"},
      {"http://[0:0::1]:8080/n.toml", "http://[0:0::1]:8080/n.toml", "http://[::1]:8080/n.toml"},
      {"https://alice:s3cret@config.example.com:8443/n.toml?v=1",
       "https://alice:s3cret@config.example.com:8443/n.toml?v=1",
       "https://alice:s3cret@config.example.com:8443/n.toml?v=1"},
  };
  const AgentConfig config = read_ok(file);
  ASSERT_EQ(config.networks.size(), std::size(kept));
  for (const Kept& k : kept) {
    const auto url = util::Url::parse(k.config_url).value();
    EXPECT_EQ(url.as_string(), k.key);
    EXPECT_EQ(util::Url::parse(k.listed_before).value(), url) << k.listed_before;
    ASSERT_TRUE(config.networks.contains(url)) << k.key;
    EXPECT_EQ(config.networks.at(url).config_url, k.config_url);
  }
  EXPECT_EQ(config.networks.at(util::Url::parse("controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44").value()).name,
            "Home");
  EXPECT_TRUE(config.networks.at(util::Url::parse("file:///etc/valdori/office.toml").value()).disabled);
  EXPECT_EQ(write_ok(config), file);
}

TEST(ConfigDocument, ReadingErrorsNameTheProblem) {
  const std::string net = "[[network]]\nconfig_url = ";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"mtu = 1\n", "missing field `identity`"},
      {"[identity]\npow = 1\n", "missing field `sk`"},
      {"[identity]\nsk = \"" + kDocumentSk + "\"\n", "missing field `pow`"},
      {"mtu = 70000\n" + kDocumentIdentity, "invalid value: integer `70000`, expected an integer from 0 to 65535"},
      {kDocumentIdentity + "[[network]]\nname = \"x\"\n", "missing field `config_url`"},
      {kDocumentIdentity + net + "\"example.com/net\"\n", "relative URL without a base"},
      {kDocumentIdentity + net + "\"https://example.com/a\"\n" + net + "\"bad\"\n[[network]]\n",
       "missing field `config_url`"},
      {kDocumentIdentity + net + "\"https://example.com\"\n" + net + "\"HTTPS://EXAMPLE.com/\"\n",
       "duplicate network URL: https://example.com/"},
      {kDocumentIdentity + net + "\"https://Example.com:443/x/../n\"\n" + net + "\"https://example.com/n\"\n",
       "duplicate network URL: https://example.com/n"},
      {kDocumentIdentity + net + "\"https:u:pw@example.com/n\"\n" + net + "\"https://u:pw@example.com/n\"\n",
       "duplicate network URL: https://****:****@example.com/n"},
      {"super_peers = [\"udp://sp.example.net:4000\"]\n" + kDocumentIdentity,
       "invalid super peer URL: missing parameter publicKey"},
  };
  for (const Case& c : cases) {
    auto config = read(c.text);
    ASSERT_FALSE(config.has_value()) << c.text;
    EXPECT_EQ(config.error().message, c.message) << c.text;
    EXPECT_TRUE(config.error().position.has_value()) << c.text;
  }
}

TEST(ConfigDocument, ProofOfWorkIsNotCheckedWhileReading) {
  for (const char* pow : {"0", "-2147483648"}) {
    const AgentConfig config = read_ok("[identity]\nsk = \"" + kDocumentSk + "\"\npow = " + pow + "\n");
    EXPECT_EQ(std::to_string(config.identity.pow().value()), pow);
    EXPECT_EQ(config.identity.pk(), sample_identity().pk());
  }
}

TEST(ConfigDocument, HttpSortsBeforeHttpsAndPrefixesFirst) {
  AgentConfig config(sample_identity());
  for (const char* url :
       {"https://example.com/net", "http://example.com/net", "https://example.com/net/x", "https://example.com/Net"}) {
    add_network(config, make_network(url, false, std::nullopt));
  }
  const std::string text = write_ok(config);
  const auto at = [&](const char* url) { return text.find(std::string("\"") + url + "\""); };
  EXPECT_LT(at("http://example.com/net"), at("https://example.com/Net"));
  EXPECT_LT(at("https://example.com/Net"), at("https://example.com/net"));
  EXPECT_LT(at("https://example.com/net"), at("https://example.com/net/x"));
}

}  // namespace
}  // namespace valdori::agent
