// Cases written from the URL Standard's rules and examples, grouped by rule. A null `href` means
// the parser must fail.
#include "util/url/url.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/url/percent_encode.hpp"

namespace valdori::util {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: failure
};

void expect_parses(const std::vector<Case>& cases, const char* base = nullptr) {
  const auto base_url = base ? Url::parse(base) : boost::system::result<Url, UrlParseError>(UrlParseError{});
  for (const Case& c : cases) {
    const auto url = base ? Url::parse(c.input, *base_url) : Url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? url->as_string() : "");
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->as_string(), c.href) << c.input;
    // A serialization parses back to itself: it is the URL's identity.
    EXPECT_EQ(Url::parse(url->as_string())->as_string(), c.href) << c.input;
  }
}

TEST(Url, StripsLeadingAndTrailingC0ControlsAndSpaces) {
  expect_parses({
      {" file:///etc/net.toml ", "file:///etc/net.toml"},
      {"\x01\x1f http://example.com/ \x7f", "http://example.com/%20%7F"},  // DEL is no C0 control
      {"\t\x1f http://example.com/a \x01\x20", "http://example.com/a"},
  });
}

TEST(Url, RemovesTabsAndNewlinesAnywhere) {
  expect_parses({
      {"ht\ttp://ex\nample.com/a\rb", "http://example.com/ab"},
      {"http://example.com/\n", "http://example.com/"},
      {"http://example.com/?a\tb#c\nd", "http://example.com/?ab#cd"},
  });
}

TEST(Url, PercentEncodesEachComponentWithItsSet) {
  expect_parses({
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"http://example.com/ä\"<>`{}^|", "http://example.com/%C3%A4%22%3C%3E%60%7B%7D%5E|"},
      {"http://example.com/%zz%41%2f", "http://example.com/%zz%41%2f"},  // escapes are kept as written
      {"http://example.com/?a b\"'<>`", "http://example.com/?a%20b%22%27%3C%3E`"},
      {"x://h/?a b'", "x://h/?a%20b'"},  // only special queries encode "'"
      {"http://example.com/#a b\"<>`'", "http://example.com/#a%20b%22%3C%3E%60'"},
      {"x:a b?q", "x:a b?q"},
      {"x:a ?q", "x:a%20?q"},  // a space ending an opaque path is escaped
      {"x:ä\x01", "x:%C3%A4"},
  });
}

TEST(Url, UserinfoEncodeSetAndTheLastAtSign) {
  expect_parses({
      {"http://user:p]ss@example.com/", "http://user:p%5Dss@example.com/"},
      {"http://a:b@c@example.com/", "http://a:b%40c@example.com/"},
      {"http://us er:pa ss@example.com/", "http://us%20er:pa%20ss@example.com/"},
      {"http://usér:pâss@example.com/", "http://us%C3%A9r:p%C3%A2ss@example.com/"},
      {"http://a:b:c;=|@h/", "http://a:b%3Ac%3B%3D%7C@h/"},
      {"http://user:@example.com/", "http://user@example.com/"},
      {"http://:pass@example.com/", "http://:pass@example.com/"},
      {"http://@example.com/", "http://example.com/"},
      {"https://user::@example.com/", "https://user:%3A@example.com/"},
      {"http://user@/x", nullptr},
      {"http:/:@/www.example.com", nullptr},
      {"non-special://test:@test/x", "non-special://test@test/x"},
      {"http://user:pass@", nullptr},
  });
}

TEST(Url, Ipv6AddressesInCanonicalForm) {
  expect_parses({
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},  // a single zero is not compressed
      {"http://[0001:0db8::0]:8080/", "http://[1:db8::]:8080/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[::127.0.0.0.1]/", nullptr},
      {"http://[::1.2.3.]/", nullptr},
      {"x://[::1]/", "x://[::1]/"},
      {"http://[::1/", nullptr},
      {"http://[::1]x/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[:1]/", nullptr},
      {"http://[1:]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[1.2.3.4]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      {"http://[::1.2.3.256]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[::1.2.3.4x]/", nullptr},
  });
}

TEST(Url, HostsArePercentDecodedThenMapped) {
  expect_parses({
      {"http://ex%61mple.com/", "http://example.com/"},
      {"HTTP://EXAMPLE.%63om/", "http://example.com/"},
      {"http://%31%32%37.1/", "http://127.0.0.1/"},
      {"http://ex%25ample.com/", nullptr},  // "%" after decoding
      {"http://a%2Fb/", nullptr},
      {"http://%ff.com/", nullptr},          // not UTF-8
      {"x://ex%61mple/", "x://ex%61mple/"},  // opaque hosts are kept as written
  });
}

TEST(Url, Ipv4NumbersInEveryRadix) {
  expect_parses({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0300.168.0.1/", "http://192.168.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0X7F000001/", "http://127.0.0.1/"},
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://192.168.0.1./", "http://192.168.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.3.4.5.example/", "http://1.2.3.4.5.example/"},  // does not end in a number
      {"http://a.b.c1/", "http://a.b.c1/"},
      {"x://0x7f.1/", "x://0x7f.1/"},
      {"http://4294967296/", nullptr},
      {"http://0x100000000/", nullptr},
      {"http://99999999999999999999999/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.256/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://09.1/", nullptr},
      {"http://foo.09/", nullptr},
      {"http://foo.0x/", nullptr},
      {"http://1..2/", nullptr},
      {"http://0..0x300/", nullptr},
  });
}

TEST(Url, ForbiddenHostCodePoints) {
  expect_parses({
      {"http://a<b/", nullptr},
      {"http://a^b/", nullptr},
      {"http://a|b/", nullptr},
      {"http://a b/", nullptr},
      {"http://a%00b/", nullptr},
      {"http://a%b/", nullptr},  // "%" is a forbidden domain code point
      {"http://a%7Fb/", nullptr},
      {"x://a b/", nullptr},
      {"x://a<b/", nullptr},
      {"x://a%b/", "x://a%b/"},
      {"x://ä/", "x://%C3%A4/"},
  });
}

TEST(Url, DomainsToAsciiByUts46) {
  expect_parses({
      {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://☕.example/", "http://xn--53h.example/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},  // nontransitional processing
      {"http://ＥＸＡＭＰＬＥ。com/", "http://example.com/"},
      {"http://ex\u00ADample.com/", "http://example.com/"},  // soft hyphen maps to nothing
      {"http://-x-.com/", "http://-x-.com/"},
      {"http://a..b/", "http://a..b/"},
      {"http://XN--A.com/", "http://xn--a.com/"},  // ASCII is only lower-cased
      {"http://xn--a.ä/", nullptr},                // invalid punycode
      {"http://a\u200Db.com/", nullptr},           // a joiner out of context
      {"http://\u00AD/", nullptr},                 // empty after mapping
      {"http://GOO\u200B\u2060\uFEFFgoo.com/", "http://googoo.com/"},
      {"http://\uFDD0zyx.com/", nullptr},                    // a noncharacter
      {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com/", nullptr},  // full-width "%41" maps to "%41"
  });
}

TEST(Url, DotSegments) {
  expect_parses({
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/c", "http://example.com/c"},
      {"http://example.com/a/.%2e/c", "http://example.com/c"},
      {"http://example.com/a/%2E/c", "http://example.com/a/c"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/a/.", "http://example.com/a/"},
      {"http://example.com/../../a", "http://example.com/a"},
      {"http://example.com/foo/../../..", "http://example.com/"},
      {"http://example.com/a/..b/.c", "http://example.com/a/..b/.c"},
      {"http://example.com/%2e%2e%2fx", "http://example.com/%2e%2e%2fx"},
      {"x:/a/../b", "x:/b"},
      {"x:/.//p", "x:/.//p"},  // "/." keeps an empty first segment from reading as a host
      {"x:/a/..//p", "x:/.//p"},
  });
}

TEST(Url, BackslashesInSpecialUrls) {
  expect_parses({
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http://example.com\\a", "http://example.com/a"},
      {"https:example.com", "https://example.com/"},
      {"x://h/a\\b", "x://h/a\\b"},
      {"x://h\\a/", nullptr},
  });
}

TEST(Url, DefaultPortsAreDropped) {
  expect_parses({
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0443/x", "https://example.com/x"},
      {"https://example.com:0444/x", "https://example.com:444/x"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://h:443/", "http://h:443/"},
      {"http://h:/", "http://h/"},
      {"http://f:00000000000000/c", "http://f:0/c"},
      {"x://h:80/", "x://h:80/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", nullptr},
      {"http://h:8o/", nullptr},
      {"http://h:-1/", nullptr},
      {"http://:80/", nullptr},
  });
}

TEST(Url, FileUrls) {
  expect_parses({
      {"FILE:///etc/net.toml", "file:///etc/net.toml"},
      {"file://localhost/etc/net.toml", "file:///etc/net.toml"},
      {"file://LOCALHOST/etc", "file:///etc"},
      {"file:/etc/x", "file:///etc/x"},
      {"file:etc/x", "file:///etc/x"},
      {"file:", "file:///"},
      {"file://host/share", "file://host/share"},
      {"file://ex%61mple/x", "file://example/x"},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:///tmp/a/../net.toml", "file:///tmp/net.toml"},
      {"file://localhost////foo", "file://////foo"},
      {"file:/C|/", "file:///C:/"},
  });
  expect_parses({{"/x", "file:///C:/x"}, {"..", "file:///C:/"}, {"y", "file:///C:/a/y"}, {"//h/z", "file://h/z"}},
                "file:///C:/a/b");
  expect_parses({{"\\\\server\\file", "file://server/file"}, {"/c:/foo", "file:///c:/foo"}}, "file:///tmp/mock/path");
  expect_parses({{"file:..", "file:///"}}, "http://www.example.com/test");
}

TEST(Url, RelativeReferencesAgainstABase) {
  expect_parses(
      {
          {"d", "http://u:p@example.com/a/b/d"},
          {"../d", "http://u:p@example.com/a/d"},
          {"/d", "http://u:p@example.com/d"},
          {"/a%2fc", "http://u:p@example.com/a%2fc"},
          {"?x", "http://u:p@example.com/a/b/c?x"},
          {"#y", "http://u:p@example.com/a/b/c?q#y"},
          {"", "http://u:p@example.com/a/b/c?q"},
          {":foo", "http://u:p@example.com/a/b/:foo"},
          {"http:foo.com", "http://u:p@example.com/a/b/foo.com"},
          {"http:/x", "http://u:p@example.com/x"},
          {"HTTP://other.org", "http://other.org/"},
          {"//other.org/p", "http://other.org/p"},
          {"\\\\other.org\\p", "http://other.org/p"},
          {"https:foo.com", "https://foo.com/"},
          {"a b", "http://u:p@example.com/a/b/a%20b"},
          {"mailto:x", "mailto:x"},
          {"//[::1", nullptr},
      },
      "http://u:p@example.com/a/b/c?q#f");
  expect_parses({{"#y", "mailto:x#y"}, {"y", nullptr}}, "mailto:x");
  expect_parses({{"../c", "x://h/c"}, {"?q", "x://h/a/b?q"}}, "x://h/a/b");
}

TEST(Url, NonSpecialSchemes) {
  expect_parses({
      {"controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44", "controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44"},
      {"Controller://Host/Net", "controller://Host/Net"},
      {"x://", "x://"},
      {"x:/a", "x:/a"},
      {"x:", "x:"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"sc://ñ.test/", "sc://%C3%B1.test/"},
      {"a+b.c-d:x", "a+b.c-d:x"},
      {"example.com/net", nullptr},
      {"", nullptr},
      {"ht tp://x/", nullptr},
      {"1http://x/", nullptr},
  });
}

TEST(Url, Components) {
  const auto url = Url::parse("https://us er:p@ss@[0::1]:8443/a b?q r#f g");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "p%40ss");
  ASSERT_TRUE(url->host());
  EXPECT_EQ(url->host()->kind, url::Host::Kind::Ipv6);
  EXPECT_EQ(url->host()->serialized, "[::1]");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a%20b");
  EXPECT_EQ(url->query(), "q%20r");
  EXPECT_EQ(url->fragment(), "f%20g");

  EXPECT_EQ(Url::parse("https://h/")->port(), std::nullopt);
  EXPECT_EQ(Url::parse("https://h/")->port_or_default(), 443);
  EXPECT_EQ(Url::parse("x://h/")->port_or_default(), std::nullopt);
  EXPECT_EQ(Url::parse("http://1.2.3.4/")->host()->kind, url::Host::Kind::Ipv4);
  EXPECT_EQ(Url::parse("file:///x")->host()->kind, url::Host::Kind::Empty);
  EXPECT_FALSE(Url::parse("mailto:x")->host());
  EXPECT_EQ(Url::parse("http://h")->query(), std::nullopt);
  EXPECT_EQ(Url::parse("http://h?")->query(), "");
}

// As the standard's username and password setters: only where the URL can have them.
TEST(Url, WithCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/x", "http://a:b@h/x"}, {"http://u:p@[::1]:81/", "http://a:b@[::1]:81/"},
      {"file://h/x", "file://h/x"},     {"x:///p", "x:///p"},
      {"mailto:x", "mailto:x"},
  };
  for (const auto& [text, href] : cases) EXPECT_EQ(Url::parse(text)->with_credentials("a", "b").as_string(), href);
}

TEST(Url, FailuresSayWhatFailed) {
  const std::pair<const char*, const char*> cases[] = {
      {"example.com/net", "relative URL without a base"},  {"https://", "missing host"},
      {"https://example.com:70000/", "port out of range"}, {"https://example.com:8o/x", "invalid port"},
      {"https://[::1]x/", "invalid IPv6 address"},         {"https://exa mple.com/", "forbidden code point in host"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},       {"http://xn--a.ä/", "invalid domain"},
      {"http://u@/", "credentials without a host"},
  };
  for (const auto& [text, message] : cases) {
    auto url = Url::parse(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error().message, message) << text;
  }
}

TEST(Url, PercentDecodingAndFormDecoding) {
  EXPECT_EQ(url::percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(url::percent_decode("\u203D%25%2E"), "\u203D%.");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(url::parse_urlencoded("a=1&&b=x+y%21&c&=d&e=f=g"),
            (Pairs{{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"", "d"}, {"e", "f=g"}}));
  EXPECT_EQ(url::parse_urlencoded(""), Pairs{});
}

// Network keys: texts that differ only by what parsing removes name one network.
TEST(Url, EqualAndHashedBySerialization) {
  std::unordered_set<Url> set;
  for (const char* same : {"https://Example.com/net", "HTTPS://example.com:443/net", " https://example.com/x/../net\n",
                           "https://ex%61mple.com/net", "https:\\\\example.com\\net"}) {
    set.insert(Url::parse(same).value());
  }
  EXPECT_EQ(set.size(), 1U);
  for (const char* same : {"http://[0:0::1]/n", "http://[::1]/n"}) set.insert(Url::parse(same).value());
  for (const char* same : {"http://0x7f.1/n", "http://127.0.0.1/n"}) set.insert(Url::parse(same).value());
  EXPECT_EQ(set.size(), 3U);
  EXPECT_NE(Url::parse("https://example.com/a%2fc").value(), Url::parse("https://example.com/a/c").value());
  EXPECT_EQ(fmt::format("{}", Url::parse("https://A.example").value()), "https://a.example/");
}

}  // namespace
}  // namespace valdori::util
