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
      {"http://a:p@ss@example.com/x", "http://****:****@example.com/x"},
      {"http://example.com/a@b?c=d@e#f@g", "http://example.com/a@b?c=d@e#f@g"},
      {"controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44", "controller://0b6f1c2e-8a61-4bde-9c1a-2f2b8e1f3a44"},
      {"not a url @ all", "not a url @ all"},
      {"http:alice:pw@example.com/x", "http://****:****@example.com/x"},
      {"HTTP:\\\\alice:pw@example.com\\x", "http://****:****@example.com/x"},
      {" http:/alice:pw@example.com", "http://****:****@example.com/"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_url(c.text), c.masked) << c.text;
}

TEST(MaskUrl, ParsedUrlsAreMaskedInTheirNormalForm) {
  EXPECT_EQ(mask_url(*Url::parse("HTTP://bob:pw@Example.COM:80/n.toml")), "http://****:****@example.com/n.toml");
  EXPECT_EQ(mask_url(*Url::parse("http://@example.com/")), "http://example.com/");
}

}  // namespace
}  // namespace valdori::util
