// The one way the library and the tool read the process environment. A
// variable set to the empty string counts as unset, so Getenv returns "" for
// both. Tests replace the lookup with ScopedEnv instead of calling setenv,
// which is not safe while other threads run.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace httpclient {

// Returns the value of `name`, or "" when it is unset or empty.
std::string Getenv(const std::string& name);

// Replaces the process environment, as seen by Getenv, with a fixed table for
// the lifetime of the object. Install it before starting threads that read it.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> table);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::string> vars;
  const std::map<std::string, std::string>* previous;
};

}  // namespace httpclient
