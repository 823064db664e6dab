/*
 * Turns one declaration per option into parsing, a usage line, a --help listing and usage errors.
 * text, number, listenAddress, day, days and flag each build an Option that holds its shown
 * default and an m_assign closure. The closure parses a value and writes it into the caller's
 * setting through a reference. required and defaultShownAs then change the option declared last.
 * parse walks the words, finds each option by exact name and calls its closure, then checks
 * required options and plain arguments. usageLine, optionList and helpText render the same list,
 * and parseOrExit links parsing to printing, returning exit status 0 or 2.
 */
#include "optiontable.h"

#include "day.h"
#include "listenaddress.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <utility>

namespace graphd {

namespace {

// The usage line and the help column both wrap so that no line grows past this width, except for a
// single unit that is too long by itself.
constexpr std::size_t kLineWidth = 100;
constexpr std::string_view kProgram = "sitegauge-graphd";

// `units` joined by blanks, wrapped before `kLineWidth` at the blanks
// between them, continued after `indent` spaces; the first line starts at
// `firstColumn`. A unit holding blanks stays on one line.
std::string wrapped(const std::vector<std::string> &units, std::size_t firstColumn, std::size_t indent)
{
    std::string out;
    std::size_t column = firstColumn;
    bool lineHasUnits = false;
    for (const std::string &unit : units) {
        // Empty units come from doubled blanks in help text; skipping them keeps a single blank
        // between words.
        if (unit.empty())
            continue;
        // A break happens only when the line already holds a unit, so a unit alone on its line is
        // written whole even when it is wider than kLineWidth. Example: at column 95, a
        // 5-character unit needs 95 + 1 + 5 = 101 > 100, so it moves to a new line starting at
        // `indent`.
        if (lineHasUnits && column + 1 + unit.size() > kLineWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineHasUnits = false;
        }
        if (lineHasUnits) {
            out += ' ';
            ++column;
        }
        out += unit;
        column += unit.size();
        lineHasUnits = true;
    }
    return out;
}

// Splits at single blanks only. Two blanks in a row yield an empty word, which wrapped skips. A
// trailing blank adds no word, because the loop stops once `at` passes the end.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // find returns npos when no blank is left; std::min turns that into the end of the text,
        // so the last word is taken whole.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Capitalises section titles for the usage line. Each char goes through unsigned char first,
// because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

NumberBinding wholeNumber(int &setting)
{
    return {setting, [&setting](int value) { setting = value; }};
}

NumberBinding wholeNumber(unsigned &setting)
{
    // Values reach this lambda only after parseWholeNumber has checked them against the option's
    // range. A range whose minimum is 0 or more therefore keeps the cast from wrapping.
    return {setting, [&setting](int value) { setting = static_cast<unsigned>(value); }};
}

NumberBinding wholeNumber(std::optional<int> &setting)
{
    // An empty optional gives no current value, so number() shows no default for the option.
    return {setting ? std::optional<std::int64_t>(*setting) : std::nullopt, [&setting](int value) { setting = value; }};
}

NumberBinding wholeNumber(std::uint64_t &setting)
{
    return {static_cast<std::int64_t>(setting), [&setting](int value) { setting = static_cast<std::uint64_t>(value); }};
}

// The default is shown in whole units, rounded down, and a given value is multiplied back.
// Example: 1,048,576 bytes with unitBytes 1024 shows 1024, and a given 4 stores 4096 bytes.
NumberBinding byteCount(std::size_t &bytes, std::size_t unitBytes)
{
    return {static_cast<std::int64_t>(bytes / unitBytes),
            [&bytes, unitBytes](int value) { bytes = static_cast<std::size_t>(value) * unitBytes; }};
}

OptionTable::OptionTable(std::string command) : m_command(std::move(command)) {}

OptionTable::Option OptionTable::newOption(std::string name, Kind kind, std::string valueName, std::string help)
{
    Option option;
    option.m_name = std::move(name);
    option.m_kind = kind;
    option.m_valueName = std::move(valueName);
    option.m_help = std::move(help);
    return option;
}

OptionTable &OptionTable::add(Option option)
{
    // Each option takes the section that is current when it is added, so section() only affects
    // options declared after it.
    option.m_section = m_section;
    m_options.push_back(std::move(option));
    return *this;
}

OptionTable &OptionTable::text(std::string name, std::string valueName, std::string &setting, std::string help)
{
    Option option = newOption(std::move(name), Kind::Text, std::move(valueName), std::move(help));
    // The setting's value at declaration becomes the shown default; an empty string shows no
    // default.
    option.m_default = setting;
    option.m_assign = [&setting](std::string_view value) {
        setting = std::string(value);
        return true;
    };
    return add(std::move(option));
}

OptionTable &OptionTable::number(std::string name, std::string valueName, NumberBinding setting, NumberRange range,
                                 std::string help)
{
    Option option = newOption(std::move(name), Kind::WholeNumber, std::move(valueName), std::move(help));
    if (setting.current)
        option.m_default = std::to_string(*setting.current);
    option.m_range = range;
    // The closure copies the range, and parseWholeNumber enforces minimum and maximum. assign runs
    // only on success, so a rejected value leaves the setting as it was and parse reports it with
    // expectation().
    option.m_assign = [range, assign = std::move(setting.assign)](std::string_view value) {
        const auto parsed = parseWholeNumber(value, range.minimum, range.maximum);
        if (parsed)
            assign(*parsed);
        return parsed.has_value();
    };
    return add(std::move(option));
}

OptionTable &OptionTable::listenAddress(std::string name, std::string &host, int &port, std::string help)
{
    Option option = newOption(std::move(name), Kind::ListenAddress, "HOST:PORT", std::move(help));
    option.m_default = listenAddressText(host, port);
    // host and port are written only after the whole value has parsed, so a bad address changes
    // neither of them.
    option.m_assign = [&host, &port](std::string_view value) {
        ListenAddress address;
        if (!parseListenAddress(std::string(value), address))
            return false;
        host = address.host;
        port = address.port;
        return true;
    };
    return add(std::move(option));
}

OptionTable &OptionTable::day(std::string name, std::optional<int> &setting, std::string help)
{
    Option option = newOption(std::move(name), Kind::Day, "YYYY-MM-DD", std::move(help));
    if (setting)
        option.m_default = isoDay(*setting);
    option.m_assign = [&setting](std::string_view value) {
        const auto parsed = parseIsoDay(value);
        if (parsed)
            setting = *parsed;
        return parsed.has_value();
    };
    return add(std::move(option));
}

OptionTable &OptionTable::days(std::string name, std::vector<int> &setting, std::string help)
{
    Option option = newOption(std::move(name), Kind::Day, "YYYY-MM-DD", std::move(help));
    // Repeatable options get "..." in the usage line. Each value given is appended in the order
    // given, and duplicates are kept.
    option.m_repeatable = true;
    option.m_assign = [&setting](std::string_view value) {
        const auto parsed = parseIsoDay(value);
        if (parsed)
            setting.push_back(*parsed);
        return parsed.has_value();
    };
    return add(std::move(option));
}

OptionTable &OptionTable::flag(std::string name, bool &setting, std::string help)
{
    Option option = newOption(std::move(name), Kind::Flag, {}, std::move(help));
    // The value is ignored: parse calls this closure with an empty view, because it has already
    // rejected "--flag=value".
    option.m_assign = [&setting](std::string_view) {
        setting = true;
        return true;
    };
    return add(std::move(option));
}

OptionTable &OptionTable::required()
{
    // On a table with no options yet, required() and defaultShownAs() do nothing.
    if (!m_options.empty())
        m_options.back().m_required = true;
    return *this;
}

OptionTable &OptionTable::defaultShownAs(std::string meaning)
{
    if (!m_options.empty()) {
        // This replaces the shown default text, and the flag makes details() write "default: the
        // core count" instead of "default 8".
        m_options.back().m_default = std::move(meaning);
        m_options.back().m_defaultIsMeaning = true;
    }
    return *this;
}

OptionTable &OptionTable::section(std::string title)
{
    m_section = std::move(title);
    return *this;
}

OptionTable &OptionTable::arguments(std::string valueName, std::vector<std::string> &setting)
{
    // Only a pointer is kept: the vector must outlive the table, and parse appends to it.
    m_argumentName = std::move(valueName);
    m_arguments = &setting;
    return *this;
}

const OptionTable::Option *OptionTable::find(std::string_view name) const
{
    // A linear search by exact name that returns the first match. If a name is declared twice, the
    // second option is never reached.
    for (const Option &option : m_options)
        if (option.m_name == name)
            return &option;
    return nullptr;
}

std::string OptionTable::expectation(const Option &option) const
{
    switch (option.m_kind) {
    case Kind::WholeNumber:
        return "a whole number of " + option.m_range.unit + " from " + std::to_string(option.m_range.minimum) + " to " +
               std::to_string(option.m_range.maximum);
    case Kind::ListenAddress:
        return "HOST:PORT or [IPv6]:PORT with a port from 0 to 65535";
    case Kind::Day:
        return "a day as YYYY-MM-DD";
    case Kind::Text:
    case Kind::Flag:
        break;
    }
    // Text and flag closures always return true, so parse never asks for an expectation for them.
    return "a value";
}

OptionTable::Result OptionTable::parse(const std::vector<std::string> &args) const
{
    const auto error = [](std::string reason) { return Result{Outcome::UsageError, std::move(reason)}; };
    // Keeps the options seen during the walk so that the required check can run after it. The
    // pointers point into m_options, which a const parse does not change.
    std::set<const Option *> given;
    bool onlyArguments = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        // Only the first "--" changes the mode; any later "--" is taken as a plain argument.
        if (!onlyArguments && word == "--") {
            onlyArguments = true;
            continue;
        }
        // A one-character word, including a lone "-", counts as a plain argument just like a word
        // that does not start with '-'.
        if (onlyArguments || word.size() < 2 || word[0] != '-') {
            if (!m_arguments)
                return error("unexpected argument " + quoted(word));
            m_arguments->push_back(word);
            continue;
        }
        // --help ends the walk at once. Settings from earlier words keep their values, and later
        // words and the required options go unchecked.
        if (word == "--help" || word == "-h")
            return {Outcome::Help, {}};

        // Only words starting with "--" are split, at their first '='. "--port=80" gives the name
        // "--port" and the value "80", and "--x=a=b" gives the value "a=b". "-h=1" is looked up
        // whole and is reported as unknown.
        const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const Option *option = find(name);
        if (!option) {
            // "--help=x" lands here, because --help is handled above and is not in m_options.
            if (name == "--help")
                return error("option '--help' takes no value");
            return error("unknown option " + quoted(name));
        }
        if (option->m_kind == Kind::Flag) {
            if (equals != std::string::npos)
                return error("option " + quoted(name) + " takes no value");
            option->m_assign({});
            given.insert(option);
            continue;
        }
        std::string value;
        // Without '=', the next word is used as the value even if it starts with '-'. For example,
        // "--db --help" sets the path to "--help".
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        // An empty value comes either from "--name=" or from an option that is the last word; both
        // are errors.
        if (value.empty())
            return error("option " + quoted(name) + " needs a value");
        if (!option->m_assign(value))
            return error("option " + quoted(name) + " needs " + expectation(*option) + ", not " + quoted(value));
        // Giving a single-valued option again overwrites the earlier value; days() appends
        // instead.
        given.insert(option);
    }
    // Checked in declaration order after the walk, so the first missing required option is the one
    // named.
    for (const Option &option : m_options)
        if (option.m_required && !given.count(&option))
            return error("option " + quoted(option.m_name) + " is required");
    if (m_arguments && m_arguments->empty())
        return error("missing argument " + m_argumentName);
    // A default Result is Outcome::Run with an empty error.
    return {};
}

std::string OptionTable::usageLine() const
{
    std::vector<std::string> parts; // each bracketed part stays on one line
    std::vector<std::string> sections;
    for (const Option &option : m_options) {
        // An option inside a section does not appear by itself. Its section shows once as
        // "[TITLE...]", placed where the section's first option is, so section "Tuning" becomes
        // "[TUNING...]".
        if (!option.m_section.empty()) {
            if (std::find(sections.begin(), sections.end(), option.m_section) == sections.end()) {
                sections.push_back(option.m_section);
                parts.push_back("[" + upper(option.m_section) + "...]");
            }
            continue;
        }
        const std::string shown = option.m_name + (option.m_valueName.empty() ? "" : " " + option.m_valueName);
        // A required repeatable option shows as "--date YYYY-MM-DD [--date YYYY-MM-DD]...", and an
        // optional one as "[--date YYYY-MM-DD]...".
        if (option.m_repeatable)
            parts.push_back(option.m_required ? shown + " [" + shown + "]..." : "[" + shown + "]...");
        else
            parts.push_back(option.m_required ? shown : "[" + shown + "]");
    }
    if (m_arguments)
        parts.push_back(m_argumentName + "...");

    const std::string start = "Usage: " + std::string(kProgram) + " " + m_command + " ";
    // Continuation lines are indented to the width of "Usage: sitegauge-graphd CMD ", so wrapped
    // parts line up under the first one.
    return start + wrapped(parts, start.size(), start.size()) + "\n";
}

// Builds the units of one option's help column: the help words, then one parenthesized unit.
// Example: a range of 1 to 64 threads with a meaning default gives "(1 to 64 threads, default: the
// core count)".
std::vector<std::string> OptionTable::details(const Option &option) const
{
    std::string shown;
    if (option.m_kind == Kind::WholeNumber)
        shown = std::to_string(option.m_range.minimum) + " to " + std::to_string(option.m_range.maximum) + " " +
                option.m_range.unit;
    if (!option.m_default.empty()) {
        if (!shown.empty())
            shown += ", ";
        shown += (option.m_defaultIsMeaning ? "default: " : "default ") + option.m_default;
    }
    // The range and default in parentheses, on one line, after the words.
    std::vector<std::string> units = words(option.m_help);
    if (!shown.empty())
        units.push_back("(" + shown + ")");
    return units;
}

std::string OptionTable::optionList() const
{
    const auto left = [](const Option &option) {
        return "  " + option.m_name + (option.m_valueName.empty() ? "" : " " + option.m_valueName);
    };
    // A local Option describes --help so that it is measured and laid out like the declared
    // options; parse handles --help by itself.
    Option help;
    help.m_name = "--help";
    help.m_kind = Kind::Flag;
    help.m_help = "show this text";

    std::size_t column = left(help).size();
    for (const Option &option : m_options)
        column = std::max(column, left(option).size());
    // Every row uses the same help column: the widest left part plus two spaces. That keeps column
    // - line.size() from going below zero in row.
    column += 2;

    const auto row = [&](const Option &option) {
        std::string line = left(option);
        line += std::string(column - line.size(), ' ');
        return line + wrapped(details(option), column, column) + "\n";
    };

    std::string list = "Options:\n";
    std::string section;
    for (const Option &option : m_options) {
        // The --help row comes after the last unsectioned option and before the first section
        // title; a table without sections gets it at the end. A section declared again after
        // another one would print its title a second time.
        if (option.m_section != section) {
            if (section.empty())
                list += row(help);
            section = option.m_section;
            list += "\n" + section + ":\n";
        }
        list += row(option);
    }
    if (section.empty())
        list += row(help);
    return list;
}

std::string OptionTable::helpText(std::string_view about, std::string_view epilogue) const
{
    std::string text = usageLine();
    if (!about.empty())
        text += "\n" + std::string(about);
    text += "\n" + optionList();
    if (!epilogue.empty())
        text += "\n" + std::string(epilogue);
    return text;
}

std::optional<int> OptionTable::parseOrExit(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                                            std::string_view about, std::string_view epilogue) const
{
    const Result result = parse(args);
    switch (result.outcome) {
    case Outcome::Run:
        return std::nullopt;
    case Outcome::Help:
        // Help goes to `out` with exit status 0 and is flushed, so it is written out before the
        // caller returns the status.
        out << helpText(about, epilogue) << std::flush;
        return 0;
    case Outcome::UsageError:
        break;
    }
    return usageError(err, result.error);
}

// Prints two lines on `err`, the reason and a pointer to --help, flushes them and returns 2, the
// same as a usage error found by parse.
int OptionTable::usageError(std::ostream &err, std::string_view reason) const
{
    err << kProgram << " " << m_command << ": " << reason << "\n"
        << "Try '" << kProgram << " " << m_command << " --help'.\n";
    err.flush();
    return 2;
}

} // namespace graphd
