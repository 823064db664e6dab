#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

// The range of a whole-number option and what its number counts.
struct NumberRange
{
    int minimum = 0;
    int maximum = 0;
    std::string unit; // "seconds", "MiB": for the help line and the usage error
};

// How a whole-number option reads the setting it fills (its default) and
// writes it, in the option's unit.
struct NumberBinding
{
    std::optional<std::int64_t> current; // none: the setting has no default value
    std::function<void(int)> assign;
};

NumberBinding wholeNumber(int &setting);
NumberBinding wholeNumber(unsigned &setting);
NumberBinding wholeNumber(std::optional<int> &setting);
NumberBinding wholeNumber(std::uint64_t &setting);
// A byte count given in units of `unitBytes` (1024 for KiB).
NumberBinding byteCount(std::size_t &bytes, std::size_t unitBytes);
// A duration given in whole seconds.
template <typename Rep, typename Period>
NumberBinding wholeSeconds(std::chrono::duration<Rep, Period> &setting)
{
    return {std::chrono::duration_cast<std::chrono::seconds>(setting).count(),
            [&setting](int seconds) { setting = std::chrono::seconds(seconds); }};
}

// One subcommand's options, each declared once with the setting it fills:
// the parsing, the usage line, the option list of --help and every usage
// error come from the declarations. The default each option shows is the
// value its setting holds when it is declared, so declare on default
// settings. The table keeps references to the settings: they must outlive it.
class OptionTable
{
public:
    enum class Outcome { Run, Help, UsageError };
    struct Result
    {
        Outcome outcome = Outcome::Run;
        std::string error; // for UsageError, in the words every subcommand uses
    };

    explicit OptionTable(std::string command);

    // A free-form value such as a path; `valueName` stands for it in the help.
    OptionTable &text(std::string name, std::string valueName, std::string &setting, std::string help);
    OptionTable &number(std::string name, std::string valueName, NumberBinding setting, NumberRange range,
                        std::string help);
    // HOST:PORT or [IPv6]:PORT, port 0 to 65535.
    OptionTable &listenAddress(std::string name, std::string &host, int &port, std::string help);
    // A day as YYYY-MM-DD, stored as days since 1970-01-01.
    OptionTable &day(std::string name, std::optional<int> &setting, std::string help);
    // A day that may be given again and again, each one added in order.
    OptionTable &days(std::string name, std::vector<int> &setting, std::string help);
    OptionTable &flag(std::string name, bool &setting, std::string help);

    // Modify the option declared last.
    OptionTable &required();
    // What the default means when it is not a value to type (0 threads: "the core count").
    OptionTable &defaultShownAs(std::string meaning);

    // Options declared after this are listed under `title` in the help and
    // stand as [TITLE...] in the usage line.
    OptionTable &section(std::string title);
    // Plain arguments, at least one; without this, a plain argument is a usage error.
    OptionTable &arguments(std::string valueName, std::vector<std::string> &setting);

    // Walks `args`: "--name value", "--name=value", flags, plain arguments
    // and, after "--", only plain arguments. Fills the settings as it goes;
    // --help (or -h) ends the walk.
    Result parse(const std::vector<std::string> &args) const;

    // "Usage: sitegauge-graphd CMD --db PATH [--opt VALUE]... [SECTION...] ARG...", wrapped.
    std::string usageLine() const;
    // The options in aligned columns, each help line ending with its range
    // and default, sections under their titles.
    std::string optionList() const;
    // Usage line, `about`, the option list and `epilogue`, blank lines between.
    std::string helpText(std::string_view about, std::string_view epilogue = {}) const;

    // Parses; prints the help on `out` or the usage error on `err`. Returns
    // the exit status when the command ends here (0 or 2), nullopt to run.
    std::optional<int> parseOrExit(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                                   std::string_view about, std::string_view epilogue = {}) const;
    // A usage error found after parsing, worded and ended like the table's own: exit status 2.
    int usageError(std::ostream &err, std::string_view reason) const;

    const std::string &command() const { return m_command; }

private:
    enum class Kind { Flag, Text, WholeNumber, ListenAddress, Day };
    struct Option
    {
        std::string m_name;
        Kind m_kind = Kind::Text;
        std::string m_valueName; // empty for a flag
        std::string m_help;
        std::string m_section;
        std::string m_default; // as shown; empty: none
        bool m_defaultIsMeaning = false;
        bool m_required = false;
        bool m_repeatable = false;
        NumberRange m_range;
        // Parses and stores the value; false when it does not parse.
        std::function<bool(std::string_view)> m_assign;
    };

    // An option with the fields every kind has; the caller adds the rest.
    static Option newOption(std::string name, Kind kind, std::string valueName, std::string help);
    OptionTable &add(Option option);
    const Option *find(std::string_view name) const;
    std::string expectation(const Option &option) const;
    std::vector<std::string> details(const Option &option) const;

    std::string m_command;
    std::vector<Option> m_options;
    std::string m_section;
    std::string m_argumentName;
    std::vector<std::string> *m_arguments = nullptr;
};

} // namespace graphd
