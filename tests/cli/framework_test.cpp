// The command-line framework in process, over a small tree of its own, and the
// flag reading of the real get-credentials action.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"
#include "httpclient/env.h"
#include "internal/config/exit.h"

namespace {

using zorvanta::cli::Command;

// What the leaf's action saw.
struct Seen {
  // Stays false when parsing fails or help is shown, which sets those outcomes apart from a run
  // that saw only default values.
  bool ran = false;
  std::string name;
  bool verbose = false;
  std::vector<std::string> args;
};

// app [--name text] [--verbose/-v]  grp  run | longer-command-name
struct Tree {
  // Owns the whole command tree. Subcommands are moved into their parents, so they live as long as
  // this pointer does.
  std::unique_ptr<Command> root;
  Seen seen;
  // Both streams only grow, and flags and `seen` keep what a run left in them, so the tests build
  // a new Tree for each Run.
  std::ostringstream out, err;

  Tree() {
    root = std::make_unique<Command>("app", "The app.");
    auto grp = std::make_unique<Command>("grp", "A group.");
    grp->AddCommand(std::make_unique<Command>(
        "run [things]", "Runs.", "", [this](Command& cmd, const std::vector<std::string>& args) {
          seen.ran = true;
          seen.name = cmd.Flags().GetText("name");
          seen.verbose = cmd.Flags().GetBool("verbose");
          seen.args = args;
        }));
    grp->AddCommand(std::make_unique<Command>("longer-command-name", "Long.", "",
                                              [](Command&, const std::vector<std::string>&) {}));
    root->AddCommand(std::move(grp));
    // Defined after the tree is linked: the commands below take the root's
    // persistent flags when the command line runs, not when they are added.
    root->PersistentFlags().Text("name", "the one to greet");
    root->PersistentFlags().Bool("verbose", 'v', "say more");
  }

  // Takes the arguments without a program name. The returned error tests true on failure and false
  // after a normal run or a help screen.
  httpclient::Error Run(const std::vector<std::string>& args) {
    return root->Execute(args, out, err);
  }
};

TEST(FrameworkTest, FlagsAnywhereAndBooleansTakeOnlyAttachedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool verbose;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"grp", "run", "--verbose", "false"}, "", true, {"false"}},
      {{"--verbose=false", "grp", "run"}, "", false, {}},
      {{"-v", "grp", "run"}, "", true, {}},
      {{"grp", "--name", "x", "run"}, "x", false, {}},
      {{"--name", "grp", "grp", "run"}, "grp", false, {}},
      {{"grp", "run", "--name="}, "", false, {}},
      {{"grp", "run", "--name=a=b"}, "a=b", false, {}},
      {{"grp", "run", "--name", "--verbose"}, "--verbose", false, {}},
      {{"grp", "run", "--", "--verbose", "-n"}, "", false, {"--verbose", "-n"}},
      {{"grp", "run", "a", "-", "", "b"}, "", false, {"a", "-", "", "b"}},
      {{"grp", "run", "--name", "1", "--name", "2"}, "2", false, {}},
  };
  for (const Case& c : cases) {
    Tree t;
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(t.Run(c.args));
    EXPECT_TRUE(t.seen.ran);
    EXPECT_EQ(t.seen.name, c.name);
    EXPECT_EQ(t.seen.verbose, c.verbose);
    EXPECT_EQ(t.seen.args, c.positional);
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(FrameworkTest, AcceptedBooleanWords) {
  const std::pair<const char*, bool> words[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [word, want] : words) {
    Tree t;
    // The leading `-v` sets the flag first, so a false word has to overwrite true. Without it,
    // `--verbose=0` would pass even if the value were ignored, because the default is false too.
    EXPECT_FALSE(t.Run({"-v", "grp", "run", std::string("--verbose=") + word})) << word;
    EXPECT_EQ(t.seen.verbose, want) << word;
  }
  // Only the listed spellings count: mixed case such as "tRUE", numbers other than 0 and 1, and
  // surrounding spaces are rejected, not trimmed or folded.
  for (const char* word : {"yes", "tRUE", "2", " true"}) {
    Tree t;
    httpclient::Error e = t.Run({"grp", "run", std::string("--verbose=") + word});
    ASSERT_TRUE(e) << word;
    // The message names the flag with both its forms, although only the long one was typed, and
    // quotes the rejected word twice.
    EXPECT_EQ(e.Text(), std::string("invalid argument \"") + word +
                            "\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"" + word +
                            "\": invalid syntax");
    // A bad flag value has to stop the run before the action starts.
    EXPECT_FALSE(t.seen.ran);
  }
}

TEST(FrameworkTest, HelpScreenLayout) {
  Tree t;
  EXPECT_FALSE(t.Run({"grp", "-h"}));
  // The name column is as wide as the longest name under the parent; a text
  // flag's value is named "string".
  EXPECT_EQ(t.out.str(),
            "A group.\n"
            "\n"
            "Usage:\n"
            "  app grp [command]\n"
            "\n"
            "Available Commands:\n"
            "  longer-command-name Long.\n"
            "  run                 Runs.\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for grp\n"
            "\n"
            "Global Flags:\n"
            "      --name string   the one to greet\n"
            "  -v, --verbose       say more\n"
            "\n"
            "Use \"app grp [command] --help\" for more information about a command.\n");
  EXPECT_FALSE(t.seen.ran);
}

TEST(FrameworkTest, UseLineKeepsTheWholeUseText) {
  Tree t;
  EXPECT_FALSE(t.Run({"grp", "run", "--help"}));
  EXPECT_EQ(t.out.str(),
            "Runs.\n"
            "\n"
            "Usage:\n"
            "  app grp run [things] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for run\n"
            "\n"
            "Global Flags:\n"
            "      --name string   the one to greet\n"
            "  -v, --verbose       say more\n");
}

TEST(FrameworkTest, NoUsageFollowsAFlagError) {
  Tree t;
  EXPECT_TRUE(t.Run({"grp", "run", "--nope"}));
  EXPECT_EQ(t.err.str(), "Error: unknown flag: --nope\n");
  EXPECT_EQ(t.out.str(), "");
}

TEST(FrameworkTest, SuggestionsSkipTheHelpCommand) {
  // "HELP" folds to the help command's very name, which is never suggested.
  const std::pair<const char*, const char*> cases[] = {
      {"GRX", "unknown command \"GRX\" for \"app\"\n\nDid you mean this?\n\tgrp\n"},
      {"HELP", "unknown command \"HELP\" for \"app\""},
  };
  for (const auto& [word, text] : cases) {
    Tree t;
    httpclient::Error e = t.Run({word});
    ASSERT_TRUE(e) << word;
    EXPECT_EQ(e.Text(), text);
    EXPECT_EQ(t.err.str(), "Error: " + e.Text() + "\nRun 'app --help' for usage.\n");
  }
}

TEST(FrameworkTest, ResolutionIsExactAndCaseSensitive) {
  // A prefix, another case and an extra letter are all refused; near matches lead to suggestions
  // at most, never to a run.
  for (const char* word : {"gr", "Grp", "grp2"}) {
    Tree t;
    httpclient::Error e = t.Run({word, "run"});
    ASSERT_TRUE(e) << word;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves open what suggestions follow.
    EXPECT_EQ(e.Text().rfind(std::string("unknown command \"") + word + "\" for \"app\"", 0), 0u);
  }
}

// The real tree: the action reads both global flags by name from its own
// command's flag set.
struct Exited {
  int64_t code;
  std::string line;
};

// An exit handler must not return, since the code after an exit relies on the process being gone.
// Throwing meets that and carries the code and the record up to the test's catch.
[[noreturn]] void ThrowExit(int64_t code, const std::string& line) { throw Exited{code, line}; }

// The action runs to its request, which goes to a closed port and ends the
// run with status 4; by then the flags have been parsed.
TEST(RootCommandTest, ActionSeesParsedGlobalFlags) {
  httpclient::ScopedEnv env({{"ZANTH_AUTHN_ACCESS_KEY", "7_app_env"},
                             {"ZANTH_AUTHN_ACCESS_SECRET", "s"},
                             {"ZANTH_AUTHN_INNERAPI_DOMAIN", "http://127.0.0.1:1/x"}});
  zorvanta::config::SetExitHandlerForTesting(ThrowExit);
  struct Case {
    std::vector<std::string> args;
    std::string canary;
    bool debug;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"mem0-setup", "get-credentials"}, "", false, {}},
      {{"--canary_env", "X", "mem0-setup", "get-credentials"}, "X", false, {}},
      {{"mem0-setup", "--canary_env=Y", "get-credentials", "--debug"}, "Y", true, {}},
      {{"--debug", "mem0-setup", "get-credentials"}, "", true, {}},
      {{"mem0-setup", "--debug", "get-credentials"}, "", true, {}},
      {{"mem0-setup", "get-credentials", "--debug", "false"}, "", true, {"false"}},
      {{"mem0-setup", "get-credentials", "--debug=false", "x"}, "", false, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::unique_ptr<Command> root = zorvanta::cmd::NewRootCommand();
    std::ostringstream out, err;
    try {
      (void)root->Execute(c.args, out, err);
      ADD_FAILURE() << "the action returned";
    } catch (const Exited& e) {
      EXPECT_EQ(e.code, 4) << e.line;
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    Command* leaf = root->Commands().at(0)->Commands().at(0);
    ASSERT_EQ(leaf->Name(), "get-credentials");
    EXPECT_EQ(leaf->Flags().GetText("canary_env"), c.canary);
    EXPECT_EQ(leaf->Flags().GetBool("debug"), c.debug);
    EXPECT_EQ(leaf->Flags().Args(), c.positional);
  }
  zorvanta::config::SetExitHandlerForTesting(nullptr);
}

TEST(RootCommandTest, ActionWithoutCredentialsEndsWithTheRecord) {
  // Only the key is set. A missing secret alone is enough to end the run with status 2, before any
  // request.
  httpclient::ScopedEnv env(
      std::map<std::string, std::string>{{"ZANTH_AUTHN_ACCESS_KEY", "7_app_env"}});
  zorvanta::config::SetExitHandlerForTesting(ThrowExit);
  std::ostringstream out, err;
  try {
    zorvanta::cmd::Execute({"mem0-setup", "get-credentials"}, out, err);
    ADD_FAILURE() << "the action returned";
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.line,
              "{\"code\":2,\"message\":\"未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + "
              "ZANTH_AUTHN_ACCESS_SECRET\",\"user_facing\":true,\"retry\":false}\n");
  }
  zorvanta::config::SetExitHandlerForTesting(nullptr);
  // The record went to the handler, so neither of the caller's streams has received a copy.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST(RootCommandTest, CommandLineErrorGivesStatusOne) {
  std::ostringstream out, err;
  // A command-line error comes back as a return value and does not use the exit handler. The
  // message appears twice on the error stream: once with the "Error: " prefix, then bare.
  EXPECT_EQ(zorvanta::cmd::Execute({"--nope"}, out, err), 1);
  EXPECT_EQ(err.str(), "Error: unknown flag: --nope\nunknown flag: --nope\n");
  // New streams, so that the error text of the first call cannot reach these checks.
  std::ostringstream out2, err2;
  EXPECT_EQ(zorvanta::cmd::Execute({"help"}, out2, err2), 0);
  EXPECT_EQ(err2.str(), "");
  EXPECT_NE(out2.str().find("Available Commands:"), std::string::npos);
}

}  // namespace
