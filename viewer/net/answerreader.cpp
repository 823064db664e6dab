/*
 * Parses an HTTP/1.x answer incrementally: feed() sends bytes through takeLine() and headLine()
 * while the head arrives, then to bodyBytes() or chunkedBytes() by the framing headEnded() chose.
 * A partial line waits in m_line between calls, so lines may span pieces. Interim 1xx heads and
 * chunked trailers share one m_headBytes budget, and any failure goes through fail(), which sets
 * Broken.
 */
#include "answerreader.h"

#include <QCoreApplication>

#include <cstring>
#include <utility>

namespace viewer {

namespace {

// "HTTP/1.x NNN" and anything after it.
bool parseStatusLine(const QByteArray &line, int &status)
{
    // E.g. "HTTP/1.1 404 Not Found" yields 404; "HTTP/1.1 2000" fails because a fourth digit
    // follows.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[8] != ' ')
        return false;
    status = 0;
    for (int i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        status = status * 10 + (line[i] - '0');
    }
    return line.size() == 12 || line[12] == ' ';
}

bool parseDecimal(const QByteArray &text, qint64 &value)
{
    // At most 18 digits, so even eighteen nines stay below the qint64 maximum and the loop cannot
    // overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool parseHex(const QByteArray &text, qint64 &value)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    bool ok = false;
    value = text.toLongLong(&ok, 16);
    return ok && value >= 0 && !text.startsWith('+') && !text.startsWith('-');
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AnswerReader", text);
}

} // namespace

AnswerReader::State AnswerReader::feed(const char *data, qsizetype size, QByteArray &body)
{
    const char *end = data + size;
    // The loop stops at Done or Broken, so bytes after the answer are left unread.
    while (data < end && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Head) {
            // The limit is what is left of the shared head budget, not a per-line one.
            if (takeLine(data, end, kMostHeadBytes - m_headBytes))
                headLine();
        } else if (m_framing == Framing::Chunked) {
            chunkedBytes(data, end, body);
        } else {
            bodyBytes(data, end, body);
        }
    }
    return m_state;
}

void AnswerReader::endOfStream()
{
    // A Length or chunked body cut short stays in Body here.
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        m_state = State::Done;
}

// Gathers bytes up to a line end into m_line; true once the line is whole
// (its end taken off). More than `limit` bytes, line end included, break
// the answer.
bool AnswerReader::takeLine(const char *&data, const char *end, qsizetype limit)
{
    // E.g. m_line holding "HTTP/1." and a piece "1 200 OK\r\nDa": ten bytes are taken, m_lineBytes
    // becomes 17, the line "HTTP/1.1 200 OK", and "Da" waits for the next call.
    const auto *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
    const char *stop = newline ? newline + 1 : end;
    if (m_line.size() + (stop - data) > limit) {
        fail(m_state == State::Head || m_chunkPart == ChunkPart::Trailer
                 ? tr("its headers are longer than %1 bytes").arg(kMostHeadBytes)
                 : tr("its chunked body has a line longer than %1 bytes").arg(kMostChunkLineBytes));
        return false;
    }
    m_line.append(data, stop - data);
    data = stop;
    if (!newline)
        return false;
    m_lineBytes = m_line.size();
    m_line.chop(1);
    // A bare newline is accepted as a line end as well as CR LF.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return true;
}

void AnswerReader::headLine()
{
    m_headBytes += m_lineBytes;
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (!m_statusSeen) {
        if (!parseStatusLine(line, m_status)) {
            fail(tr("it is not an HTTP answer"));
            return;
        }
        m_statusSeen = true;
        return;
    }
    if (line.isEmpty()) {
        headEnded();
        return;
    }
    headerLine(line);
}

void AnswerReader::headerLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // A folded continuation or a line without a name says nothing the
    // download needs.
    if (colon <= 0 || line[0] == ' ' || line[0] == '\t')
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "location") {
        m_location = value;
    } else if (name == "content-length") {
        // Repeated equal lengths pass; differing ones are only noted here and fail once the head
        // ends.
        if (!m_contentLength.isEmpty() && m_contentLength != value)
            m_contentLengthsDiffer = true;
        m_contentLength = value;
    } else if (name == "transfer-encoding") {
        m_transferCoding = value.toLower(); // the last coding is what frames the body
    }
}

void AnswerReader::headEnded()
{
    // Every 1xx but 101 counts as interim, and the headers it set are dropped so they cannot carry
    // into the final answer.
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        // An interim answer: the real one follows, its head within the same budget.
        m_statusSeen = false;
        m_location.clear();
        m_contentLength.clear();
        m_transferCoding.clear();
        return;
    }
    m_headIsIn = true;
    // Without Transfer-Encoding or Content-Length, m_framing keeps its UntilClose default and the
    // body runs to the connection's end.
    m_state = State::Body;
    // These statuses carry no body, whatever their headers say.
    if (m_status == 204 || m_status == 304 || m_status == 101) {
        m_state = State::Done;
    } else if (!m_transferCoding.isEmpty()) {
        // Transfer-Encoding outranks Content-Length, and only the last listed coding counts:
        // "gzip, chunked" gives Chunked, "chunked, gzip" reads until close.
        const QByteArray last = m_transferCoding.mid(m_transferCoding.lastIndexOf(',') + 1).trimmed();
        m_framing = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
    } else if (!m_contentLength.isEmpty()) {
        if (m_contentLengthsDiffer || !parseDecimal(m_contentLength, m_remaining)) {
            fail(tr("its Content-Length is not one length"));
            return;
        }
        m_framing = Framing::Length;
        if (m_remaining == 0)
            m_state = State::Done;
    }
}

void AnswerReader::bodyBytes(const char *&data, const char *end, QByteArray &body)
{
    qint64 count = end - data;
    // UntilClose takes every byte offered; Length stops at what remains, leaving later bytes
    // unread.
    if (m_framing == Framing::Length)
        count = qMin(count, m_remaining);
    body.append(data, qsizetype(count));
    data += count;
    if (m_framing == Framing::Length) {
        m_remaining -= count;
        if (m_remaining == 0)
            m_state = State::Done;
    }
}

void AnswerReader::chunkedBytes(const char *&data, const char *end, QByteArray &body)
{
    // Chunks cycle Size, Data, DataEnd and back to Size; a zero size moves to Trailer, which ends
    // at the first empty line.
    switch (m_chunkPart) {
    case ChunkPart::Size:
        if (takeLine(data, end, kMostChunkLineBytes))
            chunkSizeLine();
        return;
    case ChunkPart::Data: {
        const qint64 count = qMin<qint64>(end - data, m_remaining);
        body.append(data, qsizetype(count));
        data += count;
        m_remaining -= count;
        if (m_remaining == 0)
            m_chunkPart = ChunkPart::DataEnd;
        return;
    }
    case ChunkPart::DataEnd:
        if (!takeLine(data, end, kMostChunkLineBytes))
            return;
        // The line after chunk data must be empty, the line end that closes the chunk.
        if (!std::exchange(m_line, QByteArray()).isEmpty()) {
            fail(tr("its chunked body is malformed"));
            return;
        }
        m_chunkPart = ChunkPart::Size;
        return;
    case ChunkPart::Trailer:
        if (!takeLine(data, end, kMostHeadBytes - m_headBytes))
            return;
        m_headBytes += m_lineBytes;
        if (std::exchange(m_line, QByteArray()).isEmpty())
            m_state = State::Done;
        return;
    }
}

void AnswerReader::chunkSizeLine()
{
    const QByteArray line = std::exchange(m_line, QByteArray());
    const qsizetype extension = line.indexOf(';');
    // Extensions after ';' are ignored: "1a;name=v" gives a 26-byte chunk.
    if (!parseHex(line.left(extension < 0 ? line.size() : extension).trimmed(), m_remaining)) {
        fail(tr("its chunked body is malformed"));
        return;
    }
    m_chunkPart = m_remaining == 0 ? ChunkPart::Trailer : ChunkPart::Data;
}

void AnswerReader::fail(const QString &problem)
{
    m_state = State::Broken;
    m_problem = problem;
    m_line.clear();
}

} // namespace viewer
