#include "httpclient/env.h"

#include <cstdlib>

namespace httpclient {
namespace {

// The table installed by the innermost live ScopedEnv, or null for the real
// environment. Only tests install one, before they start threads.
const std::map<std::string, std::string>* g_override = nullptr;

}  // namespace

std::string Getenv(const std::string& name) {
  if (g_override != nullptr) {
    auto it = g_override->find(name);
    return it == g_override->end() ? std::string() : it->second;
  }
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): never set by us
  return v == nullptr ? std::string() : std::string(v);
}

ScopedEnv::ScopedEnv(std::map<std::string, std::string> table)
    : vars(std::move(table)), previous(g_override) {
  g_override = &vars;
}

ScopedEnv::~ScopedEnv() { g_override = previous; }

}  // namespace httpclient
