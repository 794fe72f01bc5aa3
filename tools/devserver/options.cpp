/*
 * Turns the argument list into a ParsedCommandLine. ParseCommandLine picks the sub-command from
 * the first word and has ParseFlags walk the rest from left to right, passing flag values to
 * setters that write straight into the options struct. Failure travels as text: an empty string
 * means success, and the first non-empty one stops the walk and ends up in `error`. Values stored
 * before that stay, so a caller must look at `error` before using the options, as main does.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <map>

namespace devserver {
namespace {

// The whole string must be one decimal number: from_chars stops at the first character it cannot
// use, so "80x" leaves `end` short and is refused. A leading '-' is read but '+' and blanks are
// not, and a number too big for int64_t is reported through `ec`.
std::optional<int64_t> ParseInt64(const std::string& s, int64_t min, int64_t max) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < min || v > max) {
    return std::nullopt;
  }
  return v;
}

// Flags that take a value, keyed by name, each with its setter; a setter
// returns an error text or "".
using Setter = std::function<std::string(const std::string&)>;

// Walks `args` (after the sub-command word): "--name value", "--name=value",
// the boolean flags in `switches`, and positionals.
std::string ParseFlags(const std::vector<std::string>& args, size_t from,
                       const std::map<std::string, Setter>& flags,
                       const std::map<std::string, bool*>& switches,
                       std::vector<std::string>* positionals, bool* help) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      *help = true;
      // The walk goes on, so a later bad flag still returns an error, which ParseCommandLine
      // drops. A bad flag in front of --help ends the walk first and is reported.
      continue;
    }
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positionals->push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      // Only the first '=' splits, so "--prefix=/a=b" gives the value "/a=b". The value must be
      // copied out before the resize cuts it off `name`.
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // A switch given a value, as in "--test-faults=1", falls through to the lookup below and is
    // refused as an unknown flag.
    if (auto s = switches.find(name); s != switches.end() && !value) {
      *s->second = true;
      continue;
    }
    const auto f = flags.find(name);
    if (f == flags.end()) return "unknown flag --" + name;
    if (!value) {
      if (i + 1 >= args.size()) return "flag --" + name + " needs a value";
      // The next argument is taken whatever it looks like, even with leading dashes; the increment
      // keeps the loop from reading it again.
      value = args[++i];
    }
    if (std::string err = f->second(*value); !err.empty()) {
      std::string message = "--";
      return message.append(name).append(": ").append(err);
    }
  }
  return "";
}

// The setter keeps the bare pointer, so `out` must outlive it. It accepts any text, even an empty
// one, which leaves checks to the caller.
Setter Text(std::string* out) {
  return [out](const std::string& v) {
    *out = v;
    return std::string();
  };
}

std::string ParseServe(const std::vector<std::string>& args, ServeOptions* o, bool* help) {
  const std::map<std::string, Setter> flags = {
      {"listen", Text(&o->listen)},
      {"store", Text(&o->store)},
      {"mem0-host", Text(&o->mem0_host)},
      {"tls-cert", Text(&o->tls_cert)},
      {"tls-key", Text(&o->tls_key)},
      {"port",
       [o](const std::string& v) {
         // 0 is let through because it asks for a free port; the upper bound keeps the cast to int
         // lossless.
         const auto p = ParseInt64(v, 0, 65535);
         if (!p) return std::string("not a port number: ") + v;
         o->port = static_cast<int>(*p);
         return std::string();
       }},
      {"quota",
       [o](const std::string& v) {
         // A failed parse stores nullopt, the same state as no limit, so only the returned error
         // tells the two apart. "0" is a real quota of zero.
         o->quota = ParseInt64(v, 0, INT64_MAX);
         return o->quota ? std::string() : "not a count: " + v;
       }},
      {"prefix",
       [o](const std::string& v) {
         // Empty serves the API at the root; otherwise one absolute path
         // without a trailing slash, as the tool joins it with "/v1/...".
         if (!v.empty() && (v.front() != '/' || v.back() == '/')) {
           // A lone "/" is refused too, being both first and last character; the root is asked for
           // with an empty value.
           return std::string("must be empty or start with / and not end with /");
         }
         o->prefix = v;
         return std::string();
       }},
  };
  std::vector<std::string> positionals;
  std::string err =
      ParseFlags(args, 1, flags, {{"test-faults", &o->test_faults}}, &positionals, help);
  if (!err.empty()) return err;
  if (!positionals.empty()) return "unexpected argument " + positionals.front();
  // Checked after the walk so that the two flags may come in either order; true when exactly one
  // of the paths is empty.
  if (o->tls_cert.empty() != o->tls_key.empty()) {
    return "--tls-cert and --tls-key go together";
  }
  if (o->store.empty()) return "--store must not be empty";
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine p;
  if (args.empty()) {
    p.error = "missing command";
    return p;
  }
  const std::string& cmd = args[0];
  bool help = false;
  std::vector<std::string> positionals;
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    p.command = Command::kHelp;
  } else if (cmd == "serve") {
    p.command = Command::kServe;
    p.error = ParseServe(args, &p.serve, &help);
  } else if (cmd == "add-app") {
    p.command = Command::kAddApp;
    p.error = ParseFlags(args, 1, {{"store", Text(&p.add_app.store)}}, {}, &positionals, &help);
    if (p.error.empty() && !help) {
      if (positionals.size() != 1) {
        p.error = "add-app takes exactly one access key";
      } else {
        p.add_app.access_key = positionals[0];
      }
    }
  } else if (cmd == "list-projects") {
    p.command = Command::kListProjects;
    p.error =
        ParseFlags(args, 1, {{"store", Text(&p.list_projects.store)}}, {}, &positionals, &help);
    if (p.error.empty() && !positionals.empty()) {
      p.error = "unexpected argument " + positionals.front();
    }
  } else {
    p.error = "unknown command " + cmd;
  }
  // Help wins over an error from the same walk: "serve --help extra" fails on the stray argument,
  // yet main shows the help screen.
  if (help) {
    p.command = Command::kHelp;
    p.error.clear();
  }
  return p;
}

// The text is a literal with static storage, so nobody frees it. The defaults it quotes are typed
// in by hand and must be changed together with those in options.h.
const char* HelpText() {
  return R"(innerapi-devserver: a substitute for the platform's inner API, for demos and tests.

Usage:
  innerapi-devserver add-app [--store PATH] ACCESS_KEY
  innerapi-devserver serve [flags]
  innerapi-devserver list-projects [--store PATH]
  innerapi-devserver help

add-app registers an app under ACCESS_KEY ("<tenant digits>_<app id>_<env>"; the
app id may contain underscores), gives it a fresh random secret and prints the two
lines to paste into a shell:
  export ZANTH_AUTHN_ACCESS_KEY=...
  export ZANTH_AUTHN_ACCESS_SECRET=...

serve answers POST <prefix>/v1/app/<app id>/vantrell/memory/provision?dbBranch=main.
Every request needs "x-api-key" (a registered access key) and "Authorization:
Bearer <HS256 JWT signed with that key's secret>". The first call for an app and
canary environment ("x-qz-env") creates its Mem0 project; later calls return it.
Once started it prints one line "listening on http(s)://ADDR:PORT" on stdout, and
one line per request on stderr. SIGINT or SIGTERM stop it.

list-projects prints the store's projects, one JSON object a line; the store must
exist. Every command checks an existing store whole first and refuses one that is
cut short or damaged.

serve flags:
  --listen ADDR       address to listen on (default 127.0.0.1)
  --port N            port to listen on; 0 picks a free one (default 0)
  --store PATH        SQLite store, created mode 0600 (default innerapi-devserver.db)
  --prefix PATH       path prefix of the API (default /zanth_innerapi)
  --quota N           at most N projects in the store; later new ones are refused
                      with status_code k_qm_2000006 (default: no limit)
  --mem0-host URL     Mem0 host recorded in new projects
                      (default https://mem0.devserver.invalid)
  --tls-cert FILE     serve HTTPS with this PEM certificate chain ...
  --tls-key FILE      ... and this PEM private key
  --test-faults       honour the test-only fault switches below; never use it
                      for anything but tests

Test-only faults (only with --test-faults), chosen per request either by the header
  X-Devserver-Fault: PLAN
or by a path segment in front of the prefix, which also works for clients that
cannot add headers (set the tool's base URL to it):
  http://ADDR:PORT/_fault/PLAN<prefix>/v1/app/<app id>/vantrell/memory/provision
PLAN is a comma-separated list of:
  status=NNN   answer with HTTP status NNN (100..599)
  delay=MS     wait MS milliseconds (0..60000) before answering
  truncate     declare a longer Content-Length than is sent, then close
  not-json     send a body that is not JSON
A PLAN with only delay= delays the normal answer; any other item replaces it
(status 200 unless status= is given) without authentication or provisioning.
Example: X-Devserver-Fault: status=503,delay=200

Other flags: -h, --help show this help.
)";
}

}  // namespace devserver
