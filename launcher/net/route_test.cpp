// Tests of how messages name a route's proxies and where they came from.
#include "launcher/net/route.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm::net {
namespace {

TEST(RouteTest, SourcesAreNamedForMessages) {
  const platform::ProxyServer proxy{"::1", "3128", std::nullopt};
  const struct {
    ProxySource source;
    const char* scriptUrl;
    const char* named;
  } cases[] = {
      {ProxySource::kVariable, "", "[::1]:3128"},
      {ProxySource::kFixedSetting, "", "[::1]:3128 (from the Windows proxy settings)"},
      {ProxySource::kNamedScript, "http://me:pw@wpad.corp.example/wpad.dat?k=v",
       "[::1]:3128 (from the proxy script http://me:xxxxx@wpad.corp.example/wpad.dat?k=xxxxx)"},
      {ProxySource::kNamedScript, "http://wpad.corp.example/wpad.dat#x?token=t0ken",
       "[::1]:3128 (from the proxy script http://wpad.corp.example/wpad.dat)"},
      // A password typed with "#" for "@" leaves no URL: its host alone is named.
      {ProxySource::kNamedScript, "http://alice:s3cret#wpad.corp.example/wpad.dat",
       "[::1]:3128 (from the proxy script http://alice)"},
      {ProxySource::kNamedScript, "http://:s3cret", "[::1]:3128 (from the proxy script)"},
      {ProxySource::kDetectedScript, "",
       "[::1]:3128 (from the proxy script that automatic detection found)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((Route{.source = c.source, .scriptUrl = c.scriptUrl}.named(proxy)), c.named);
  }
}

}  // namespace
}  // namespace qm::net
