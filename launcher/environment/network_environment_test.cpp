// Tests of the certificate and proxy variables the server gets from the machine.
#include "launcher/environment/network_environment.h"

#include <gtest/gtest.h>

#include <ostream>

#include "launcher/platform/filesystem.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"

namespace qm {
namespace {

using Entries = std::vector<std::string>;

struct BypassCase {
  const char* name;
  const char* bypass;
  const char* noProxy;
};

class NoProxyFromBypassTest : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyFromBypassTest, KeepsTheEntriesThatHaveANoProxyForm) {
  EXPECT_EQ(noProxyFromBypass(GetParam().bypass), GetParam().noProxy);
}

constexpr const char* kLoop = "localhost,127.0.0.1,::1";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyFromBypassTest,
    ::testing::Values(
        BypassCase{"Empty", "", kLoop},
        BypassCase{"HostNames", "intranet;Build.Corp.Example",
                   "intranet,build.corp.example,"
                   "localhost,127.0.0.1,::1"},
        BypassCase{"SuffixWildcard", "*.corp.example", ".corp.example,localhost,127.0.0.1,::1"},
        BypassCase{"Addresses", "10.1.2.3 fd00::1,[fe80::2]",
                   "10.1.2.3,fd00::1,fe80::2,localhost,127.0.0.1,::1"},
        BypassCase{"LocalHasNoForm", "<local>;<-loopback>", kLoop},
        BypassCase{"PartialWildcardsHaveNone", "10.*;*corp.example;intra*;*.*.example", kLoop},
        BypassCase{"SchemeAndPortHaveNone", "https://secure.example;host.example:8080", kLoop},
        BypassCase{"StarAlone", "*", "*"},
        BypassCase{"LoopbackOnce", "LOCALHOST;127.0.0.1;intranet;intranet",
                   "localhost,127.0.0.1,intranet,::1"},
        BypassCase{"NotAnAddress", "999.1.1.1;1.2.3;-bad;.dot", kLoop}),
    [](const ::testing::TestParamInfo<BypassCase>& p) { return std::string(p.param.name); });

platform::SystemProxySettings fixed(std::string proxy, std::string bypass = "") {
  return {.proxy = std::move(proxy), .bypass = std::move(bypass)};
}

struct NetworkCase {
  const char* name;
  Entries in;
  MachineNetwork network;
  bool ignoreCase;
  // What is appended to `in`.
  Entries added;
};

// A failure names its case, not the bytes of its value.
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.name; }

class WithNetworkVariablesTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(WithNetworkVariablesTest, AppendsWhatNoEntrySets) {
  const NetworkCase& c = GetParam();
  Entries want = c.in;
  want.insert(want.end(), c.added.begin(), c.added.end());
  EXPECT_EQ(withNetworkVariables(c.in, c.network, c.ignoreCase), want);
}

const std::string kLoopEntry = std::string("NO_PROXY=") + kLoop;

INSTANTIATE_TEST_SUITE_P(
    Certificates, WithNetworkVariablesTest,
    ::testing::Values(
        NetworkCase{"MachineFile",
                    {"A=1"},
                    {"/etc/roots.pem", {}},
                    false,
                    {"NODE_EXTRA_CA_CERTS=/etc/roots.pem"}},
        NetworkCase{"NoFile", {"A=1"}, {}, false, {}},
        NetworkCase{
            "NamedKeepsItsValue", {"NODE_EXTRA_CA_CERTS=/mine.pem"}, {"/roots.pem", {}}, false, {}},
        NetworkCase{
            "NamedEmptyKeepsItsValue", {"NODE_EXTRA_CA_CERTS="}, {"/roots.pem", {}}, false, {}},
        NetworkCase{"NamedInAnyCaseOnWindows",
                    {"node_extra_ca_certs=C:\\m.pem"},
                    {"C:\\Q\\.quillmoor.roots.pem", {}},
                    true,
                    {}},
        NetworkCase{"OtherCaseIsAnotherNameOnPosix",
                    {"node_extra_ca_certs=/m.pem"},
                    {"/roots.pem", {}},
                    false,
                    {"NODE_EXTRA_CA_CERTS=/roots.pem"}}),
    [](const ::testing::TestParamInfo<NetworkCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SystemProxy, WithNetworkVariablesTest,
    ::testing::Values(
        NetworkCase{"FixedForEveryScheme",
                    {},
                    {{}, fixed("proxy.corp:8080", "*.corp.example;<local>")},
                    true,
                    {"HTTPS_PROXY=http://proxy.corp:8080", "HTTP_PROXY=http://proxy.corp:8080",
                     "NO_PROXY=.corp.example,localhost,127.0.0.1,::1", "NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"PerScheme",
                    {},
                    {{}, fixed("http=web.corp:80;https=[fd00::5]:3128")},
                    true,
                    {"HTTPS_PROXY=http://[fd00::5]:3128", "HTTP_PROXY=http://web.corp:80",
                     kLoopEntry, "NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"HttpOnly",
                    {},
                    {{}, fixed("http=web.corp:80")},
                    true,
                    {"HTTP_PROXY=http://web.corp:80", kLoopEntry, "NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"CredentialsNeverCopied",
                    {},
                    {{}, fixed("http://alice:s3cret@proxy.corp:8080")},
                    true,
                    {"HTTPS_PROXY=http://proxy.corp:8080", "HTTP_PROXY=http://proxy.corp:8080",
                     kLoopEntry, "NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"ScriptSetsNothing",
                    {},
                    {{},
                     platform::SystemProxySettings{.scriptUrl = "http://wpad/proxy.pac",
                                                   .proxy = "proxy.corp:8080"}},
                    true,
                    {}},
        NetworkCase{
            "AutoDetectSetsNothing",
            {},
            {{}, platform::SystemProxySettings{.autoDetect = true, .proxy = "proxy.corp:8080"}},
            true,
            {}},
        NetworkCase{"UnusableSettingSetsNothing", {}, {{}, fixed("socks=s:1080")}, true, {}},
        NetworkCase{"ProxyVariableWins",
                    {"https_proxy=http://mine:3128"},
                    {{}, fixed("proxy.corp:8080")},
                    false,
                    {"NODE_USE_ENV_PROXY=1", kLoopEntry}},
        NetworkCase{"EmptyVariableSetsNone",
                    {"HTTP_PROXY="},
                    {{}, fixed("proxy.corp:8080")},
                    false,
                    {"HTTPS_PROXY=http://proxy.corp:8080", "HTTP_PROXY=http://proxy.corp:8080",
                     kLoopEntry, "NODE_USE_ENV_PROXY=1"}}),
    [](const ::testing::TestParamInfo<NetworkCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InheritedProxy, WithNetworkVariablesTest,
    ::testing::Values(
        NetworkCase{"NoProxyVariableNothing", {"NO_PROXY=x"}, {}, false, {}},
        NetworkCase{"LoopbackAppended",
                    {"HTTPS_PROXY=http://p:1", "NO_PROXY=.corp, intranet"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1", "NO_PROXY=.corp, intranet,localhost,127.0.0.1,::1"}},
        NetworkCase{"OnlyWhatIsMissing",
                    {"HTTP_PROXY=http://p:1", "NO_PROXY=LocalHost,::1,"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1", "NO_PROXY=LocalHost,::1,127.0.0.1"}},
        NetworkCase{"CompleteListUnchanged",
                    {"HTTP_PROXY=http://p:1", "NO_PROXY=127.0.0.1,localhost,::1"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"StarCoversLoopback",
                    {"HTTP_PROXY=http://p:1", "NO_PROXY=*"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1"}},
        NetworkCase{"BothCasesOnPosix",
                    {"http_proxy=http://p:1", "NO_PROXY=a", "no_proxy=b"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1", "NO_PROXY=a,localhost,127.0.0.1,::1",
                     "no_proxy=b,localhost,127.0.0.1,::1"}},
        NetworkCase{"LowerCaseOnlyOnPosix",
                    {"http_proxy=http://p:1", "no_proxy=b"},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1", "no_proxy=b,localhost,127.0.0.1,::1"}},
        NetworkCase{"OneVariableOnWindows",
                    {"Http_Proxy=http://p:1", "no_proxy=b"},
                    {},
                    true,
                    {"NODE_USE_ENV_PROXY=1", "NO_PROXY=b,localhost,127.0.0.1,::1"}},
        NetworkCase{"EmptyNoProxyFilled",
                    {"HTTPS_PROXY=http://p:1", "NO_PROXY="},
                    {},
                    false,
                    {"NODE_USE_ENV_PROXY=1", kLoopEntry}},
        NetworkCase{"UseEnvProxyKept",
                    {"HTTPS_PROXY=http://p:1", "NODE_USE_ENV_PROXY=0"},
                    {},
                    false,
                    {kLoopEntry}},
        NetworkCase{"LastOccurrenceCounts",
                    {"HTTPS_PROXY=http://p:1", "HTTPS_PROXY="},
                    {{}, fixed("proxy.corp:8080")},
                    false,
                    {"HTTPS_PROXY=http://proxy.corp:8080", "HTTP_PROXY=http://proxy.corp:8080",
                     kLoopEntry, "NODE_USE_ENV_PROXY=1"}}),
    [](const ::testing::TestParamInfo<NetworkCase>& p) { return std::string(p.param.name); });

// The machine is asked only for what no entry gives: a named certificate file leaves the roots
// file unwritten.
TEST(MachineNetworkTest, AsksOnlyForWhatNoEntryGives) {
  qm::testing::SavedVariable file("SSL_CERT_FILE");
  ASSERT_FALSE(platform::setEnv("SSL_CERT_FILE", "/machine/bundle.pem"));
  qm::testing::TempDir dir;
  const std::string roots = dir.join(".quillmoor.roots.pem");
  MachineNetwork given =
      machineNetwork(roots, {"NODE_EXTRA_CA_CERTS=/mine.pem", "HTTPS_PROXY=http://p:1"}, false);
  EXPECT_EQ(given.certificateFile, std::nullopt);
  EXPECT_EQ(given.proxySettings, std::nullopt);
  EXPECT_TRUE(platform::statPath(roots));

  MachineNetwork asked = machineNetwork(roots, {"HTTPS_PROXY="}, false);
  const bool windows = platform::pathStyle() == PathStyle::kWindows;
  EXPECT_EQ(asked.certificateFile, windows ? roots : "/machine/bundle.pem");
  EXPECT_EQ(asked.proxySettings.has_value(), windows);
}

}  // namespace
}  // namespace qm
