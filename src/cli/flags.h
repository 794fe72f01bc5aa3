// Command-line flags: named options of text or boolean kind; a boolean may
// have a one-character short form. A FlagSet holds the flags one command accepts and
// parses a command line against them; several sets may share one flag, which
// is how a persistent flag of a parent is seen and set through a child.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient/error.h"

namespace zorvanta::cli {

enum class FlagKind { kText, kBool };

// A flag starts empty (text) or false (boolean): no flag of this program has
// another default, so the help table never shows one.
struct Flag {
  std::string name;    // the long name, used as --name
  char shorthand = 0;  // the short form of a boolean, used as -x; 0 for none
  std::string usage;   // help text
  FlagKind kind = FlagKind::kText;
  std::string value;  // current value in text form; "false" or "true" for booleans
};

class FlagSet {
 public:
  // Define a flag owned by this set; a `shorthand` of 0 means none.
  std::shared_ptr<Flag> Text(std::string name, std::string usage);
  std::shared_ptr<Flag> Bool(std::string name, char shorthand, std::string usage);
  // Adds a flag defined elsewhere. Returns false, adding nothing, when the
  // name is already taken.
  bool AddFlag(std::shared_ptr<Flag> flag);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  bool HasFlags() const { return !flags_.empty(); }
  // The flags in definition order.
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }

  // The value of the text flag `name`; empty when there is no such flag.
  std::string GetText(std::string_view name) const;
  // The value of the boolean flag `name`; false when there is no such flag.
  bool GetBool(std::string_view name) const;

  // Parses `args`: flags anywhere among positional words, "--" ends flags.
  // Long flags match their name exactly; a text flag takes "=value" or the
  // next word, a boolean only "=value". Short flags may be grouped ("-hx"),
  // the last one of a group taking "=value".
  // The positional words are left in Args().
  httpclient::Error Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The help table: one line per flag sorted by name, help texts aligned three
  // spaces after the longest left column, trailing white space removed.
  std::string Usages() const;

 private:
  httpclient::Error Set(Flag* f, std::string_view value);
  httpclient::Error ParseLong(const std::string& word, const std::vector<std::string>& args,
                              size_t* next);
  httpclient::Error ParseShort(const std::string& word);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

}  // namespace zorvanta::cli
