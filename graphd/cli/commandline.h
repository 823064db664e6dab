#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

// Walks a subcommand's words: options as "--name value" or "--name=value",
// everything else (and everything after "--") as plain arguments.
class CommandLine
{
public:
    explicit CommandLine(std::vector<std::string> args) : m_args(std::move(args)) {}

    bool atEnd() const { return m_next >= m_args.size(); }

    // The next word is the option `name` (either form). Takes its value, if
    // it has one, into `value`; a missing value sets error().
    bool takeOption(const std::string &name, std::string &value);
    // The next word is the flag `name`, which has no value.
    bool takeFlag(const std::string &name);
    // The next word, when it is not an option: a plain argument.
    std::optional<std::string> takeArgument();

    // The word the last failed step stopped at, for the usage message.
    const std::string &peek() const;
    const std::string &error() const { return m_error; }

private:
    std::vector<std::string> m_args;
    std::size_t m_next = 0;
    bool m_onlyArguments = false;
    std::string m_error;
};

// Reports a mistake on a subcommand's command line the one way every
// subcommand does, and returns the exit status for it (2).
int usageError(std::ostream &err, std::string_view command, std::string_view reason);

} // namespace graphd
