/*
 * Consumes a subcommand's words front to back through one cursor, m_next. Each take step either
 * moves past the words it matched and returns them, or leaves the cursor where it was so that the
 * caller can try another form. A lone "--" turns every later word into a plain argument.
 */
#include "commandline.h"

#include <ostream>

namespace graphd {

bool CommandLine::takeOption(const std::string &name, std::string &value)
{
    if (atEnd() || m_onlyArguments)
        return false;
    const std::string &word = m_args[m_next];
    if (word == name) {
        // A name as the last word has no value: the cursor still moves past it, and error() holds
        // the reason.
        if (m_next + 1 >= m_args.size()) {
            m_error = name + " needs a value";
            ++m_next;
            return false;
        }
        value = m_args[m_next + 1];
        m_next += 2;
        return true;
    }
    // For name "--top", "--top=5" gives "5" and "--top=" gives an empty value; "--topper" does not
    // match, since the character after the name must be '='.
    if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
        value = word.substr(name.size() + 1);
        ++m_next;
        return true;
    }
    return false;
}

bool CommandLine::takeFlag(const std::string &name)
{
    if (atEnd() || m_onlyArguments || m_args[m_next] != name)
        return false;
    ++m_next;
    return true;
}

std::optional<std::string> CommandLine::takeArgument()
{
    if (atEnd())
        return std::nullopt;
    if (!m_onlyArguments && m_args[m_next] == "--") {
        m_onlyArguments = true;
        ++m_next;
        return takeArgument();
    }
    const std::string &word = m_args[m_next];
    if (!m_onlyArguments && word.size() > 1 && word[0] == '-')
        return std::nullopt;
    ++m_next;
    return word;
}

const std::string &CommandLine::peek() const
{
    static const std::string none;
    return atEnd() ? none : m_args[m_next];
}

int usageError(std::ostream &err, std::string_view command, std::string_view reason)
{
    err << "sitegauge-graphd " << command << ": " << reason << "\n"
        << "Try 'sitegauge-graphd " << command << " --help'.\n";
    err.flush();
    return 2;
}

} // namespace graphd
