/*
 * Turns ChartData and problem messages into CSV and JSON text built by plain string concatenation.
 * Each name and note first passes through validUtf8, so the text is well-formed UTF-8 before any
 * escaping. csvField then quotes by CSV's rules, jsonString escapes by JSON's, and oneLine keeps a
 * note on its single "# " comment line.
 */
#include "chartexport.h"

#include "day.h"
#include "utf8.h"

#include <cstdio>

namespace graphd {

namespace {

const std::string kReplacementCharacter = "\xef\xbf\xbd"; // U+FFFD

// A field is quoted only when it holds a comma, a quote, CR or LF, and each quote inside is
// doubled, so a"b,c becomes "a""b,c".
std::string csvField(const std::string &raw)
{
    const std::string text = validUtf8(raw);
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A JSON string: well-formed UTF-8 passes through, controls are escaped.
std::string jsonString(const std::string &raw)
{
    const std::string text = validUtf8(raw);
    std::string out = "\"";
    // The bytes are unsigned, so those of multi-byte sequences (0x80 and up) are not taken for
    // controls and are copied as they are.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + '"';
}

// A note kept on its comment line.
std::string oneLine(std::string text)
{
    // CR and LF become spaces, since a line break would let the rest of the note start a line that
    // reads as a data row.
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A length of 0 means the front byte starts no well-formed sequence. Only that one byte is
    // replaced, and decoding resumes at the next, so "a\xffb" becomes a, U+FFFD, b, and any valid
    // sequence after a stray byte is kept.
    while (!text.empty()) {
        const Utf8Char next = decodeUtf8Front(text);
        if (next.length == 0) {
            out += kReplacementCharacter;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, next.length));
            text.remove_prefix(next.length);
        }
    }
    return out;
}

std::string chartDataCsv(const ChartData &data)
{
    std::string csv;
    // Said before the header, where a reader of the file sees it first.
    if (data.sample)
        csv += "# sample data: made-up ranks, not imported lists\n";
    if (!data.rangeNote.empty())
        csv += "# " + oneLine(validUtf8(data.rangeNote)) + '\n';
    csv += "day,domain,rank\n";
    for (const DomainSeries &series : data.series) {
        // A series with no points writes no rows. A domain without data is therefore missing from
        // the CSV, while the JSON lists it with held false.
        const std::string domain = csvField(series.label);
        for (const RankPoint &point : series.points)
            csv += isoDay(point.day) + ',' + domain + ',' + std::to_string(point.rank) + '\n';
    }
    return csv;
}

std::string chartDataJson(const ChartData &data)
{
    // The dates come from isoDay and go in unescaped; only the note and the domain names pass
    // through jsonString.
    std::string json = "{\"firstDay\":\"" + isoDay(data.firstDay) + "\",\"lastDay\":\"" + isoDay(data.lastDay) +
                       "\",\"sample\":" + (data.sample ? "true" : "false");
    if (!data.rangeNote.empty())
        json += ",\"note\":" + jsonString(data.rangeNote);
    json += ",\"series\":[";
    // Each element after the first is preceded by a comma, and the first by nothing.
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const DomainSeries &series = data.series[i];
        json += (i ? ",{" : "{");
        json +=
            "\"domain\":" + jsonString(series.label) + ",\"held\":" + (series.held ? "true" : "false") + ",\"ranks\":[";
        for (std::size_t j = 0; j < series.points.size(); ++j)
            json += (j ? ",{\"day\":\"" : "{\"day\":\"") + isoDay(series.points[j].day) +
                    "\",\"rank\":" + std::to_string(series.points[j].rank) + '}';
        json += "]}";
    }
    return json + "]}\n";
}

std::string problemCsv(const std::string &message)
{
    // Problem bodies get the same escaping as data, so a message with a comma or a line break
    // stays one CSV field.
    return "problem\n" + csvField(message) + '\n';
}

std::string problemJson(int status, const std::string &message)
{
    return "{\"status\":" + std::to_string(status) + ",\"problem\":" + jsonString(message) + "}\n";
}

} // namespace graphd
