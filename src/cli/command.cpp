#include "cli/command.h"

#include <algorithm>

#include "cli/quote.h"
#include "cli/suggest.h"
#include "cli/text.h"

namespace zorvanta::cli {

using httpclient::Error;

namespace {

// Commands are listed with their names padded to the longest name under the
// same parent, but never narrower than this.
constexpr size_t kMinNamePadding = 11;

// Whether `word` takes the next word as its value while command words are
// resolved. Only flags already known as booleans stand alone (every short
// form is a boolean's): the help flag is not known yet at this stage, so -h
// and --help take the next word too.
bool TakesNextWord(const std::string& word, const FlagSet& flags) {
  if (word.starts_with("--") && word.find('=') == std::string::npos) {
    const Flag* f = flags.Lookup(std::string_view(word).substr(2));
    return f == nullptr || f->kind != FlagKind::kBool;
  }
  if (word.size() == 2 && word[0] == '-' && word[1] != '=') {
    return flags.ShorthandLookup(word[1]) == nullptr;
  }
  return false;
}

// The place in `args` of the first command word: a word that is neither a
// flag nor the value a flag takes, before any "--"; args.size() when there is
// none. An empty word is a command word (one that names no command), not
// something to skip.
size_t FirstCommandWord(const std::vector<std::string>& args, const FlagSet& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      ++i;
    } else if (s.empty() || s[0] != '-') {
      return i;
    }
  }
  return args.size();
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
  commands_.push_back(std::move(child));
  return commands_.back().get();
}

Command* Command::Root() { return parent_ != nullptr ? parent_->Root() : this; }

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : commands_) out.push_back(c.get());
  return out;
}

// Walks the tree once, before anything is resolved: each command takes its
// own persistent flags, then those of its parent, its grandparent and so on,
// a name already taken keeping the nearer flag.
void Command::InheritFlags(const std::vector<std::shared_ptr<Flag>>& from_above) {
  for (const auto& f : persistent_.All()) flags_.AddFlag(f);
  for (const auto& f : from_above) {
    if (flags_.AddFlag(f)) inherited_.AddFlag(f);
  }
  std::vector<std::shared_ptr<Flag>> below = persistent_.All();
  below.insert(below.end(), from_above.begin(), from_above.end());
  for (const auto& c : commands_) c->InheritFlags(below);
}

// A sub-command is listed, and may be suggested, when it can do something:
// run an action or offer listed sub-commands of its own. The help command is
// never suggested; the usage text lists it by itself.
bool Command::IsListed() const {
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasListedSubCommands();
}

bool Command::HasListedSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const auto& c) { return c->IsListed(); });
}

void Command::InitDefaultHelpFlag() {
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
        if (found.err) {
          *root->err_ << "Unknown help topic " << TopicList(args) << "\n" << root->UsageString();
          return;
        }
        found.cmd->InitDefaultHelpFlag();
        *root->out_ << found.cmd->HelpString();
      });
  help_command_ = AddCommand(std::move(help));
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    const size_t at = FirstCommandWord(rest, c->flags_);
    if (at == rest.size()) break;
    const std::string& word = rest[at];
    const auto sub = std::find_if(c->commands_.begin(), c->commands_.end(),
                                  [&word](const auto& s) { return s->Name() == word; });
    if (sub == c->commands_.end()) {
      // Only the root refuses positional words: below it, a group shows its
      // help and a leaf's action decides what to do with them.
      if (c->parent_ == nullptr && !c->commands_.empty()) {
        return {c, rest,
                Error::New("unknown command " + QuoteUtf8(word) + " for " +
                           QuoteUtf8(c->CommandPath()) + c->SuggestionsFor(word))};
      }
      break;
    }
    c = sub->get();
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return {c, std::move(rest), Error()};
}

std::string Command::SuggestionsFor(const std::string& word) const {
  const std::string typed = ToLower(word);
  std::string out;
  for (const auto& c : commands_) {
    if (!c->IsListed()) continue;
    const std::string name = ToLower(c->Name());
    if (EditDistance(typed, name) <= kSuggestionDistance || name.starts_with(typed)) {
      out += "\t" + c->Name() + "\n";
    }
  }
  return out.empty() ? out : "\n\nDid you mean this?\n" + out;
}

// A command-line error is reported by its error lines alone: a usage text
// after them would bury the one line that says what went wrong.
Error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
  InitDefaultHelpCmd();
  InheritFlags({});

  Found found = Find(args);
  if (found.err) {
    err << "Error: " << found.err.Text() << "\n";
    err << "Run '" << found.cmd->CommandPath() << " --help' for usage.\n";
    return found.err;
  }

  Command* cmd = found.cmd;
  cmd->InitDefaultHelpFlag();
  if (Error parse_err = cmd->flags_.Parse(found.args)) {
    err << "Error: " << parse_err.Text() << "\n";
    return parse_err;
  }
  if (cmd->flags_.GetBool("help") || !cmd->Runnable()) {
    out << cmd->HelpString();
  } else {
    cmd->action_(*cmd, cmd->flags_.Args());
  }
  return Error();
}

std::string Command::HelpString() const {
  const std::string& text = long_.empty() ? short_ : long_;
  return (text.empty() ? "" : TrimRightSpace(text) + "\n\n") + UsageString();
}

std::string Command::UsageString() const {
  const bool listing = HasListedSubCommands();
  std::string s = "Usage:";
  if (Runnable()) {
    // Every command with an action has flags: at least its help flag.
    s += "\n  " + (parent_ != nullptr ? parent_->CommandPath() + " " : "") + use_ + " [flags]";
  }
  if (listing) {
    s += "\n  " + CommandPath() + " [command]";
    s += "\n\nAvailable Commands:";
    std::vector<Command*> sorted = Commands();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](Command* a, Command* b) { return a->Name() < b->Name(); });
    size_t width = kMinNamePadding;
    for (Command* c : sorted) width = std::max(width, c->Name().size());
    for (Command* c : sorted) {
      if (c->IsListed() || c == help_command_) {
        s += "\n  " + PadRight(c->Name(), width) + " " + c->short_;
      }
    }
  }
  FlagSet local;
  for (const auto& f : flags_.All()) {
    if (inherited_.Lookup(f->name) != f.get()) local.AddFlag(f);
  }
  if (local.HasFlags()) s += "\n\nFlags:\n" + local.Usages();
  if (inherited_.HasFlags()) s += "\n\nGlobal Flags:\n" + inherited_.Usages();
  if (listing) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

}  // namespace zorvanta::cli
