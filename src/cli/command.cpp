#include "cli/command.h"

#include <algorithm>
#include <iostream>

#include "cli/quote.h"
#include "cli/suggest.h"
#include "cli/text.h"

namespace zorvanta::cli {

using httpclient::Error;

namespace {

// Commands are listed with their names padded to the longest name under the
// same parent, but never narrower than this.
constexpr size_t kMinNamePadding = 11;

bool Contains(const std::string& s, char c) { return s.find(c) != std::string::npos; }

// Whether `word` takes the next word as its value while command words are
// resolved. Only flags already known as booleans stand alone: the help flag is
// not known yet at this stage, so -h and --help take the next word too.
bool TakesNextWord(const std::string& word, const FlagSet& flags) {
  if (word.size() >= 2 && word.compare(0, 2, "--") == 0 && !Contains(word, '=')) {
    const Flag* f = flags.Lookup(std::string_view(word).substr(2));
    return f == nullptr || f->kind != FlagKind::kBool;
  }
  if (word.size() == 2 && word[0] == '-' && word[1] != '=') {
    const Flag* f = flags.ShorthandLookup(word[1]);
    return f == nullptr || f->kind != FlagKind::kBool;
  }
  return false;
}

// The words of `args` that may be command words: neither flags nor the values
// that flags take, and none after "--". An empty word is a command word (one
// that names no command), not something to skip.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      ++i;
    } else if (s.empty() || s[0] != '-') {
      words.push_back(s);
    }
  }
  return words;
}

// `args` without the command word `x` at its first place as a command word.
std::vector<std::string> ArgsMinusFirst(std::vector<std::string> args, const std::string& x,
                                        const FlagSet& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      ++i;
    } else if ((s.empty() || s[0] != '-') && s == x) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return args;
}

// The list of help topics as the unknown-topic report shows it.
std::string TopicList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += QuoteOrBackquote(words[i]);
  }
  return out + "]";
}

}  // namespace

Command::Command(std::string use, std::string short_text, std::string long_text, Action action)
    : use_(std::move(use)),
      short_(std::move(short_text)),
      long_(std::move(long_text)),
      action_(std::move(action)) {}

std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name();
}

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->Name().size());
  commands_.push_back(std::move(child));
  return commands_.back().get();
}

Command* Command::Root() { return parent_ != nullptr ? parent_->Root() : this; }

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : commands_) out.push_back(c.get());
  return out;
}

std::ostream& Command::Out() {
  std::ostream* s = Root()->out_;
  return s != nullptr ? *s : std::cout;
}

std::ostream& Command::Err() {
  std::ostream* s = Root()->err_;
  return s != nullptr ? *s : std::cerr;
}

void Command::MergePersistentFlags() {
  for (const auto& f : persistent_.All()) flags_.AddFlag(f);
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.All()) flags_.AddFlag(f);
  }
}

FlagSet Command::LocalFlags() {
  MergePersistentFlags();
  // A flag is inherited when it is the very flag an ancestor made persistent.
  const auto inherited = [this](const Flag* f) {
    for (Command* p = parent_; p != nullptr; p = p->parent_) {
      if (const Flag* pf = p->persistent_.Lookup(f->name)) return pf == f;
    }
    return false;
  };
  FlagSet local;
  for (const auto& f : flags_.All()) {
    if (!inherited(f.get())) local.AddFlag(f);
  }
  for (const auto& f : persistent_.All()) local.AddFlag(f);
  return local;
}

FlagSet Command::InheritedFlags() {
  FlagSet local = LocalFlags();
  FlagSet inherited;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.All()) {
      if (local.Lookup(f->name) == nullptr) inherited.AddFlag(f);
    }
  }
  return inherited;
}

bool Command::IsAvailable() const {
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

void Command::InitDefaultHelpFlag() {
  MergePersistentFlags();
  if (flags_.Lookup("help") == nullptr) flags_.Bool("help", 'h', "help for " + Name());
}

void Command::InitDefaultHelpCmd() {
  if (commands_.empty() || help_command_ != nullptr) return;
  const std::string root_name = Name();
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + root_name +
          " help [path to command] for full details.",
      [](Command& c, const std::vector<std::string>& args) {
        Command* root = c.Root();
        Found found = root->Find(args);
        if (found.cmd == nullptr || found.err) {
          c.Err() << "Unknown help topic " << TopicList(args) << "\n";
          c.Err() << root->UsageString();
          return;
        }
        found.cmd->InitDefaultHelpFlag();
        c.Out() << found.cmd->HelpString();
      });
  help_command_ = AddCommand(std::move(help));
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    c->MergePersistentFlags();
    const std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (words.empty()) break;
    Command* next = nullptr;
    for (const auto& sub : c->commands_) {
      if (sub->Name() == words[0]) {
        next = sub.get();
        break;
      }
    }
    if (next == nullptr) break;
    rest = ArgsMinusFirst(std::move(rest), words[0], c->flags_);
    c = next;
  }
  // Only the root refuses positional words: below it, a group shows its help
  // and a leaf's action decides what to do with them.
  if (c->parent_ == nullptr && !c->commands_.empty()) {
    const std::vector<std::string> words = StripFlags(rest, c->flags_);
    if (!words.empty()) {
      return {c, rest,
              Error::New("unknown command " + QuoteUtf8(words[0]) + " for " +
                         QuoteUtf8(c->CommandPath()) + c->SuggestionsFor(words[0]))};
    }
  }
  return {c, std::move(rest), Error()};
}

std::string Command::SuggestionsFor(const std::string& word) const {
  const std::string typed = ToLower(word);
  std::string out;
  for (const auto& c : commands_) {
    if (!c->IsAvailable()) continue;
    const std::string name = ToLower(c->Name());
    if (EditDistance(typed, name) <= kSuggestionDistance ||
        name.compare(0, typed.size(), typed) == 0) {
      out += "\t" + c->Name() + "\n";
    }
  }
  return out.empty() ? out : "\n\nDid you mean this?\n" + out;
}

Error Command::Run(const std::vector<std::string>& args, bool* help) {
  InitDefaultHelpFlag();
  if (Error err = flags_.Parse(args)) return err;
  if (flags_.GetBool("help") || !Runnable()) {
    *help = true;
    return Error();
  }
  action_(*this, flags_.Args());
  return Error();
}

Error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
  InitDefaultHelpCmd();

  Found found = Find(args);
  if (found.err) {
    Command* c = found.cmd != nullptr ? found.cmd : this;
    err << "Error: " << found.err.Text() << "\n";
    err << "Run '" << c->CommandPath() << " --help' for usage.\n";
    return found.err;
  }

  bool help = false;
  Error run_err = found.cmd->Run(found.args, &help);
  if (help) {
    out << found.cmd->HelpString();
    return Error();
  }
  // A command-line error is reported by its error lines alone: a usage text
  // after them would bury the one line that says what went wrong.
  if (run_err) err << "Error: " << run_err.Text() << "\n";
  return run_err;
}

std::string Command::HelpString() {
  std::string s;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) s = TrimRightSpace(text) + "\n\n";
  if (Runnable() || !commands_.empty()) s += UsageString();
  return s;
}

std::string Command::UsageString() {
  MergePersistentFlags();
  const bool listing = HasAvailableSubCommands();
  std::string s = "Usage:";
  if (Runnable()) {
    std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use_ : use_;
    if (flags_.HasFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
    s += "\n  " + line;
  }
  if (listing) {
    s += "\n  " + CommandPath() + " [command]";
    s += "\n\nAvailable Commands:";
    std::vector<Command*> sorted = Commands();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](Command* a, Command* b) { return a->Name() < b->Name(); });
    const size_t width = std::max(max_name_len_, kMinNamePadding);
    for (Command* c : sorted) {
      if (c->IsAvailable() || c->Name() == "help") {
        s += "\n  " + PadRight(c->Name(), width) + " " + c->short_;
      }
    }
  }
  const FlagSet local = LocalFlags();
  if (local.HasFlags()) s += "\n\nFlags:\n" + local.Usages();
  const FlagSet inherited = InheritedFlags();
  if (inherited.HasFlags()) s += "\n\nGlobal Flags:\n" + inherited.Usages();
  if (listing) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

}  // namespace zorvanta::cli
