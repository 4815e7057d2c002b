// Tests of the download against a fake client and a loopback server.
#include "launcher/provision/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "launcher/base/path.h"
#include "launcher/base/text.h"
#include "launcher/platform/digest.h"
#include "launcher/platform/filesystem.h"
#include "launcher/platform/host.h"
#include "launcher/platform/network.h"
#include "launcher/platform/process.h"
#include "launcher/provision/unpack.h"
#include "launcher/testing/saved_variable.h"
#include "launcher/testing/temp_dir.h"
#include "launcher/testing/zip_builder.h"

namespace qm::provision {
namespace {

using qm::testing::buildZip;
using qm::testing::TestArchive;
using qm::testing::TestEntry;

std::string sha256Of(const std::string& data) {
  Result<platform::Sha256> sha = platform::Sha256::create();
  EXPECT_TRUE(sha);
  EXPECT_FALSE(sha->update(data.data(), data.size()));
  Result<platform::Sha256::Digest> d = sha->finish();
  return lowerHex(d->data(), d->size());
}

// A server's answer, played into the handlers: the status, then the body in small pieces,
// optionally broken off after `cutAfter` bytes.
struct FakeAnswer {
  int status = 200;
  std::string text = "200 OK";
  std::string body{};
  std::optional<std::size_t> cutAfter{};
  std::optional<std::string> noAnswer{};
};

// Plays the head of an answer with `status` and a body of `length` bytes into the handlers:
// true when they ask for the body.
Result<bool> playHead(const net::Handlers& h, std::uint64_t length, int status = 200,
                      const std::string& text = "200 OK") {
  return h.onHead(net::Response{status, text, length});
}

net::Fetch fakeFetch(const FakeAnswer& answer) {
  return [answer](const net::Request&, const net::Handlers& h) -> Error {
    if (answer.noAnswer) return Error::make(*answer.noAnswer);
    Result<bool> wanted = playHead(h, answer.body.size(), answer.status, answer.text);
    if (!wanted) return wanted.error();
    if (!*wanted) return {};
    std::size_t end = answer.cutAfter.value_or(answer.body.size());
    for (std::size_t i = 0; i < end; i += 1000) {
      if (Error e = h.onBody(answer.body.data() + i, std::min<std::size_t>(1000, end - i)))
        return e;
    }
    if (answer.cutAfter) return Error::make("connection reset by peer");
    return {};
  };
}

class DownloadAndExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(platform::createDirectories(tmp.path(), 0755));
    // The temporary folder is taken from these on both platforms.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      saved.push_back(std::make_unique<qm::testing::SavedVariable>(name));
      ASSERT_FALSE(platform::setEnv(name, tmp.path()));
    }
    archive =
        buildZip(TestArchive{{TestEntry{.name = "bin/node", .data = "runtime"},
                              TestEntry{.name = "LICENSE", .data = "text", .deflate = true}}});
  }
  std::string folder() const { return install.join("node"); }

  // The names in the temporary folder that look like temporary archives.
  std::vector<std::string> tempArchives() const {
    Result<std::vector<std::string>> names = platform::listDirectory(tmp.path());
    EXPECT_TRUE(names) << names.error().message();
    std::vector<std::string> out;
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      if (name.starts_with("qm-runtime-")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  Error download(const FakeAnswer& answer, const std::string& sha) {
    return downloadAndExtract("Node.js", folder(), "http://h.test/node.zip", sha, fakeFetch(answer),
                              savedFolders);
  }

  void expectNothingLeft() const {
    EXPECT_EQ(tempArchives(), std::vector<std::string>{});
    EXPECT_EQ(platform::statPath(folder()).kind(), ErrorKind::kNotExist);
    EXPECT_EQ(platform::statPath(stagingFolderFor(folder())).kind(), ErrorKind::kNotExist);
  }

  qm::testing::TempDir install;
  qm::testing::TempDir tmp;
  // Where archives saved by hand are looked for; none unless a test says so.
  std::vector<std::string> savedFolders;
  std::vector<std::unique_ptr<qm::testing::SavedVariable>> saved;
  std::string archive;
};

TEST_F(DownloadAndExtractTest, UnpacksAVerifiedArchiveIntoPlace) {
  FakeAnswer answer{.body = archive};
  std::string sha = sha256Of(archive);
  for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Error e = download(answer, sha);
  ASSERT_FALSE(e) << e.message();
  Result<std::string> node =
      platform::readFile(joinPath({folder(), "bin", "node"}, platform::pathStyle()));
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(*node, "runtime");
  EXPECT_EQ(tempArchives(), std::vector<std::string>{});
  EXPECT_EQ(platform::statPath(stagingFolderFor(folder())).kind(), ErrorKind::kNotExist);
}

TEST_F(DownloadAndExtractTest, RemovesLeftoversOfEarlierRunsButNoArchiveInUse) {
  // Left by killed launchers: one of today's names and the name earlier launchers used.
  tmp.write("qm-runtime-Nodejs-0123456789abcdef.zip", "half an archive from a crash");
  tmp.write("qm-runtime-Nodejs.zip", "half an archive from an older launcher");
  // Not this runtime's, or not such a name at all.
  const std::vector<std::string> others = {"qm-runtime-Nodejs-0123.zip",
                                           "qm-runtime-Nodejs.zip.part",
                                           "qm-runtime-Python-0123456789abcdef.zip"};
  for (const std::string& name : others) tmp.write(name, "not a leftover of this download");
  // Another launcher's, still at work.
  const std::string busy = "qm-runtime-Nodejs-fedcba9876543210.zip";
  Result<platform::File> held = platform::File::createTemporary(tmp.join(busy));
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_FALSE(held->write("another launcher's", 18));
  install.write("node.partial/stale.txt", "from a crash");

  Error e = download(FakeAnswer{.body = archive}, sha256Of(archive));
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(platform::statPath(joinPath({folder(), "stale.txt"}, platform::pathStyle())).kind(),
            ErrorKind::kNotExist);
  std::vector<std::string> kept = others;
  kept.push_back(busy);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(tempArchives(), kept);
  char buf[32] = {};
  EXPECT_EQ(held->readAt(0, buf, sizeof buf), 18u);
}

// Another launcher, of another install directory, downloads the same runtime while this one's
// transfer is under way; each unpacks its own archive.
TEST_F(DownloadAndExtractTest, TwoDownloadsOfOneRuntimeAtOnceKeepTheirOwnArchives) {
  const std::string otherArchive =
      buildZip(TestArchive{{TestEntry{.name = "bin/node", .data = "the other runtime"}}});
  qm::testing::TempDir otherInstall;
  const std::string otherFolder = otherInstall.join("node");
  bool otherDone = false;
  FakeAnswer answer{.body = archive};
  net::Fetch fetch = [&](const net::Request& request, const net::Handlers& h) -> Error {
    Result<bool> wanted = playHead(h, archive.size());
    if (!wanted || !*wanted) return Error::make("the body was not asked for");
    const std::size_t half = archive.size() / 2;
    if (Error e = h.onBody(archive.data(), half)) return e;
    Error other = downloadAndExtract("Node.js", otherFolder, request.url, sha256Of(otherArchive),
                                     fakeFetch(FakeAnswer{.body = otherArchive}), {});
    EXPECT_FALSE(other) << other.message();
    otherDone = true;
    return h.onBody(archive.data() + half, archive.size() - half);
  };
  Error e = downloadAndExtract("Node.js", folder(), "http://h.test/node.zip", sha256Of(archive),
                               fetch, {});
  ASSERT_FALSE(e) << e.message();
  ASSERT_TRUE(otherDone);
  for (const auto& [where, content] :
       {std::pair{folder(), "runtime"}, std::pair{otherFolder, "the other runtime"}}) {
    Result<std::string> node =
        platform::readFile(joinPath({where, "bin", "node"}, platform::pathStyle()));
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_EQ(*node, content) << where;
  }
  EXPECT_EQ(tempArchives(), std::vector<std::string>{});
}

// Whatever happens to the temporary archive's name between the check and the unpacking (where
// the platform lets it happen at all), the bytes unpacked are those that were hashed.
TEST_F(DownloadAndExtractTest, UnpacksTheBytesItHashedWhateverTheNameLeadsTo) {
  const std::string swapped =
      buildZip(TestArchive{{TestEntry{.name = "bin/node", .data = "planted"}}});
  install.write("swapped.zip", swapped);
  net::Fetch fetch = [&](const net::Request&, const net::Handlers& h) -> Error {
    Result<bool> wanted = playHead(h, archive.size());
    if (!wanted || !*wanted) return Error::make("the body was not asked for");
    if (Error e = h.onBody(archive.data(), archive.size())) return e;
    const std::vector<std::string> names = tempArchives();
    EXPECT_EQ(names.size(), 1u);
    for (const std::string& name : names) {
      const std::string path = tmp.join(name);
      if (!platform::removeFile(path)) {
        EXPECT_FALSE(platform::renamePath(install.join("swapped.zip"), path));
      }
    }
    return {};
  };
  Error e = downloadAndExtract("Node.js", folder(), "http://h.test/node.zip", sha256Of(archive),
                               fetch, {});
  ASSERT_FALSE(e) << e.message();
  Result<std::string> node =
      platform::readFile(joinPath({folder(), "bin", "node"}, platform::pathStyle()));
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(*node, "runtime");
}

struct FailureCase {
  const char* name;
  FakeAnswer answer;
  bool rightSha;
  const char* message;  // The whole message, or its beginning when it ends in "...".
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DownloadFailureTest : public DownloadAndExtractTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, ReportsAndLeavesNothing) {
  const FailureCase& c = GetParam();
  FakeAnswer answer = c.answer;
  if (answer.body == "ARCHIVE") answer.body = archive;
  std::string sha = c.rightSha ? sha256Of(answer.body) : sha256Of(answer.body) + " ";
  Error e = download(answer, sha);
  ASSERT_TRUE(e);
  std::string want = c.message;
  if (want.ends_with("...")) {
    EXPECT_EQ(e.message().rfind(want.substr(0, want.size() - 3), 0), 0u) << e.message();
  } else {
    EXPECT_EQ(e.message(), want);
  }
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    ::testing::Values(FailureCase{"NoAnswer",
                                  {.noAnswer = "connection refused"},
                                  true,
                                  "failed to download Node.js: connection refused"},
                      FailureCase{"NotFound",
                                  {.status = 404, .text = "404 Not Found"},
                                  true,
                                  "failed to download Node.js: HTTP 404 404 Not Found"},
                      FailureCase{"PartialContent",
                                  {.status = 206, .text = "206 Partial Content"},
                                  true,
                                  "failed to download Node.js: HTTP 206 206 Partial Content"},
                      FailureCase{"CutOff",
                                  {.body = "ARCHIVE", .cutAfter = 10},
                                  true,
                                  "failed to download Node.js: connection reset by peer"},
                      FailureCase{"DigestDiffers",
                                  {.body = "ARCHIVE"},
                                  false,
                                  "Node.js checksum mismatch\n  expected: ..."},
                      FailureCase{"NotAnArchive",
                                  {.body = "plain text, not a zip"},
                                  true,
                                  "failed to extract Node.js: ..."}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST_F(DownloadAndExtractTest, HostileArchiveLeavesNoFolder) {
  std::string hostile = buildZip(TestArchive{{TestEntry{.name = "ok.txt", .data = "fine"},
                                              TestEntry{.name = "../evil.txt", .data = "x"}}});
  Error e = download(FakeAnswer{.body = hostile}, sha256Of(hostile));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("failed to extract Node.js: illegal file path: ", 0), 0u)
      << e.message();
  expectNothingLeft();
  EXPECT_EQ(platform::statPath(install.join("evil.txt")).kind(), ErrorKind::kNotExist);
}

// A file named like the folder of a later entry is written first, so that entry's folder cannot
// be made, and the error quotes the path that could not be made.
TEST_F(DownloadAndExtractTest, ErrorsNameTheRuntimeFolderNotTheStagingOne) {
  std::string blocked = buildZip(TestArchive{{TestEntry{.name = "bin", .data = "a file"},
                                              TestEntry{.name = "bin/node", .data = "runtime"}}});
  Error e = download(FakeAnswer{.body = blocked}, sha256Of(blocked));
  ASSERT_TRUE(e);
  const std::string inFolder = joinPath({folder(), "bin"}, platform::pathStyle());
  EXPECT_EQ(e.message().rfind("failed to extract Node.js: mkdir " + inFolder + ": ", 0), 0u)
      << e.message();
  EXPECT_EQ(e.message().find("node.partial"), std::string::npos) << e.message();
  expectNothingLeft();
}

// The rename into place fails here because something took the folder's name meanwhile: its
// error names the staging folder and the runtime folder as they are, and the staging folder goes.
TEST_F(DownloadAndExtractTest, AFailedMoveIntoPlaceNamesBothFolders) {
  install.write("node/taken", "by another program");
  Error e = download(FakeAnswer{.body = archive}, sha256Of(archive));
  ASSERT_TRUE(e);
  const std::string rename =
      "failed to extract Node.js: rename " + stagingFolderFor(folder()) + " to " + folder() + ": ";
  EXPECT_EQ(e.message().rfind(rename, 0), 0u) << e.message();
  EXPECT_GT(e.message().size(), rename.size()) << "no reason given";
  EXPECT_EQ(platform::statPath(stagingFolderFor(folder())).kind(), ErrorKind::kNotExist);
  EXPECT_EQ(tempArchives(), std::vector<std::string>{});
  EXPECT_TRUE(platform::readFile(install.join("node/taken")));
}

struct RefusedUrl {
  const char* name;
  const char* url;
  const char* message;
};

void PrintTo(const RefusedUrl& c, std::ostream* os) { *os << c.url; }

class RefusedUrlTest : public DownloadAndExtractTest,
                       public ::testing::WithParamInterface<RefusedUrl> {};

// The launcher's own client refuses these before it connects anywhere.
TEST_P(RefusedUrlTest, FailsTheDownloadBeforeAnyFileIsMade) {
  const RefusedUrl& c = GetParam();
  Error e = downloadAndExtract("Node.js", folder(), c.url, sha256Of(archive), net::get, {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), c.message);
  expectNothingLeft();
  // Nor a temporary file of any other name.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RefusedUrlTest,
    ::testing::Values(
        RefusedUrl{"Ftp", "ftp://h.test/node.zip",
                   "failed to download Node.js: GET ftp://h.test/node.zip: unsupported protocol "
                   "scheme \"ftp\""},
        RefusedUrl{"FtpWithCredentials", "ftp://me:hunter2@h.test/node.zip",
                   "failed to download Node.js: GET ftp://me:xxxxx@h.test/node.zip: unsupported "
                   "protocol scheme \"ftp\""}),
    [](const ::testing::TestParamInfo<RefusedUrl>& p) { return std::string(p.param.name); });

// The client makes the message and redacts the URL in it; the download adds only its context.
TEST_F(DownloadAndExtractTest, CredentialsInTheUrlNeverShow) {
  Result<platform::TcpListener> closed = platform::TcpListener::listenLoopback(0);
  ASSERT_TRUE(closed) << closed.error().message();
  const std::string port = std::to_string(closed->port());
  closed->close();
  qm::testing::SavedVariable noProxy("NO_PROXY");
  ASSERT_FALSE(platform::setEnv("NO_PROXY", "*"));
  Error e = downloadAndExtract("Node.js", folder(),
                               "http://me:hunter2@127.0.0.1:" + port + "/n.zip?token=abc", "",
                               net::get, {});
  ASSERT_TRUE(e);
  const std::string shown =
      "failed to download Node.js: GET http://me:xxxxx@127.0.0.1:" + port + "/n.zip?token=xxxxx: ";
  EXPECT_EQ(e.message().rfind(shown, 0), 0u) << e.message();
  EXPECT_EQ(e.message().find("hunter2"), std::string::npos) << e.message();
  EXPECT_EQ(e.message().find("abc"), std::string::npos) << e.message();
  EXPECT_EQ(e.advice().find("hunter2"), std::string::npos) << e.advice();
}

// An archive saved by hand in one of the folders looked in.
class SavedArchiveDownloadTest : public DownloadAndExtractTest {
 protected:
  void SetUp() override {
    DownloadAndExtractTest::SetUp();
    savedFolders = {install.path(), downloads.path()};
  }
  qm::testing::TempDir downloads;
};

TEST_F(SavedArchiveDownloadTest, AMatchingArchiveIsUnpackedWithoutAskingTheNetworkAndKept) {
  downloads.write("node.zip", archive);
  bool asked = false;
  net::Fetch fetch = [&asked](const net::Request&, const net::Handlers&) {
    asked = true;
    return Error::make("the network was asked");
  };
  Error e = downloadAndExtract("Node.js", folder(), "http://h.test/dist/node.zip",
                               sha256Of(archive), fetch, savedFolders);
  ASSERT_FALSE(e) << e.message();
  EXPECT_FALSE(asked);
  Result<std::string> node =
      platform::readFile(joinPath({folder(), "bin", "node"}, platform::pathStyle()));
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(*node, "runtime");
  EXPECT_EQ(platform::readFile(downloads.join("node.zip")).value_or(""), archive);
  EXPECT_EQ(tempArchives(), std::vector<std::string>{});
  EXPECT_EQ(platform::statPath(stagingFolderFor(folder())).kind(), ErrorKind::kNotExist);
}

TEST_F(SavedArchiveDownloadTest, AWrongFileIsPassedByForTheDownloadAndKept) {
  install.write("node.zip", "not the archive");
  Error e = download(FakeAnswer{.body = archive}, sha256Of(archive));
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(platform::readFile(joinPath({folder(), "bin", "node"}, platform::pathStyle())));
  EXPECT_EQ(platform::readFile(install.join("node.zip")).value_or(""), "not the archive");
}

struct AdviceCase {
  const char* name;
  FakeAnswer answer;
  bool rightSha;
  bool wrongFileSaved;
  // Whether the advice tells how to save the archive by hand.
  bool saveByHand;
};

void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }

class DownloadAdviceTest : public SavedArchiveDownloadTest,
                           public ::testing::WithParamInterface<AdviceCase> {};

TEST_P(DownloadAdviceTest, TellsHowToSaveTheArchiveWhenTheNetworkOrServerFailed) {
  const AdviceCase& c = GetParam();
  FakeAnswer answer = c.answer;
  if (answer.body == "ARCHIVE") answer.body = archive;
  if (c.wrongFileSaved) downloads.write("node.zip", "not the archive");
  const std::string sha = c.rightSha ? sha256Of(answer.body) : sha256Of("something else");
  Error e = downloadAndExtract("Node.js", folder(), "http://me:pw@h.test/dist/node.zip?t=1", sha,
                               fakeFetch(answer), savedFolders);
  ASSERT_TRUE(e);
  std::string expected;
  if (c.wrongFileSaved) {
    expected += downloads.join("node.zip") +
                " was not used: its SHA-256 is not the one manifest.json names.\n";
  }
  if (c.saveByHand) {
    expected +=
        "Download http://me:xxxxx@h.test/dist/node.zip?t=xxxxx with your browser and "
        "save it in " +
        install.path() + " (or in your Downloads folder) as node.zip, then start again.\n";
  }
  EXPECT_EQ(e.advice(), expected);
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAdviceTest,
    ::testing::Values(
        AdviceCase{"NoAnswer", {.noAnswer = "cannot connect"}, true, false, true},
        AdviceCase{"NotFound", {.status = 404, .text = "Not Found"}, true, false, true},
        AdviceCase{"CutOff", {.body = "ARCHIVE", .cutAfter = 10}, true, false, true},
        AdviceCase{"NoAnswerAfterAWrongFile", {.noAnswer = "cannot connect"}, true, true, true},
        AdviceCase{"DigestDiffers", {.body = "ARCHIVE"}, false, false, false},
        AdviceCase{"DigestDiffersAfterAWrongFile", {.body = "ARCHIVE"}, false, true, false},
        AdviceCase{"NotAnArchive", {.body = "plain text, not a zip"}, true, false, false}),
    [](const ::testing::TestParamInfo<AdviceCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qm::provision
