#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace graphd {

// A prepared SQLite statement owned by one connection. Values are always
// bound, never spliced into the SQL text. Errors throw StoreError naming
// `fileName`.
class Statement
{
public:
    Statement() = default;
    Statement(sqlite3 *db, std::string_view sql, const std::string *fileName);
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    bool isPrepared() const { return m_stmt != nullptr; }

    // Binding positions start at 1, as in SQLite. Bound text is not copied:
    // it must stay alive until the statement is reset.
    Statement &bind(int position, std::int64_t value);
    Statement &bind(int position, std::string_view text);
    Statement &bindBlob(int position, std::string_view bytes);

    // Runs to the next row: true while a row is there, false when done.
    bool step();
    // Runs a statement that returns no rows (or whose rows do not matter)
    // and resets it for the next use.
    void run();
    // Ready to be bound and stepped again.
    void reset();

    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    // Valid until the next step or reset.
    std::string_view columnView(int column) const;
    std::string_view columnBlob(int column) const;
    bool columnIsNull(int column) const;

private:
    [[noreturn]] void fail(int code, const char *what) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    const std::string *m_fileName = nullptr;
};

// Resets a statement when leaving scope, so a half-read query never keeps
// its read snapshot open.
class StatementReset
{
public:
    explicit StatementReset(Statement &statement) : m_statement(statement) {}
    StatementReset(const StatementReset &) = delete;
    StatementReset &operator=(const StatementReset &) = delete;
    ~StatementReset() { m_statement.reset(); }

private:
    Statement &m_statement;
};

} // namespace graphd
