// The running record's text as a second start reads it from a file anyone may have written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/main/running_record_text.h"
#include "launcher/server/readiness.h"

namespace {

// A record that is read back must be the very text a launcher writes for it, name a port from 1
// to 65535 in plain digits, rebuild the canonical URLs from that port alone, and name no server
// of process id 0.
void checkRecord(std::string_view text) {
  const std::optional<qm::RunningUrl> url = qm::parseRunningRecord(text);
  if (!url) return;
  const std::string& port = url->portText;
  if (port.empty() || port.size() > 5 || port.front() == '0') std::abort();
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') std::abort();
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number < 1 || number > 65535) std::abort();
  if (qm::applicationUrl(port) != "http://localhost:" + std::to_string(number) + "/app") {
    std::abort();
  }
  if (url->server && url->server->id == 0) std::abort();
  if (qm::formatRunningRecord(*url) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  // A record a launcher writes for a port and time from the input (and a server's id and
  // creation time, when there are bytes for them) reads back as itself.
  if (size >= 10) {
    std::uint16_t port = 0;
    std::uint64_t millis = 0;
    std::memcpy(&port, data, sizeof port);
    std::memcpy(&millis, data + 2, sizeof millis);
    millis %= 1000000000000000;  // The fifteen digits a record's time may have.
    if (port != 0) {
      qm::RunningUrl written{std::to_string(port), std::chrono::system_clock::time_point(
                                                       std::chrono::milliseconds(millis))};
      if (size >= 26) {
        qm::platform::ProcessIdentity server;
        std::memcpy(&server.id, data + 10, sizeof server.id);
        std::memcpy(&server.created, data + 18, sizeof server.created);
        if (server.id != 0) written.server = server;
      }
      const std::optional<qm::RunningUrl> read =
          qm::parseRunningRecord(qm::formatRunningRecord(written));
      if (!read || *read != written) std::abort();
    }
  }
  return 0;
}
