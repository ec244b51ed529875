#include <string>

#include <gtest/gtest.h>

#include "util/url/mask_url.hpp"

namespace valdori::util {
namespace {

TEST(MaskUrl, HidesUserNameAndPasswordTogether) {
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"https://alice:s3cret@example.com/n.toml", "https://****:****@example.com/n.toml"},
      {"http://alice@example.com:8080/", "http://****:****@example.com:8080/"},
      {"http://:pw@example.com/", "http://****:****@example.com/"},
      {"http://a:p@ss@example.com/x", "http://****:****@example.com/x"},
      {"http://al%40ce:p%3As%2F@example.com/x", "http://****:****@example.com/x"},
      {"http://a%3Ab:pw@example.com/x", "http://****:****@example.com/x"},
      {"http://alice:pw@[::1]:8080/x", "http://****:****@[::1]:8080/x"},
      // Written otherwise, shown in the serialization, which spells the authority out.
      {"HTTP://alice:pw@Example.COM:80/x", "http://****:****@example.com/x"},
      {"http:alice:pw@example.com/x", "http://****:****@example.com/x"},
      {"HTTP:\\\\alice:pw@example.com\\x", "http://****:****@example.com/x"},
      {" http:/alice:pw@example.com", "http://****:****@example.com/"},
      // All before the last "@" may be credentials, whatever the parser reads there: a password
      // before "#", "/", "?" or a backslash (a fragment, path or query to the parser), that URL
      // serialized, escapes the parser does not read. An "@" after the authority: the lesser harm.
      {"http://admin:#hunter2@h.example/x", "http://****:****@h.example/x"},
      {"http://admin:/hunter2@h.example/x", "http://****:****@h.example/x"},
      {"http://admin:?hunter2@h.example/x", "http://****:****@h.example/x"},
      {"http://admin:\\hunter2@h.example/x", "http://****:****@h.example/x"},
      {"http://admin/#hunter2@127.0.0.1:9/x", "http://****:****@127.0.0.1:9/x"},
      {"http://u:\\u0070\\u0077@h/", "http://****:****@h/"},
      {"http:alice:pw@example.com/n.toml?next=http://x@y", "http://****:****@y"},
      {"http://alice:pw@example.com/n.toml?next=http://x@y", "http://****:****@y"},
      {"http://example.com/a@b?c=d@e#f@g", "http://****:****@g"},
      {"http://:@example.com/", "http://****:****@example.com/"},
      // Without "@": as written.
      {"HTTP://Example.com/x", "HTTP://Example.com/x"},
      {"controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44", "controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44"},
      {"not a url", "not a url"},
      // No authority to find the credentials in: all before the last "@" is hidden.
      {"http://alice:pw@exa mple.com/x", "http://****:****@exa mple.com/x"},
      {"http://alice:pw@exa mple.com/x?a@b", "http://****:****@b"},
      {"//other:pw@example.com/final.toml", "//****:****@example.com/final.toml"},
      {"alice:pw@example.com/n.toml", "****:****@example.com/n.toml"},
      {"not a url @ all", "****:****@ all"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_url(c.text), c.masked) << c.text;
}

TEST(MaskUrl, ParsedUrlsAreMaskedInTheirNormalForm) {
  EXPECT_EQ(mask_url(*Url::parse("HTTP://bob:pw@Example.COM:80/n.toml")), "http://****:****@example.com/n.toml");
  EXPECT_EQ(mask_url(*Url::parse("http://@example.com/")), "http://example.com/");
  EXPECT_EQ(mask_url(*Url::parse("HTTP://Example.com/x")), "http://example.com/x");
  EXPECT_EQ(mask_url(*Url::parse("http://admin:#hunter2@127.0.0.1:9/x")), "http://****:****@127.0.0.1:9/x");
}

}  // namespace
}  // namespace valdori::util
