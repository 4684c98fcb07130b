/*
 * Builds a program's command line on a CLI11 parser and reads argv through it in parse(). Option
 * and operand declarations register with the library and also leave records here: a valued option
 * a string slot and a Check, flags and operands their names. parse() rewrites argv with the help
 * of these names, lets the library hand out the arguments, reports the first fault in a fixed
 * order, and runs the checks, which write the targets of valued options. Declarations must
 * therefore come before parse(), and the targets must outlive it.
 */
#include "base/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace rtpsim {

namespace {

// Help as "Usage: PROGRAM [options] OPERANDS", the description, the
// operands and the options.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string operands) : operands_(std::move(operands)) {
    column_width(26);
    label("Positionals", "Operands");
  }
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "Usage: " + app->get_name() + " [options] " + operands_ + "\n";
  }
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::stringstream out;
    out << make_usage(app, name) << make_description(app) << make_positionals(app)
        << make_groups(app, mode) << make_footer(app);
    return out.str();
  }

 private:
  std::string operands_;
};

bool writeStdout(const std::string& text) {
  // The flush is part of the test: fwrite may succeed into the buffer although the descriptor can
  // take nothing.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return true;
  }
  noteWriteFault(STDOUT_FILENO, errno);
  return false;
}

std::string inQuotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

// The member `program` is declared before `app`, so it already holds the moved name when `app` is
// initialised from it.
CommandLine::CommandLine(std::string programName, std::string description,
                         std::string operandsUsage)
    : program(std::move(programName)), app(std::move(description), program) {
  app.formatter(std::make_shared<HelpFormatter>(std::move(operandsUsage)));
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", program + " " + RTPSIM_VERSION,
                       "print the program's name and version and exit");
  // Unknown options and extra operands are collected and reported in the
  // one message form below, not in the library's words.
  app.allow_extras();
  app.positionals_at_end(false);
}

CLI::Option* CommandLine::stored(const std::string& names, const std::string& typeName,
                                 const std::string& help, std::string*& slot) {
  // values_ is a deque because both the library and the Check keep the address of this string;
  // growing a deque at its end leaves earlier elements where they are.
  slot = &values_.emplace_back();
  CLI::Option* option = app.add_option(names, *slot, help);
  option->type_name(typeName);
  // Repeats are counted and refused after parsing.
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // parse() compares arguments with these names to know that the next one is a value;
  // "-o,--output" adds both "--output" and "-o".
  for (const std::string& name : option->get_lnames()) {
    valued_.push_back("--" + name);
  }
  for (const std::string& name : option->get_snames()) {
    valued_.push_back("-" + name);
  }
  return option;
}

void CommandLine::flag(const std::string& names, bool& target, const std::string& help) {
  CLI::Option* option = app.add_flag(names, target, help);
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  for (const std::string& name : option->get_lnames()) {
    flags_.push_back("--" + name);
  }
}

void CommandLine::text(const std::string& names, std::string& target, const std::string& typeName,
                       const std::string& help) {
  // The target is assigned even when the text is empty and refused, so it means nothing after a
  // failed parse.
  value(names, typeName, help, "a name", [&target](std::string_view text) {
    target = std::string(text);
    return !text.empty();
  });
}

void CommandLine::value(const std::string& names, const std::string& typeName,
                        const std::string& help, const std::string& expected,
                        std::function<bool(std::string_view)> apply) {
  // The lambda runs during parse(), long after this call has returned, so it owns its copies of
  // `expected` and `apply`.
  checked(names, typeName, help,
          [expected, apply = std::move(apply)](std::string_view text) -> std::string {
            return apply(text) ? "" : "expected " + expected;
          });
}

void CommandLine::checked(const std::string& names, const std::string& typeName,
                          const std::string& help,
                          std::function<std::string(std::string_view)> apply) {
  std::string* slot = nullptr;
  CLI::Option* option = stored(names, typeName, help, slot);
  // The order of this list is the order in which parse() checks values, and so decides which of
  // two bad values is reported.
  checks_.push_back({option, std::move(apply), slot});
}

void CommandLine::address(const std::string& names, std::string& target, const HostPortForm& form,
                          const std::string& help, const std::string& typeName) {
  checked(names, typeName, help, [&target, form](std::string_view text) {
    // The parsed form serves only as a check and is dropped; the target keeps the text as written.
    HostPort read;
    target = std::string(text);
    return readHostPort(text, form, read);
  });
}

void CommandLine::host(const std::string& names, std::string& target, const std::string& help,
                       const std::string& typeName) {
  checked(names, typeName, help, [&target](std::string_view text) {
    std::string read;
    target = std::string(text);
    return readHost(text, read);
  });
}

void CommandLine::real(const std::string& names, double& target, double low, double high,
                       const std::string& help, const std::string& typeName,
                       const std::string& expected) {
  const auto shown = [](double v) {
    std::ostringstream out;
    // 17 significant digits identify a double exactly, but 0.1 then shows as 0.10000000000000001;
    // a caller's `expected` replaces the whole text.
    out.precision(17);
    out << v;
    return out.str();
  };
  const std::string range =
      expected.empty() ? "a number from " + shown(low) + " to " + shown(high) : expected;
  value(names, typeName, help, range, [&target, low, high](std::string_view text) {
    return parseRealNumberIn(text, low, high, target);
  });
}

namespace {

constexpr char kSsrcExpected[] =
    "a whole number from 0 to 4294967295, or 0x and one to eight hex digits";
constexpr char kRateExpected[] = "a number from 0 to 1, or from 0% to 100%";

}  // namespace

void CommandLine::ssrc(const std::string& names, std::uint32_t& target, const std::string& help,
                       const std::string& typeName) {
  value(names, typeName, help, kSsrcExpected,
        [&target](std::string_view text) { return parseSsrc(text, target); });
}

void CommandLine::ssrc(const std::string& names, std::optional<std::uint32_t>& target,
                       const std::string& help, const std::string& typeName) {
  value(names, typeName, help, kSsrcExpected, [&target](std::string_view text) {
    // Reading into a local leaves the optional untouched when the text is refused.
    std::uint32_t v = 0;
    if (!parseSsrc(text, v)) {
      return false;
    }
    target = v;
    return true;
  });
}

void CommandLine::rate(const std::string& names, double& target, const std::string& help,
                       const std::string& typeName) {
  value(names, typeName, help, kRateExpected,
        [&target](std::string_view text) { return parseRate(text, target); });
}

void CommandLine::operand(const std::string& name, std::string& target, const std::string& help,
                          bool required) {
  // Operands are written straight to the target by the library and have no Check; only their
  // presence is tested in parse().
  app.add_option(name, target, help)->type_name("");
  operands_.emplace_back(name, required);
  operandTargets_.push_back(&target);
}

void CommandLine::operands(const std::string& name, std::vector<std::string>& targets,
                           const std::string& help) {
  app.add_option(name, targets, help)->type_name("");
  // The name exempts this operand from the "given twice" test, as three files here count as three
  // occurrences.
  operandLists_.push_back(name);
}

void CommandLine::require(const std::string& name) {
  required_.push_back(name);
}

bool CommandLine::given(const std::string& name) const {
  // An undeclared name gives false instead of an exception, so requiring one makes an otherwise
  // good command line fail as "missing option".
  const CLI::Option* option = app.get_option_no_throw(name);
  return option != nullptr && option->count() > 0;
}

std::string CommandLine::help() const {
  return app.help();
}

CommandLineOutcome CommandLine::parse(int argc, const char* const* argv, std::string& message) {
  const auto usage = [&message](const std::string& text) {
    message = text + " (see --help)";
    return CommandLineOutcome::error;
  };
  // The arguments as the library should see them. An option's value is
  // passed on as it stands, whatever it looks like. "--name=" is an empty
  // value, which the library would otherwise take from the next argument,
  // and a valued option at the very end has none. A flag takes no value:
  // the library would read "--flag=0" as false and refuse "--flag=x" in its
  // own words; the flag is kept, so that the help still wins, and the value
  // refused below.
  std::vector<std::string> split;
  bool ended = false;      // after "--"
  bool valueNext = false;  // the argument before was an option that takes a value
  bool help = false;
  std::string flagValue;  // "unexpected value for ..." of the first such flag
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // In "-o --help" the second word is a value, so `help` stays false; in the same way a "--"
    // taken as a value does not set `ended`.
    if (valueNext || ended) {
      split.push_back(arg);
      valueNext = false;
      continue;
    }
    ended = arg == "--";
    help = help || arg == "-h" || arg == "--help";
    valueNext = std::find(valued_.begin(), valued_.end(), arg) != valued_.end();
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos &&
        std::find(flags_.begin(), flags_.end(), arg.substr(0, equals)) != flags_.end()) {
      if (flagValue.empty()) {
        flagValue = "unexpected value for " + arg.substr(0, equals) + ": " +
                    inQuotes(std::string_view(arg).substr(equals + 1));
      }
      // "--flag=0" goes on as "--flag", and the message about '0' waits until the library has had
      // its chance to find a help request.
      split.push_back(arg.substr(0, equals));
      continue;
    }
    // The length test needs at least one character of name: "--o=" becomes "--o" and an empty
    // argument, while "--=" is passed on unchanged.
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
      split.push_back(arg.substr(0, arg.size() - 1));
      split.emplace_back();
      continue;
    }
    split.push_back(arg);
  }
  // The help still wins, as it does over every other fault.
  if (valueNext && !help) {
    // valueNext outlives the loop only when the last argument was itself the option, so
    // split.back() is its name.
    return usage("missing value for " + split.back());
  }
  // The library's vector overload takes arguments from the back: "-o f" has to be passed as "f",
  // "-o".
  std::vector<std::string> reversed(split.rbegin(), split.rend());
  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before the general one.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    if (!writeStdout(app.help())) {
      message = "cannot write help: standard output: " + std::string(std::strerror(errno));
      return CommandLineOutcome::error;
    }
    return CommandLineOutcome::done;
  } catch (const CLI::CallForVersion& version) {
    if (!writeStdout(std::string(version.what()) + "\n")) {
      message = "cannot write version: standard output: " + std::string(std::strerror(errno));
      return CommandLineOutcome::error;
    }
    return CommandLineOutcome::done;
  } catch (const CLI::ParseError& error) {
    return usage(error.what());
  }

  const std::vector<std::string> extras = app.remaining();
  for (const std::string& extra : extras) {
    // Unknown options are reported before stray operands, since the word after one is often its
    // intended value. A lone "-" is left for the operand test below, and "--foo=3" is named as
    // "--foo".
    if (extra.size() > 1 && extra.front() == '-' && extra != "--") {
      return usage("unknown option " + extra.substr(0, extra.find('=')));
    }
  }
  if (!flagValue.empty()) {
    return usage(flagValue);
  }
  for (const CLI::Option* option : app.get_options()) {
    // The take-last policy lets "-o a -o b" through the library with b as the value, but the count
    // is still 2 and is refused here.
    if (option->count() > 1 && std::find(operandLists_.begin(), operandLists_.end(),
                                         option->get_name()) == operandLists_.end()) {
      return usage(option->get_name() + " given twice");
    }
  }
  for (const std::string& extra : extras) {
    if (extra != "--") {
      return usage("unexpected argument " + inQuotes(extra));
    }
  }
  for (std::size_t k = 0; k < operands_.size(); ++k) {
    if (operands_[k].second && app.get_option(operands_[k].first)->count() == 0) {
      return usage("missing " + operands_[k].first);
    }
  }
  for (const Check& check : checks_) {
    // An option that was not given is skipped, so its target keeps the default set by the caller.
    if (check.option->count() == 0) {
      continue;
    }
    // apply() stores the value as well as judging it, so the targets of earlier options are
    // already written when a later one is refused.
    if (const std::string reason = check.apply(*check.text); !reason.empty()) {
      return usage("invalid value for " + check.option->get_name() + ": " + inQuotes(*check.text) +
                   ": " + reason);
    }
  }
  // Required options are tested last, so a malformed value is reported before a missing option.
  for (const std::string& name : required_) {
    if (!given(name)) {
      return usage("missing option " + name);
    }
  }
  return CommandLineOutcome::run;
}

}  // namespace rtpsim
