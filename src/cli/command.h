// A command of a command-line program: its use, short and long texts, its
// flags, its action and its sub-commands. The root of a tree of commands runs
// a command line: it resolves the command words, parses the flags, and either
// shows a help screen or runs the action of the command found. It adds a help
// command to a root that has sub-commands and a -h/--help flag to every
// command it runs or shows help for.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "httpclient/error.h"

namespace zorvanta::cli {

class Command {
 public:
  // Runs the command: `args` are the positional words left after the command
  // words and the flags. Errors of the action are its own business.
  using Action = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

  explicit Command(std::string use, std::string short_text = {}, std::string long_text = {},
                   Action action = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The first word of the use text.
  std::string Name() const;

  Command* AddCommand(std::unique_ptr<Command> child);
  // The sub-commands in the order they were added.
  std::vector<Command*> Commands() const;

  // The flags this command accepts. Define a flag here to make it local.
  // When Execute runs, the persistent flags of this command and of every
  // command above it join the set: it is the set the command line is parsed
  // against, and the one an action reads its flags from.
  FlagSet& Flags() { return flags_; }
  // Flags of this command that every command below it accepts as well.
  FlagSet& PersistentFlags() { return persistent_; }

  // Runs the command line `args` (without the program name) from this command,
  // which must be the root of a tree that is complete. Help screens go to
  // `out`; the error lines ("Error: ...", "Run '... --help' for usage.") and
  // the help command's unknown-topic report go to `err`. Returns the
  // command-line error, if any, after its lines were written; the caller
  // decides how the process ends. No usage text follows an error.
  httpclient::Error Execute(const std::vector<std::string>& args, std::ostream& out,
                            std::ostream& err);

 private:
  // The command that the command words of `args` name, and the words left
  // for it; for the root, left-over positional words are an unknown-command
  // error.
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
    httpclient::Error err;
  };
  Found Find(const std::vector<std::string>& args);

  Command* Root();
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(action_); }
  bool IsListed() const;
  bool HasListedSubCommands() const;
  void InheritFlags(const std::vector<std::shared_ptr<Flag>>& from_above);
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();
  std::string SuggestionsFor(const std::string& word) const;
  httpclient::Error Run(const std::vector<std::string>& args, bool* help);
  std::string HelpString() const;
  std::string UsageString() const;

  std::string use_;
  std::string short_;
  std::string long_;
  Action action_;
  FlagSet flags_;       // every flag the command accepts
  FlagSet persistent_;  // this command's persistent flags
  FlagSet inherited_;   // the flags of flags_ that came from the commands above
  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  std::ostream* out_ = nullptr;  // the root's streams, during Execute
  std::ostream* err_ = nullptr;
};

}  // namespace zorvanta::cli
