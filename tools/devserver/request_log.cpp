/*
 * Formats a request's log line from a RequestNote and keeps the per-thread note that handlers
 * fill. The slot outlives its request, so server.cpp resets it when routing starts and again after
 * logging; StartNote would otherwise keep the old trace IDs and start time.
 */
#include "request_log.h"

#include <unistd.h>

#include <ctime>

namespace devserver {

RequestNote& CurrentNote() {
  thread_local RequestNote note;
  return note;
}

std::string SanitizeForLog(std::string_view s, size_t max) {
  std::string out;
  for (char c : s.substr(0, max)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u <= 0x20 || u >= 0x7f || c == '"' || c == '\\' ? '?' : c);
  }
  // The mark comes on top of the limit: 205 bytes with a `max` of 200 give 203.
  if (s.size() > max) out += "...";
  return out;
}

void LogRequest(std::string_view method, std::string_view path, int status,
                const RequestNote& note) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - note.start);
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (gmtime_r(&now, &tm) != nullptr)
    (void)std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);

  std::string line = std::string(when) + " " + SanitizeForLog(method, 16) + " " +
                     SanitizeForLog(path) + " " + std::to_string(status);
  line += " env=" + (note.canary_env.empty() ? std::string("-") : SanitizeForLog(note.canary_env));
  line += " status_code=" +
          (note.business_status.empty() ? std::string("-") : SanitizeForLog(note.business_status));
  line += " logid=" + (note.logid.empty() ? std::string("-") : note.logid);
  line += " request_id=" + (note.request_id.empty() ? std::string("-") : note.request_id);
  line += " outcome=\"" + (note.outcome.empty() ? std::string("-") : note.outcome) + "\"";
  line += " " + std::to_string(elapsed.count()) + "ms\n";
  (void)!write(2, line.data(), line.size());
}

}  // namespace devserver
