#include "cli/flags.h"

#include <algorithm>

#include "cli/quote.h"
#include "cli/text.h"

namespace zorvanta::cli {

using httpclient::Error;
using httpclient::Result;

namespace {

// The accepted boolean words: 1 t T TRUE true True and 0 f F FALSE false False.
// The error's text names the rejected word.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    return {true, Error()};
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return {false, Error()};
  }
  return {false, Error::New("strconv.ParseBool: parsing " + QuoteUtf8(s) + ": invalid syntax")};
}

std::shared_ptr<Flag> NewFlag(std::string name, char shorthand, std::string usage, FlagKind kind) {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->kind = kind;
  if (kind == FlagKind::kBool) f->value = "false";
  return f;
}

}  // namespace

std::shared_ptr<Flag> FlagSet::Text(std::string name, std::string usage) {
  std::shared_ptr<Flag> f = NewFlag(std::move(name), 0, std::move(usage), FlagKind::kText);
  AddFlag(f);
  return f;
}

std::shared_ptr<Flag> FlagSet::Bool(std::string name, char shorthand, std::string usage) {
  std::shared_ptr<Flag> f = NewFlag(std::move(name), shorthand, std::move(usage), FlagKind::kBool);
  AddFlag(f);
  return f;
}

bool FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (Lookup(flag->name) != nullptr) return false;
  flags_.push_back(std::move(flag));
  return true;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  // Flags without a short form store 0, so without this test a zero character would match the
  // first of them.
  if (c == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

Error FlagSet::Set(Flag* f, std::string_view value) {
  if (f->kind == FlagKind::kText) {
    f->value = std::string(value);
    return Error();
  }
  Result<bool> b = ParseBool(value);
  if (b.err) {
    std::string shown =
        f->shorthand != 0 ? std::string("-") + f->shorthand + ", --" + f->name : "--" + f->name;
    return Error::New("invalid argument " + QuoteUtf8(value) + " for " + QuoteUtf8(shown) +
                      " flag: " + b.err.Text());
  }
  f->value = b.value ? "true" : "false";
  return Error();
}

std::string FlagSet::GetText(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->kind == FlagKind::kText ? f->value : std::string();
}

bool FlagSet::GetBool(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->kind == FlagKind::kBool && f->value == "true";
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i++];
    // "", "-" and words without a leading hyphen are positional.
    if (word.size() < 2 || word[0] != '-') {
      args_.push_back(word);
      continue;
    }
    if (word == "--") {
      args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      return Error();
    }
    Error err = word[1] == '-' ? ParseLong(word, args, &i) : ParseShort(word);
    if (err) return err;
  }
  return Error();
}

Error FlagSet::ParseLong(const std::string& word, const std::vector<std::string>& args,
                         size_t* next) {
  std::string_view name = std::string_view(word).substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error::New("bad flag syntax: " + word);
  }
  const size_t eq = name.find('=');
  const bool attached = eq != std::string_view::npos;
  std::string_view value;
  if (attached) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* f = Lookup(name);
  if (f == nullptr) return Error::New("unknown flag: --" + std::string(name));
  if (!attached) {
    if (f->kind == FlagKind::kBool) {
      value = "true";
    } else if (*next < args.size()) {
      value = args[(*next)++];
    } else {
      return Error::New("flag needs an argument: " + word);
    }
  }
  return Set(f, value);
}

Error FlagSet::ParseShort(const std::string& word) {
  std::string_view group = std::string_view(word).substr(1);
  while (!group.empty()) {
    const char c = group[0];
    Flag* f = ShorthandLookup(c);
    if (f == nullptr) {
      return Error::New("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(c)) +
                        " in -" + std::string(group));
    }
    // Only booleans have a short form: alone it means true, and "-f=value"
    // gives the value, ending the group.
    std::string_view value = "true";
    std::string_view rest = group.substr(1);
    if (group.size() > 2 && group[1] == '=') {
      value = group.substr(2);
      rest = {};
    }
    if (Error err = Set(f, value)) return err;
    group = rest;
  }
  return Error();
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  size_t widest = 0;
  for (const Flag* f : sorted) {
    Line line;
    line.left = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                                  : "      --" + f->name;
    if (f->kind == FlagKind::kText) line.left += " string";
    widest = std::max(widest, line.left.size());
    line.right = f->usage;
    lines.push_back(std::move(line));
  }

  std::string out;
  for (const Line& line : lines) {
    out += line.left;
    out.append(widest - line.left.size() + 3, ' ');
    out += line.right;
    out += '\n';
  }
  return TrimRightSpace(out);
}

}  // namespace zorvanta::cli
