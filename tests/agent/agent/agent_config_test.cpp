#include "agent/agent/config.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent/config_document.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "util/fs/read_file.hpp"
#include "valdori_agent.h"

namespace valdori::agent {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;

const std::string kSk(64, '2');
const std::string kIdentity = "[identity]\nsk = \"" + kSk + "\"\npow = 9\n";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Generation in tests needs a trivial proof of work.
class AgentConfigFile : public ::testing::Test {
 protected:
  TempDir dir;
  EnvGuard difficulty{"VALDORI_MIN_POW_DIFFICULTY", "1"};
};

TEST_F(AgentConfigFile, UnreadableFilesAreIoErrors) {
  write_text(dir / "latin1.toml", kIdentity + "# caf\xe9\n");
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "missing.toml", "I/O error: No such file or directory"},
      {dir / "latin1.toml", "I/O error: stream did not contain valid UTF-8"},
  };
  for (const auto& [path, text] : cases) {
    auto config = AgentConfig::load(path);
    ASSERT_FALSE(config.has_value()) << path;
    EXPECT_EQ(config.error().to_string(), text);
    EXPECT_EQ(config.error().code(), -105);
  }
  // Generation writes no folder of its own.
  auto generated = AgentConfig::load_or_generate(dir / "no" / "agent.toml");
  ASSERT_FALSE(generated.has_value());
  EXPECT_EQ(generated.error().to_string(), "I/O error: No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(AgentConfigFile, LoadOrGenerateWritesAnOwnerOnlyFileWithTheNewIdentity) {
  const fs::path path = dir / "agent.toml";
  LogCapture logs;
  auto config = AgentConfig::load_or_generate(path);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_TRUE(config->networks.empty());
  EXPECT_FALSE(config->mtu || config->super_peers || config->update_check || config->auto_connect || config->dns ||
               config->controller);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_text(path), "network = []\n\n[identity]\nsk = \"" + config->identity.sk().to_string() +
                                 "\"\npow = " + std::to_string(config->identity.pow().value()) + "\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"agent.toml"});

  EXPECT_TRUE(logs.has(log::Level::trace, "Using min PoW difficulty: 1"));
  EXPECT_TRUE(logs.has(log::Level::info,
                       "Config file does not exist, generating new one (this might take some time due to the PoW)"));
  EXPECT_TRUE(
      logs.has(log::Level::trace, "Generated new identity with public key: " + config->identity.pk().to_string()));
  EXPECT_TRUE(logs.has(log::Level::trace, "Config loaded successfully"));

  auto again = AgentConfig::load_or_generate(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->identity, config->identity);
}

TEST_F(AgentConfigFile, LoadOrGenerateLeavesABadFileAloneAndGeneratesNothing) {
  const fs::path path = dir / "agent.toml";
  const std::string bad = "\nmtu = 70000\n" + kIdentity;
  write_text(path, bad);
  LogCapture logs;
  auto config = AgentConfig::load_or_generate(path);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().code(), -106);
  EXPECT_TRUE(config.error().to_string().starts_with("TOML error: TOML parse error at line 2, column 7\n"));
  EXPECT_EQ(read_text(path), bad);
  EXPECT_FALSE(logs.has_containing(log::Level::info, "generating"));
}

// A bad file is reported at WARN with its offending line: the line's secrets are masked there, in
// the line as in the message, whether or not the line parses.
TEST_F(AgentConfigFile, ErrorsInTheFileShowTheirLineWithItsSecretsMasked) {
  const std::string sk = "1c5c" + std::string(58, 'a') + "e7";
  const std::string sk_line = "[identity]\nsk = \"" + sk;
  const std::string network = "[[network]]\nconfig_url = ";
  const struct {
    std::string file;
    std::string secret;
    std::string shown;  // the position, the line and the caret
  } cases[] = {
      {sk_line + "\npow = 9\n", sk, "line 2, column 71\n  |\n2 | sk = \"****\n  |           ^\n"},
      // No secret, but never shown raw either: a control character.
      {kIdentity + "# note\x01\n", "\x01", "line 4, column 7\n  |\n4 | # note\\x01\n  |       ^\n"},
      {sk_line + "00\"\npow = 9\n", sk, "line 2, column 6\n  |\n2 | sk = \"****\"\n  |      ^\n"},
      {kIdentity + "[controller]\nshared_secret = \"s3cr3t x\n", "s3cr3t",
       "line 5, column 26\n  |\n5 | shared_secret = \"****\n  |                      ^\n"},
      {kIdentity + "[controller]\nshared_secret = \"s3cr3t\" x\n", "s3cr3t",
       "line 5, column 26\n  |\n5 | shared_secret = \"****\" ****\n  |                        ^\n"},
      {kIdentity + network + "\"http://u:s3cr3t@example.com/n\"\n" + network + "\"HTTP://u:s3cr3t@EXAMPLE.com/n\"\n",
       "s3cr3t", "line 7, column 14\n  |\n7 | config_url = \"http://****:****@example.com/n\"\n  |              ^\n"},
      {kIdentity + network + "\"http://u:s3cr3t@exa mple.invalid/x\"\n", "s3cr3t",
       "line 5, column 14\n  |\n5 | config_url = \"http://****:****@exa mple.invalid/x\"\n  |              ^\n"},
      {kIdentity + "[controller]\nurl = \"https://u:s3cr3t@ctl.example/api\n", "s3cr3t",
       "line 5, column 40\n  |\n5 | url = \"https://****:****@ctl.example/api\n  |                                     "
       "    ^\n"},
      // A key however written, a value however far it runs, an assignment in a comment.
      {"[identity]\n\"s\\u006b\" = \"" + sk + "\" x\n", sk,
       "line 2, column 80\n  |\n2 | \"s\\u006b\" = \"****\" ****\n  |                    ^\n"},
      {"[identity]\nsk = [\n\"" + sk + "\n", sk, "line 3, column 66\n  |\n3 | ****\n  |     ^\n"},
      {"note = '''x'''' # it's '''\n" + sk_line + "\" x\n", sk,
       "line 3, column 73\n  |\n3 | sk = \"****\" ****\n  |             ^\n"},
      {"[identity]\nsk: \"" + sk + "\"\n", sk, "line 2, column 3\n  |\n2 | sk: \"****\"\n  |   ^\n"},
      {"[identity]\nsk \"" + sk + "\"\n", sk, "line 2, column 4\n  |\n2 | sk \"****\"\n  |    ^\n"},
      {kIdentity + "[controller]\nshared_secret: \"s3cr3t\"\n", "s3cr3t",
       "line 5, column 14\n  |\n5 | shared_secret: \"****\"\n  |              ^\n"},
      {kIdentity + "# don't use: sk = \"s3cr3t\"\x01\n", "s3cr3t",
       "line 4, column 27\n  |\n4 | # don't use: sk = \"****\"****\n  |                         ^\n"},
      // A URL's credentials as written, whatever the URL parser reads.
      {kIdentity + network + "\"http://admin:#s3cr3t@h.example/x\" x\n", "s3cr3t",
       "line 5, column 49\n  |\n5 | config_url = \"http://****:****@h.example/x\" x\n  |                               "
       "              ^\n"},
      {kIdentity + network + "\"http://admin:#s3cr3t@127.0.0.1:9/x\"\n" + network +
           "\"http://admin:#s3cr3t@127.0.0.1:9/x\"\n",
       "s3cr3t", "line 7, column 14\n  |\n7 | config_url = \"http://****:****@127.0.0.1:9/x\"\n  |              ^\n"},
      {kIdentity + network + "\"http://u:\\u0073\\u0033\\u0040h.example/x\" x\n", "\\u0073\\u0033",
       "line 5, column 55\n  |\n5 | config_url = \"http://****:****@h.example/x\" x\n  |                               "
       "              ^\n"},
  };
  for (const auto& [file, secret, shown] : cases) {
    write_text(dir / "agent.toml", file);
    LogCapture logs;
    AgentConfigPtr* handle = nullptr;
    EXPECT_EQ(valdori_agent_config_load_or_generate((dir / "agent.toml").c_str(), &handle), -106) << file;
    EXPECT_EQ(handle, nullptr);
    const auto warnings = logs.texts(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u) << file;
    EXPECT_TRUE(warnings[0].starts_with("Error loading config: TOML error: TOML parse error at " + shown))
        << warnings[0];
    for (const auto& event : logs.events()) EXPECT_EQ(event.text.find(secret), std::string::npos) << event.text;
  }
}

TEST_F(AgentConfigFile, OnlyAMissingFileLeadsToGeneration) {
  // A difficulty that generation refuses: reaching generation would give the Identity error.
  EnvGuard impossible("VALDORI_MIN_POW_DIFFICULTY", "255");
  write_text(dir / "plain", "x");
  auto not_a_directory = AgentConfig::load_or_generate(dir / "plain" / "agent.toml");
  ASSERT_FALSE(not_a_directory.has_value());
  EXPECT_EQ(not_a_directory.error().kind(), error::Kind::Io);
  EXPECT_EQ(not_a_directory.error().to_string(), "I/O error: Not a directory");

  auto refused = AgentConfig::load_or_generate(dir / "agent.toml");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), error::Kind::Identity);
  EXPECT_EQ(refused.error().code(), -110);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plain"});
}

TEST_F(AgentConfigFile, LoadReadsEveryPartAndLogsItsSteps) {
  const fs::path path = dir / "agent.toml";
  write_text(path, "mtu = 1400\n" + kIdentity + "[[network]]\nconfig_url = \"https://example.com/n\"\n");
  LogCapture logs;
  auto config = AgentConfig::load(path);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->mtu, 1400);
  EXPECT_EQ(config->networks.size(), 1u);
  EXPECT_EQ(logs.texts(log::Level::trace),
            (std::vector<std::string>{"Loading agent config from " + path.string(), "Successfully read config file",
                                      "Successfully parsed config file"}));
}

// What the library writes for a configuration with every key set.
std::string written_with_every_key() {
  AgentConfig config(p2p::Identity(*p2p::SecKey::from_str(kSk), p2p::Pow::from(9)));
  config.mtu = 1400;
  const std::string super_peer_key = p2p::SecKey::from_str(kSk)->public_key().to_string();
  config.super_peers =
      std::vector{*p2p::SuperPeerUrl::try_from("udp://sp.example:1?publicKey=" + super_peer_key + "&networkId=1")};
  config.update_check = true;
  config.auto_connect = true;
  network::Network network;
  network.config_url = "https://example.com/n";
  network.disabled = true;
  network.name = "office";
  config.networks.emplace(util::Url::parse(network.config_url).value(), network);
  config.dns = DnsConfig{true};
  config.controller.emplace();
  config.controller->url = "https://c.example.com";
  config.controller->auth_url = "https://a.example.com";
  config.controller->display_login_email = "me@example.com";
  config.controller->shared_secret = "s";
  return write_agent_config(config).value();
}

// A key the configuration does not hold is named at WARN, as a rewrite drops it, once for each
// content of the file; the periodic re-read does not name it.
TEST_F(AgentConfigFile, UnknownKeysAreNamedAtWarnWithTheirLineAndTable) {
  const fs::path path = dir / "agent.toml";
  const auto warning = [&](const std::string& key_and_place) {
    return "Ignoring unknown key " + key_and_place + " of " + path.string() + ": a rewrite of the file drops it";
  };
  const std::string network = "[[network]]\nconfig_url = \"https://example.com/n\"\n";
  const std::string in_tables = kIdentity + "[dns]\n\"off\\u001b[2J\" = true\n[controller]\nsecret = \"x\"\n[extra]\n";
  const std::vector<std::string> in_tables_warnings = {warning("`off\\x1b[2J` in [dns] on line 5"),
                                                       warning("`secret` in [controller] on line 7"),
                                                       warning("`extra` at the top level on line 8")};
  const struct {
    std::string file;
    std::vector<std::string> warnings;
  } cases[] = {
      {kIdentity + "super_peers = []\n", {warning("`super_peers` in [identity] on line 4")}},
      {"mtu = 1000\nmtu_max = 1\n" + kIdentity + network + "disabeld = true\n",
       {warning("`mtu_max` at the top level on line 2"), warning("`disabeld` in [[network]] on line 8")}},
      {in_tables, in_tables_warnings},
      // Changed content is named again, though its unknown keys are the same.
      {in_tables + "# edited\n", in_tables_warnings},
      // Every key the library writes is one it knows.
      {written_with_every_key(), {}},
  };
  for (const auto& [file, warnings] : cases) {
    write_text(path, file);
    LogCapture logs;
    ASSERT_TRUE(AgentConfig::load(path, AgentConfig::UnknownKeys::Quiet).has_value()) << file;
    EXPECT_TRUE(logs.texts(log::Level::warn).empty()) << file;
    ASSERT_TRUE(AgentConfig::load(path).has_value()) << file;
    EXPECT_EQ(logs.texts(log::Level::warn), warnings) << file;
    logs.clear();
    // The host loading it again, unchanged.
    ASSERT_TRUE(AgentConfig::load(path).has_value()) << file;
    EXPECT_TRUE(logs.texts(log::Level::warn).empty()) << file;
  }
}

// Each file's keys are named once, however its path is spelt; a file is forgotten once eight
// others have been loaded after it.
TEST_F(AgentConfigFile, UnknownKeysAreNamedOnceForEachFile) {
  for (int i = 0; i < 12; ++i) write_text(dir / (std::to_string(i) + ".toml"), kIdentity + "x = 1\n");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "1.toml", dir / "link.toml");
  // The files loaded in turn; those marked * name the key.
  const std::string cases[] = {
      "0* 2* 0",                          // two files of one content
      "1* ./1 sub/../1 link",             // spellings of one path
      "3* 4* 5* 6* 7* 8* 9* 10* 11* 3*",  // 3 after eight others
  };
  for (const std::string& loads : cases) {
    std::istringstream in(loads);
    for (std::string name; in >> name;) {
      LogCapture logs;
      const bool named = name.ends_with('*');
      ASSERT_TRUE(AgentConfig::load(dir / (name.substr(0, name.size() - named) + ".toml")).has_value()) << name;
      EXPECT_EQ(logs.texts(log::Level::warn).size(), named ? 1u : 0u) << name;
    }
  }
}

TEST_F(AgentConfigFile, SaveGivesANewFileOwnerOnlyAndKeepsTheModeOfAnOldOne) {
  AgentConfig config = AgentConfig::load_or_generate(dir / "first.toml").value();
  const fs::path fresh = dir / "fresh.toml";
  ASSERT_TRUE(config.save(fresh).has_value());
  EXPECT_EQ(mode_of(fresh), 0600u);

  const fs::path shared = dir / "shared.toml";
  write_text(shared, "old contents that are longer than the new ones will be, by quite a margin indeed\n");
  fs::permissions(shared, static_cast<fs::perms>(0644));
  config.mtu = 1280;
  LogCapture logs;
  ASSERT_TRUE(config.save(shared).has_value());
  EXPECT_EQ(mode_of(shared), 0644u);
  const std::string first_line = "network = []\n";
  EXPECT_EQ(read_text(shared), first_line + "mtu = 1280\n" + read_text(fresh).substr(first_line.size()));
  EXPECT_EQ(logs.texts(log::Level::trace),
            (std::vector<std::string>{"Saving agent config to " + shared.string(), "Successfully serialized config",
                                      "Successfully wrote config file"}));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"first.toml", "fresh.toml", "shared.toml"}));
}

TEST_F(AgentConfigFile, AFailedSaveLeavesTheOldFileAndNoLeftovers) {
  const AgentConfig config = AgentConfig::load_or_generate(dir / "agent.toml").value();
  const std::string before = read_text(dir / "agent.toml");
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", "value of `name` is not valid UTF-8"},
      // One byte more than a load reads: a network table of 76 bytes besides its name in place of
      // the 13 of `network = []`.
      {std::string(util::fs::kMaxDocumentBytes + 1 - (before.size() - 13 + 76), 'n'),
       "the configuration takes 4194305 bytes, more than the 4194304 it is read back with"},
  };
  for (const auto& [name, failure] : cases) {
    AgentConfig bad = config.clone();
    network::Network network;
    network.config_url = "https://example.com/n";
    network.name = name;
    bad.networks.emplace(util::Url::parse(network.config_url).value(), network);
    auto unsaved = bad.save(dir / "agent.toml");
    ASSERT_FALSE(unsaved.has_value());
    EXPECT_EQ(unsaved.error().to_string(), "TOML serialization error: " + failure);
    EXPECT_EQ(unsaved.error().code(), -112);
    EXPECT_EQ(read_text(dir / "agent.toml"), before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"agent.toml"});
  }
  // How a failed write leaves the file system: tests/util/replace_file_test.cpp.
}

TEST_F(AgentConfigFile, RuntimeStateIsNeverSaved) {
  AgentConfig config = AgentConfig::load_or_generate(dir / "agent.toml").value();
  config.controller = ControllerConfig{};
  config.controller->connection_status = {ControllerConnectionStatus::Ok{}};
  network::Network n;
  n.config_url = "https://example.com/n";
  n.health = {network::NetworkHealth::Ok{}};
  config.networks.emplace(util::Url::parse(n.config_url).value(), n);

  ASSERT_TRUE(config.save(dir / "agent.toml").has_value());
  const AgentConfig back = AgentConfig::load(dir / "agent.toml").value();
  EXPECT_EQ(back.controller->connection_status, ControllerConnectionStatus{});
  EXPECT_EQ(back.networks.begin()->second.health, network::NetworkHealth{});
}

}  // namespace
}  // namespace valdori::agent
