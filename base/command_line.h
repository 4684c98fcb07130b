// The command-line convention of the companion programs, over CLI11:
//   - options as "--name value" or "--name=value" (short ones as "-o FILE");
//     a value is taken as it stands, even when it looks like an option;
//   - -h/--help prints the help on standard output, --version prints
//     "PROGRAM VERSION"; both end the program with status 0, unless the
//     arguments cannot be split into options and operands;
//   - an option given twice, an unknown option, a missing or malformed value,
//     a value given to a flag, a missing or extra operand is a usage error: one message ending in
//     "(see --help)";
//   - numbers, SSRCs and rates follow the rule of base/number_text.h.
// Values are checked only after the whole command line has been split, in
// the order the options were declared, so help wins over a bad value.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/network_address.h"
#include "base/number_text.h"
#include "base/program.h"

namespace rtpsim {

enum class CommandLineOutcome { run, done, error };

struct CommandLine {
  // `operandsUsage` is the operand part of the usage line ("packetfile
  // outfile").
  CommandLine(std::string program, std::string description, std::string operandsUsage);

  std::string program;
  CLI::App app;

  // A flag without a value.
  void flag(const std::string& names, bool& target, const std::string& help);

  // A non-empty text such as a file name.
  void text(const std::string& names, std::string& target, const std::string& typeName,
            const std::string& help);

  // A value read by `apply`, which returns false when it refuses it;
  // `expected` then completes the message "expected ...".
  void value(const std::string& names, const std::string& typeName, const std::string& help,
             const std::string& expected, std::function<bool(std::string_view)> apply);

  // A whole number from `low` to `high` (signed when T is).
  template <class T>
  void number(const std::string& names, T& target, T low, T high, const std::string& help,
              const std::string& typeName = "N") {
    wholeNumber<T>(names, low, high, help, typeName, [&target](T v) { target = v; });
  }

  // The same for an option without a default: `target` is set when given.
  template <class T>
  void number(const std::string& names, std::optional<T>& target, T low, T high,
              const std::string& help, const std::string& typeName = "N") {
    wholeNumber<T>(names, low, high, help, typeName, [&target](T v) { target = v; });
  }

  // A value read by `apply`, which returns "" or the reason it refuses it
  // (the message is then "invalid value for NAME: 'TEXT': REASON").
  void checked(const std::string& names, const std::string& typeName, const std::string& help,
               std::function<std::string(std::string_view)> apply);

  // HOST:PORT in `form` (base/network_address.h), kept as written; or a
  // host alone.
  void address(const std::string& names, std::string& target, const HostPortForm& form,
               const std::string& help, const std::string& typeName = "HOST:PORT");
  void host(const std::string& names, std::string& target, const std::string& help,
            const std::string& typeName = "HOST");

  // A real number from `low` to `high`; `expected` overrides the range in
  // the message ("a number of 1 or more"). A negative zero reads as 0.
  void real(const std::string& names, double& target, double low, double high,
            const std::string& help, const std::string& typeName = "X",
            const std::string& expected = "");

  // An SSRC in decimal or hex (base/number_text.h); the second form is
  // set only when given.
  void ssrc(const std::string& names, std::uint32_t& target, const std::string& help,
            const std::string& typeName = "N");
  void ssrc(const std::string& names, std::optional<std::uint32_t>& target, const std::string& help,
            const std::string& typeName = "N");

  // A rate, as a fraction from 0 to 1 or a percentage from 0% to 100%.
  void rate(const std::string& names, double& target, const std::string& help,
            const std::string& typeName = "P");

  // An operand, in order; `required` operands must all be there.
  void operand(const std::string& name, std::string& target, const std::string& help,
               bool required = true);

  // Any number of further operands after those of operand(), in order,
  // into `targets`.
  void operands(const std::string& name, std::vector<std::string>& targets,
                const std::string& help);

  // Makes the option `name` (as declared) one that must be given.
  void require(const std::string& name);

  // Whether the option was given.
  bool given(const std::string& name) const;

  // Splits and checks argv. run: the settings are filled. done: the help or
  // version was printed (or printing it failed, with `message` set and
  // the return error). error: `message` holds the one usage message
  // (without the program name).
  CommandLineOutcome parse(int argc, const char* const* argv, std::string& message);

  // The help text, as -h prints it.
  std::string help() const;

 private:
  struct Check {
    CLI::Option* option;
    std::function<std::string(std::string_view)> apply;  // "" or the reason
    std::string* text;                                   // the value as written
  };
  template <class T>
  void wholeNumber(const std::string& names, T low, T high, const std::string& help,
                   const std::string& typeName, std::function<void(T)> store) {
    value(names, typeName, help,
          "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
          [low, high, store = std::move(store)](std::string_view text) {
            if constexpr (std::is_signed_v<T>) {
              std::int64_t v = 0;
              if (!parseSignedNumber(text, v) || v < low || v > high) {
                return false;
              }
              store(static_cast<T>(v));
            } else {
              std::uint64_t v = 0;
              if (!parseWholeNumber(text, v) || v < low || v > high) {
                return false;
              }
              store(static_cast<T>(v));
            }
            return true;
          });
  }
  CLI::Option* stored(const std::string& names, const std::string& typeName,
                      const std::string& help, std::string*& slot);

  std::deque<std::string> values_;
  std::vector<Check> checks_;
  std::vector<std::pair<std::string, bool>> operands_;  // name, required
  std::vector<std::string*> operandTargets_;
  std::vector<std::string> operandLists_;  // the names of operands()
  std::vector<std::string> required_;
  std::vector<std::string> valued_;  // the names of the options that take a value
  std::vector<std::string> flags_;   // the long names of the flags
};

// The whole of a companion program: `parse(argc, argv, settings, message)`
// reads the command line into `Settings`; when it says run,
// `work(settings, message)` does the program's work. Help and version end
// with status 0; every failure is one message and status 1 (runProgram).
template <class Settings, class Parse, class Work>
int runCommandLine(std::string_view program, int argc, const char* const* argv, Parse parse,
                   Work work) {
  return runProgram(program, [&](std::string& message) {
    Settings settings;
    switch (parse(argc, argv, settings, message)) {
      case CommandLineOutcome::done:
        return true;
      case CommandLineOutcome::error:
        return false;
      case CommandLineOutcome::run:
        break;
    }
    return work(settings, message);
  });
}

}  // namespace rtpsim
