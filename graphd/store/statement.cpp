/*
 * Wraps one prepared SQLite statement. It is prepared in the constructor, bound with chained bind
 * calls, stepped, read column by column, and finalized in the destructor. Moving transfers the
 * handle and leaves the source null, and finalizing a null statement does nothing. Each failing
 * SQLite call ends in fail(), which throws StoreError with the file name, or "(store)", and the
 * most specific message available.
 */
#include "statement.h"

#include "storeerror.h"

#include <sqlite3.h>

#include <utility>

namespace graphd {

Statement::Statement(sqlite3 *db, std::string_view sql, const std::string *fileName) : m_db(db), m_fileName(fileName)
{
    const int code =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (code != SQLITE_OK)
        fail(code, "cannot prepare a query");
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_fileName(std::exchange(other.m_fileName, nullptr))
{}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_fileName = std::exchange(other.m_fileName, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement &Statement::bind(int position, std::int64_t value)
{
    const int code = sqlite3_bind_int64(m_stmt, position, value);
    if (code != SQLITE_OK)
        fail(code, "cannot bind a value");
    return *this;
}

Statement &Statement::bind(int position, std::string_view text)
{
    // SQLITE_STATIC: no copy. Every caller binds and steps within one call,
    // and reset() drops the bindings before the text can go away.
    const int code = sqlite3_bind_text64(m_stmt, position, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (code != SQLITE_OK)
        fail(code, "cannot bind a value");
    return *this;
}

Statement &Statement::bindBlob(int position, std::string_view bytes)
{
    const int code = sqlite3_bind_blob64(m_stmt, position, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (code != SQLITE_OK)
        fail(code, "cannot bind a value");
    return *this;
}

bool Statement::step()
{
    const int code = sqlite3_step(m_stmt);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // The statement is reset before the throw, so that a later step() starts from the beginning.
    sqlite3_reset(m_stmt);
    fail(code, "query failed");
}

void Statement::run()
{
    StatementReset resetAfter(*this);
    // Every row is stepped through and discarded; run() suits statements whose rows are not read.
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // Clearing the bindings sets every parameter to NULL, so no view bound with SQLITE_STATIC
    // stays referenced.
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::columnText(int column) const
{
    // sqlite3_column_text is called before sqlite3_column_bytes so that the size counts the text
    // form's bytes. A NULL column gives an empty string.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::columnView(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // The view points into SQLite's memory and holds only until the next step, reset or finalize.
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view Statement::columnBlob(int column) const
{
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // A zero-length blob comes back as a null pointer and so gives an empty view.
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

void Statement::fail(int code, const char *what) const
{
    std::string message = m_fileName ? *m_fileName : std::string("(store)");
    message += ": ";
    message += what;
    message += ": ";
    // The connection's message is more specific than the code's, when it is about this code.
    if (m_db && sqlite3_errcode(m_db) == code)
        message += sqlite3_errmsg(m_db);
    else
        message += sqlite3_errstr(code);
    throw StoreError(message);
}

} // namespace graphd
