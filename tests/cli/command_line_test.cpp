// Runs the real zorvanta-cli over whole command lines and compares all of
// stdout, all of stderr and the exit status with the texts a user sees.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::BaseEnv;
using testsupport::RunCli;

// The three help screens, line for line.
const std::string kRootHelp =
    "quilox平台 CLI 工具集\n"
    "\n"
    "Usage:\n"
    "  zorvanta-cli [command]\n"
    "\n"
    "Available Commands:\n"
    "  help        Help about any command\n"
    "  mem0-setup  Mem0 记忆服务管理（凭证获取、安装配置）\n"
    "\n"
    "Flags:\n"
    "      --canary_env string   ZRK canary environment (sets x-qz-env header)\n"
    "      --debug               启用调试输出，打印 curl 命令与响应信息\n"
    "  -h, --help                help for zorvanta-cli\n"
    "\n"
    "Use \"zorvanta-cli [command] --help\" for more information about a command.\n";

// Must stay above the help texts that append it. Strings at namespace scope are built in order of
// definition within a file, so a text defined earlier would read this one before it exists.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --canary_env string   ZRK canary environment (sets x-qz-env header)\n"
    "      --debug               启用调试输出，打印 curl 命令与响应信息\n";

// The adjacent literals merge before the first plus sign, so each addition has a std::string on
// one side. Writing a plus between two literals would not compile.
const std::string kMem0SetupHelp =
    "Mem0 记忆服务管理（凭证获取、安装配置）\n"
    "\n"
    "Usage:\n"
    "  zorvanta-cli mem0-setup [command]\n"
    "\n"
    "Available Commands:\n"
    "  get-credentials 开通 Mem0 凭证并返回明文配置\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for mem0-setup\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"zorvanta-cli mem0-setup [command] --help\" for more information about a command.\n";

// Ends with the global flags and has no closing "for more information" hint, unlike the root and
// group screens, which list subcommands.
const std::string kGetCredentialsHelp =
    "调用 POST /innerapi/v1/app/:appID/vantrell/memory/provision\n"
    "为当前应用分配Kelvane Mem0 项目和 API Key（幂等，重复调用返回已有凭证）。\n"
    "\n"
    "stdout: JSON { host, api_key }\n"
    "stderr: 进度日志或 JSON 错误信息\n"
    "\n"
    "Usage:\n"
    "  zorvanta-cli mem0-setup get-credentials [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get-credentials\n"
    "\n" +
    kGlobalFlags;

// The help command's own screen (zorvanta-cli help help).
const std::string kHelpCommandHelp =
    "Help provides help for any command in the application.\n"
    "Simply type zorvanta-cli help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  zorvanta-cli help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
    "\n" +
    kGlobalFlags;

// The root's usage text after an unknown help topic: the root's help flag is
// never set up on that path, so its flag table holds the global flags alone.
const std::string kRootUsageWithoutHelpFlag =
    "Usage:\n"
    "  zorvanta-cli [command]\n"
    "\n"
    "Available Commands:\n"
    "  help        Help about any command\n"
    "  mem0-setup  Mem0 记忆服务管理（凭证获取、安装配置）\n"
    "\n"
    "Flags:\n"
    "      --canary_env string   ZRK canary environment (sets x-qz-env header)\n"
    "      --debug               启用调试输出，打印 curl 命令与响应信息\n"
    "\n"
    "Use \"zorvanta-cli [command] --help\" for more information about a command.\n";

// A single line of JSON ending in a newline. Its code field carries the same 2 that the tables
// expect as the exit status.
const std::string kMissingCredentials =
    "{\"code\":2,\"message\":\"未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + "
    "ZANTH_AUTHN_ACCESS_SECRET\",\"user_facing\":true,\"retry\":false}\n";

// stderr of a command-line error: the framework's line, the usage hint for an
// unknown command only, then the front end's own line.
std::string CommandLineError(const std::string& text, bool unknown_command = false) {
  // The message appears twice, once behind "Error: " and once bare. For "unknown flag: --x" the
  // result is "Error: unknown flag: --x", a newline, "unknown flag: --x" and a newline, with the
  // usage hint in between only for unknown commands.
  return "Error: " + text + "\n" +
         (unknown_command ? "Run 'zorvanta-cli --help' for usage.\n" : "") + text + "\n";
}

// The caller passes the word with its quotes and escapes already in place, so a row spells out
// exactly how odd bytes are shown. A suggestion becomes part of the message and is therefore
// printed twice as well. It ends in its own newline, so a blank line follows it each time.
std::string UnknownCommand(const std::string& quoted_word, bool suggest = false) {
  std::string text = "unknown command " + quoted_word + " for \"zorvanta-cli\"";
  if (suggest) text += "\n\nDid you mean this?\n\tmem0-setup\n";
  return CommandLineError(text, true);
}

// One command line and its full expected result. The arguments leave out the program name, and
// both streams are compared whole, so an empty string means that nothing may be printed there.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The brackets keep word boundaries visible in a failure message: no arguments give
// "zorvanta-cli", while one empty argument gives "zorvanta-cli []".
std::string Show(const std::vector<std::string>& args) {
  std::string s = "zorvanta-cli";
  for (const auto& a : args) s += " [" + a + "]";
  return s;
}

// No credentials: any case that wrongly reached the action would show the
// missing-credentials record and status 2 instead of its expected result.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The rows share the same three checks, so the trace is what tells which command line failed.
    // The checks do not stop the test, and later rows still run.
    SCOPED_TRACE(Show(c.args));
    const testsupport::ProcessResult r = RunCli(c.args, BaseEnv());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.status);
  }
}

TEST(CommandLineTest, RootHelpEveryWay) {
  // Showing help counts as success, so each row expects status 0 and an empty stderr. The rows
  // also fix what may follow a flag: --canary_env takes the next word as its value, so
  // "mem0-setup" there selects no command, while --debug takes a value only after "=". A lone "-"
  // is not treated as an unknown command either.
  RunTable({
      {{}, kRootHelp, "", 0},
      {{"-h"}, kRootHelp, "", 0},
      {{"--help"}, kRootHelp, "", 0},
      {{"help"}, kRootHelp, "", 0},
      {{"-h=true"}, kRootHelp, "", 0},
      {{"--help=false"}, kRootHelp, "", 0},  // the root has no action
      {{"--debug"}, kRootHelp, "", 0},
      {{"--debug=false"}, kRootHelp, "", 0},
      {{"--canary_env", "mem0-setup"}, kRootHelp, "", 0},  // the value is no command word
      {{"--canary_env=x", "--debug"}, kRootHelp, "", 0},
      {{"--help", "mem0-setup"}, kRootHelp, "", 0},  // -h/--help take the next word along
      {{"-h", "mem0-setup"}, kRootHelp, "", 0},
      {{"--", "mem0-setup"}, kRootHelp, "", 0},  // never a command word after --
      {{"--", "foo"}, kRootHelp, "", 0},
      {{"-"}, kRootHelp, "", 0},
      {{"help", "--debug"}, kRootHelp, "", 0},
      {{"--debug", "help"}, kRootHelp, "", 0},
  });
}

TEST(CommandLineTest, Mem0SetupHelpEveryWay) {
  // Below the group, unknown words are ignored and its help is shown, whereas an unknown word at
  // the root is an error. When "get-credentials" is taken up by a preceding --canary_env, -h or
  // --help, or comes after "--", it no longer selects the subcommand. In "-h x mem0-setup" the
  // flag uses up only "x", so the group is still found. The help command likewise stops at the
  // last name it knows.
  RunTable({
      {{"mem0-setup"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "anything"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "anything", "else"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", ""}, kMem0SetupHelp, "", 0},                  // an empty word under the group
      {{"--canary_env", "", "mem0-setup"}, kMem0SetupHelp, "", 0},  // an empty flag value
      {{"mem0-setup", "-h"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--help"}, kMem0SetupHelp, "", 0},
      {{"-h", "x", "mem0-setup"}, kMem0SetupHelp, "", 0},
      {{"help", "mem0-setup"}, kMem0SetupHelp, "", 0},
      {{"help", "mem0-setup", "nothing"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--help", "get-credentials"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "-h", "get-credentials"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--", "get-credentials"}, kMem0SetupHelp, "", 0},
      {{"--debug", "mem0-setup"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--debug"}, kMem0SetupHelp, "", 0},
      {{"--canary_env", "get-credentials", "mem0-setup"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--canary_env", "get-credentials"}, kMem0SetupHelp, "", 0},
      {{"mem0-setup", "--canary_env=x", "--debug", "x"}, kMem0SetupHelp, "", 0},
  });
}

TEST(CommandLineTest, GetCredentialsHelpEveryWay) {
  // These rows must print help without running the action, which would end in status 2 here. In
  // "--canary_env c mem0-setup --help x get-credentials", "c" is the flag's value and "x" goes
  // with --help, leaving the full command path. In "-h -- mem0-setup get-credentials" the "--"
  // itself is what -h takes along, so it does not end the search for commands. Boolean values such
  // as "1" and "True" are accepted as true.
  RunTable({
      {{"mem0-setup", "get-credentials", "--help"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "get-credentials", "-h"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "get-credentials", "-h=1"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "get-credentials", "--help=True"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "get-credentials", "extra", "-h"}, kGetCredentialsHelp, "", 0},
      {{"help", "mem0-setup", "get-credentials"}, kGetCredentialsHelp, "", 0},
      {{"help", "mem0-setup", "get-credentials", "extra"}, kGetCredentialsHelp, "", 0},
      {{"--help", "x", "mem0-setup", "get-credentials"}, kGetCredentialsHelp, "", 0},
      {{"--debug", "mem0-setup", "get-credentials", "-h"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "--debug", "get-credentials", "-h"}, kGetCredentialsHelp, "", 0},
      {{"mem0-setup", "get-credentials", "--debug", "--help"}, kGetCredentialsHelp, "", 0},
      {{"--canary_env", "c", "mem0-setup", "--help", "x", "get-credentials"},
       kGetCredentialsHelp,
       "",
       0},
      {{"-h", "--", "mem0-setup", "get-credentials"}, kGetCredentialsHelp, "", 0},
  });
}

TEST(CommandLineTest, HelpCommandScreens) {
  // An unknown help topic goes to stderr but still exits with 0, unlike an unknown command, which
  // exits with 1. Topics are looked up from the root, so "get-credentials" alone is unknown
  // although "mem0-setup get-credentials" is a valid path. The message lists all the words given,
  // each one quoted.
  RunTable({
      {{"help", "help"}, kHelpCommandHelp, "", 0},
      {{"help", "-h"}, kHelpCommandHelp, "", 0},
      {{"help", "--help"}, kHelpCommandHelp, "", 0},
      {{"help", "get-credentials"},
       "",
       "Unknown help topic [`get-credentials`]\n" + kRootUsageWithoutHelpFlag,
       0},
      {{"help", "foo", "bar"},
       "",
       "Unknown help topic [`foo` `bar`]\n" + kRootUsageWithoutHelpFlag,
       0},
      {{"help", ""}, "", "Unknown help topic [``]\n" + kRootUsageWithoutHelpFlag, 0},
      // A word that cannot stand between backquotes is double-quoted instead.
      {{"help", "a`b", "c\nd"},
       "",
       "Unknown help topic [\"a`b\" \"c\\nd\"]\n" + kRootUsageWithoutHelpFlag,
       0},
  });
}

// Covers when a suggestion is offered, which word is blamed, and how that word is quoted.
TEST(CommandLineTest, UnknownCommands) {
  // Case is ignored when suggesting, and a prefix such as "m" is enough. Two extra letters, as in
  // "mem0-setupxy", still count as close, but the three extra characters of "mem0-setup-xy" do
  // not. In "--help mem0-setup get-credentials" the flag takes "mem0-setup" along, so
  // "get-credentials" is looked up at the root and fails. "--debug false" fails because the flag
  // leaves "false" behind as a command. Control characters, invalid bytes and the no-break space
  // are escaped, while Chinese text stays readable.
  RunTable({
      {{"mem0"}, "", UnknownCommand("\"mem0\"", true), 1},
      // An empty word names no command; every name begins with it.
      {{""}, "", UnknownCommand("\"\"", true), 1},
      {{"", "mem0-setup"}, "", UnknownCommand("\"\"", true), 1},
      {{"Mem0-Setup"}, "", UnknownCommand("\"Mem0-Setup\"", true), 1},
      {{"MEM0-SETU"}, "", UnknownCommand("\"MEM0-SETU\"", true), 1},
      {{"mem0-setupxy"}, "", UnknownCommand("\"mem0-setupxy\"", true), 1},
      {{"m"}, "", UnknownCommand("\"m\"", true), 1},
      {{"mem0-setup-xy"}, "", UnknownCommand("\"mem0-setup-xy\""), 1},
      {{"foo"}, "", UnknownCommand("\"foo\""), 1},
      {{"foo", "--help"}, "", UnknownCommand("\"foo\""), 1},
      {{"--help", "foo"}, kRootHelp, "", 0},
      {{"completion"}, "", UnknownCommand("\"completion\""), 1},
      {{"hel"}, "", UnknownCommand("\"hel\""), 1},  // the help command is never suggested
      {{"get-credentials"}, "", UnknownCommand("\"get-credentials\""), 1},
      {{"--help", "mem0-setup", "get-credentials"}, "", UnknownCommand("\"get-credentials\""), 1},
      {{"--debug", "false"}, "", UnknownCommand("\"false\""), 1},
      {{"--canary_env", "x", "foo", "mem0-setup"}, "", UnknownCommand("\"foo\""), 1},
      {{"fo\"o"}, "", UnknownCommand("\"fo\\\"o\""), 1},
      {{"a\tb\x01"}, "", UnknownCommand("\"a\\tb\\x01\""), 1},
      {{"\xff"}, "", UnknownCommand("\"\\xff\""), 1},
      {{"中文"}, "", UnknownCommand("\"中文\""), 1},
      {{"a\xc2\xa0"}, "", UnknownCommand("\"a\\u00a0\""), 1},
  });
}

TEST(CommandLineTest, FlagErrors) {
  // Common start of the messages for bad boolean values; each row adds the quoted value and the
  // reason.
  const std::string kBadBool = "strconv.ParseBool: parsing ";
  // Flag faults end with status 1 even on the full path to the action, so flags are checked before
  // credentials are looked for. Names must match exactly: neither "--canary-env" nor "--Debug" is
  // accepted. Letters in a short group are read from left to right, and the message shows what is
  // left at the fault: "-hx" accepts h and reports 'x' in -x, while "-dh" fails at once and
  // reports 'd' in -dh.
  RunTable({
      {{"--version"}, "", CommandLineError("unknown flag: --version"), 1},
      {{"--bogus=1", "mem0-setup"}, "", CommandLineError("unknown flag: --bogus"), 1},
      {{"mem0-setup", "get-credentials", "--canary-env", "x"},
       "",
       CommandLineError("unknown flag: --canary-env"),
       1},
      {{"mem0-setup", "get-credentials", "--Debug"},
       "",
       CommandLineError("unknown flag: --Debug"),
       1},
      {{"-x"}, "", CommandLineError("unknown shorthand flag: 'x' in -x"), 1},
      {{"-hx"}, "", CommandLineError("unknown shorthand flag: 'x' in -x"), 1},
      {{"mem0-setup", "-dh"}, "", CommandLineError("unknown shorthand flag: 'd' in -dh"), 1},
      {{"-'"}, "", CommandLineError("unknown shorthand flag: '\\'' in -'"), 1},
      {{"--canary_env"}, "", CommandLineError("flag needs an argument: --canary_env"), 1},
      {{"mem0-setup", "get-credentials", "--canary_env"},
       "",
       CommandLineError("flag needs an argument: --canary_env"),
       1},
      {{"mem0-setup", "get-credentials", "--debug=x"},
       "",
       CommandLineError("invalid argument \"x\" for \"--debug\" flag: " + kBadBool +
                        "\"x\": invalid syntax"),
       1},
      {{"--debug=", "mem0-setup"},
       "",
       CommandLineError("invalid argument \"\" for \"--debug\" flag: " + kBadBool +
                        "\"\": invalid syntax"),
       1},
      {{"--help=maybe"},
       "",
       CommandLineError("invalid argument \"maybe\" for \"-h, --help\" flag: " + kBadBool +
                        "\"maybe\": invalid syntax"),
       1},
      {{"mem0-setup", "-h=no"},
       "",
       CommandLineError("invalid argument \"no\" for \"-h, --help\" flag: " + kBadBool +
                        "\"no\": invalid syntax"),
       1},
      {{"---debug"}, "", CommandLineError("bad flag syntax: ---debug"), 1},
      {{"mem0-setup", "--=x"}, "", CommandLineError("bad flag syntax: --=x"), 1},
      {{"--="}, "", CommandLineError("bad flag syntax: --="), 1},
      // The first fault found wins, also after a help flag.
      {{"--help", "--bogus"}, "", CommandLineError("unknown flag: --bogus"), 1},
      {{"help", "--bogus"}, "", CommandLineError("unknown flag: --bogus"), 1},
  });
}

// Every way of reaching the action; without credentials it must end with the
// one-line record, status 2 and nothing on stdout.
TEST(CommandLineTest, ActionRunsFromEveryPosition) {
  // The missing-credentials record serves as proof that the action was reached. Extra words do not
  // prevent it, and neither does "--debug false", where "false" is just one more word. In the row
  // with "mem0-setup" twice, the first is the value of --canary_env and the second the command.
  // After "--", "--help" is an ordinary word, and "--help=false" leaves help switched off.
  RunTable({
      {{"mem0-setup", "get-credentials"}, "", kMissingCredentials, 2},
      {{"--debug", "mem0-setup", "get-credentials"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "--debug", "get-credentials"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "--debug"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "--debug", "false"}, "", kMissingCredentials, 2},
      {{"--canary_env", "X", "mem0-setup", "get-credentials"}, "", kMissingCredentials, 2},
      {{"--canary_env", "mem0-setup", "mem0-setup", "get-credentials"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "--canary_env="}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "extra", "words"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "--help=false"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "--", "--help"}, "", kMissingCredentials, 2},
      {{"mem0-setup", "get-credentials", "-"}, "", kMissingCredentials, 2},
  });
}

TEST(CommandLineTest, MissingCredentialsEveryCombination) {
  // Each variable unset (nullptr), empty, or set; every pair that lacks one.
  const char* kKeys[] = {nullptr, "", "1_app_prod"};
  // Three states for each variable make nine pairs, of which the loop runs eight.
  const char* kSecrets[] = {nullptr, "", "s3cret"};
  for (const char* key : kKeys) {
    for (const char* secret : kSecrets) {
      // Skips the one pair in which both values are present and not empty, since nothing would be
      // missing there.
      if (key != nullptr && *key != '\0' && secret != nullptr && *secret != '\0') continue;
      // Built anew for each pair, so a variable set in an earlier round cannot remain in one that
      // wants it unset.
      std::map<std::string, std::string> env = BaseEnv();
      // A null pointer leaves the variable out, while an empty string sets it to nothing; the CLI
      // has to treat both as missing.
      if (key != nullptr) env["ZANTH_AUTHN_ACCESS_KEY"] = key;
      if (secret != nullptr) env["ZANTH_AUTHN_ACCESS_SECRET"] = secret;
      // The service domain is set in every round, so it cannot be what is missing, and it points
      // at the local machine.
      env["ZANTH_AUTHN_INNERAPI_DOMAIN"] = "http://127.0.0.1:9";
      // The null check matters because a std::string cannot be built from a null pointer. An empty
      // value shows as nothing after the "=", which keeps it apart from "<unset>".
      SCOPED_TRACE(std::string("key=") + (key ? key : "<unset>") +
                   " secret=" + (secret ? secret : "<unset>"));
      const testsupport::ProcessResult r = RunCli({"mem0-setup", "get-credentials"}, env);
      EXPECT_EQ(r.out, "");
      // The same record is expected whichever variable is missing, so the message always names
      // both.
      EXPECT_EQ(r.err, kMissingCredentials);
      EXPECT_EQ(r.exit_code, 2);
    }
  }
}

}  // namespace
