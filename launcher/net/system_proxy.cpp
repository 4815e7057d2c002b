// The system's proxy settings in the order they apply, and the rules of their texts.
#include "launcher/net/system_proxy.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "launcher/base/text.h"
#include "launcher/net/proxy.h"

namespace qm::net {

namespace {

bool startsWithWord(std::string_view entry, std::string_view word) {
  return entry.size() > word.size() && equalsIgnoreCase(entry.substr(0, word.size()), word) &&
         (entry[word.size()] == ' ' || entry[word.size()] == '\t');
}

// Whether `text` matches `pattern`, in which "*" stands for any text.
bool globMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string seconds(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The answer of an ask that may outlive its waiter: a script that never answers leaves its
// thread behind, which then writes here and ends.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<std::string>> answer;
};

}  // namespace

Result<std::vector<ProxyChoice>> parseProxyList(std::string_view list, std::string_view scheme,
                                                ProxySource source) {
  std::vector<ProxyChoice> out;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(';', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = trimSpace(list.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (equalsIgnoreCase(entry, "DIRECT")) {
      out.emplace_back(std::nullopt);
      continue;
    }
    if (startsWithWord(entry, "PROXY") || startsWithWord(entry, "HTTP")) {
      entry = trimSpace(entry.substr(entry.find_first_of(" \t")));
    } else if (std::size_t eq = entry.find('='); eq != std::string_view::npos) {
      if (!equalsIgnoreCase(trimSpace(entry.substr(0, eq)), scheme)) continue;
      entry = trimSpace(entry.substr(eq + 1));
    } else if (entry.find_first_of(" \t") != std::string_view::npos) {
      // SOCKS, HTTPS and the other kinds a script may name.
      continue;
    }
    Result<platform::ProxyServer> proxy = parseProxyUrl(entry, source);
    if (!proxy) return fail(invalidProxySetting(entry, "", proxy.error()));
    out.emplace_back(std::move(*proxy));
  }
  return out;
}

bool bypassListMatches(const Url& url, std::string_view bypass) {
  std::size_t pos = 0;
  while (pos <= bypass.size()) {
    std::size_t end = bypass.find_first_of(";, \t", pos);
    if (end == std::string_view::npos) end = bypass.size();
    std::string entry = asciiLower(bypass.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (url.host.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    std::string_view pattern = entry;
    if (std::size_t sep = pattern.find("://"); sep != std::string_view::npos) {
      if (pattern.substr(0, sep) != url.scheme) continue;
      pattern.remove_prefix(sep + 3);
    }
    if (globMatches(pattern, url.host)) return true;
  }
  return false;
}

std::string urlForScript(const Url& url) {
  std::string out = url.scheme + "://";
  out += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out + (url.scheme == "https" ? "/" : url.pathAndQuery);
}

struct SystemProxyFinder::State {
  SystemProxyServices services;
  std::mutex mutex;
  bool read = false;
  std::optional<platform::SystemProxySettings> settings;
  // The fixed proxy of the settings, for each scheme.
  Result<std::vector<ProxyChoice>> fixedHttp{};
  Result<std::vector<ProxyChoice>> fixedHttps{};
  bool autoDetectFailed = false;
  Error scriptFailure;
  std::chrono::milliseconds spent{0};

  // The script's answer, within what is left of the budget.
  Result<std::string> ask(const std::string& url, const std::string& script) {
    const std::chrono::milliseconds left = services.budget - spent;
    if (left.count() <= 0) {
      return fail(
          Error::make("finding the proxy took " + seconds(services.budget) + " seconds already"));
    }
    auto pending = std::make_shared<PendingAnswer>();
    const auto started = std::chrono::steady_clock::now();
    std::thread([pending, ask = services.askScript, url, script, left] {
      Result<std::string> answer = ask(url, script, left);
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    const bool answered =
        pending->done.wait_for(lock, left, [&] { return pending->answer.has_value(); });
    spent += std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!answered) {
      spent = services.budget;
      return fail(Error::make("no answer within " + seconds(services.budget) + " seconds"));
    }
    return std::move(*pending->answer);
  }

  // What the script (automatic detection's for an empty `script`) gives `url`.
  Result<Route> scriptRoute(const Url& url, const std::string& text, const std::string& script) {
    Result<std::string> answer = ask(text, script);
    if (!answer) return fail(answer.error());
    const ProxySource source =
        script.empty() ? ProxySource::kDetectedScript : ProxySource::kNamedScript;
    Result<std::vector<ProxyChoice>> proxies = parseProxyList(*answer, url.scheme, source);
    if (!proxies) return fail(proxies.error());
    // An answer that names nothing (only SOCKS, say) means direct.
    if (proxies->empty()) proxies->emplace_back(std::nullopt);
    return Route{.ways = std::move(*proxies), .source = source, .scriptUrl = script};
  }

  // Reads the settings, the first time, and parses their fixed proxy for both schemes.
  void readOnce() {
    if (read) return;
    read = true;
    settings = services.readSettings();
    if (!settings) return;
    fixedHttp = parseProxyList(settings->proxy, "http", ProxySource::kFixedSetting);
    fixedHttps = parseProxyList(settings->proxy, "https", ProxySource::kFixedSetting);
  }
};

SystemProxyFinder::SystemProxyFinder(SystemProxyServices services)
    : state_(std::make_unique<State>()) {
  state_->services = std::move(services);
}

SystemProxyFinder::~SystemProxyFinder() = default;

Result<Route> SystemProxyFinder::routeFor(const Url& url) {
  State& s = *state_;
  const std::string text = urlForScript(url);
  std::lock_guard lock(s.mutex);
  s.readOnce();
  if (!s.settings) return Route{};
  const platform::SystemProxySettings& settings = *s.settings;
  if (settings.autoDetect && !s.autoDetectFailed) {
    Result<Route> route = s.scriptRoute(url, text, "");
    if (route) return route;
    s.autoDetectFailed = true;
  }
  if (!settings.scriptUrl.empty() && !s.scriptFailure) {
    Result<Route> route = s.scriptRoute(url, text, settings.scriptUrl);
    if (route) return route;
    s.scriptFailure = Error::wrap(
        sourceNamed(ProxySource::kNamedScript, settings.scriptUrl) + " could not be used",
        route.error());
  }
  Route route{.unusedScript = s.scriptFailure};
  if (settings.proxy.empty() || bypassListMatches(url, settings.bypass)) return route;
  const Result<std::vector<ProxyChoice>>& fixed =
      url.scheme == "https" ? s.fixedHttps : s.fixedHttp;
  if (!fixed) {
    return fail(Error::wrap(
        sourceNamed(ProxySource::kFixedSetting, "") + " name a proxy that cannot be used",
        fixed.error()));
  }
  if (!fixed->empty()) {
    route.ways = *fixed;
    route.source = ProxySource::kFixedSetting;
  }
  return route;
}

SystemProxyFinder& systemProxyFinder() {
  static SystemProxyFinder finder;
  return finder;
}

}  // namespace qm::net
