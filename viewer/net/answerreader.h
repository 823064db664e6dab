#pragma once

// Reads one HTTP/1.1 answer as it arrives, piece by piece: the status line
// and headers, held to kMostHeadBytes in all, then the body by its framing
// (Content-Length, chunked, or up to the end of the connection). Only the
// current line and the few headers a download needs are kept, so memory
// stays bounded whatever the server sends.

#include <QByteArray>
#include <QString>

namespace viewer {

class AnswerReader
{
public:
    // Every head line of the answer (interim 1xx answers and the chunked
    // body's trailers included), line ends counted, at most this many bytes.
    static constexpr qsizetype kMostHeadBytes = 64 * 1024;
    // A chunk-size line, extensions included.
    static constexpr qsizetype kMostChunkLineBytes = 1024;

    enum class State {
        Head,   // the status line and headers are still coming
        Body,   // the head is in; body bytes follow
        Done,   // the body is complete
        Broken, // the head is not HTTP or over its limit, or the framing failed: problem()
    };

    // Takes the next bytes of the connection and appends the body bytes
    // among them to `body`. Returns the state afterwards; bytes after the
    // end of the answer are ignored.
    State feed(const char *data, qsizetype size, QByteArray &body);
    // The connection has ended: a body read up to the end is complete;
    // anything else stays as it is (a head or body cut short).
    void endOfStream();

    State state() const { return m_state; }
    // The final answer's head has been read (its status and Location hold).
    bool headIsIn() const { return m_headIsIn; }
    int status() const { return m_status; }
    QByteArray location() const { return m_location; }
    // Why the answer is Broken.
    QString problem() const { return m_problem; }

private:
    enum class Framing { Length, Chunked, UntilClose, None };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    bool takeLine(const char *&data, const char *end, qsizetype limit);
    void headLine();
    void headerLine(const QByteArray &line);
    void headEnded();
    void bodyBytes(const char *&data, const char *end, QByteArray &body);
    void chunkedBytes(const char *&data, const char *end, QByteArray &body);
    void chunkSizeLine();
    void fail(const QString &problem);

    State m_state = State::Head;
    QByteArray m_line;
    qsizetype m_lineBytes = 0; // the last whole line with its end
    qsizetype m_headBytes = 0;
    bool m_statusSeen = false;
    bool m_headIsIn = false;
    int m_status = 0;
    QByteArray m_location;
    QByteArray m_contentLength;
    bool m_contentLengthsDiffer = false;
    QByteArray m_transferCoding;
    Framing m_framing = Framing::UntilClose;
    ChunkPart m_chunkPart = ChunkPart::Size;
    qint64 m_remaining = 0;
    QString m_problem;
};

} // namespace viewer
