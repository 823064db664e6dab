// Rank lines: the input's first line is read as a possible header, the rest
// as rank lines in the columns it names. A kept line has a rank in range and
// a stored name that passes the name check; a refused one says why and of
// which kind; and the importer's reuse of one RankLine between lines reads
// each line exactly as a fresh one does.

#include "fuzztarget.h"
#include "rankline.h"
#include "sitename.h"

namespace {

void checkSame(const graphd::RankLine &fresh, const graphd::RankLine &reused)
{
    FUZZ_CHECK(fresh.ok() == reused.ok());
    FUZZ_CHECK(fresh.error == reused.error);
    FUZZ_CHECK(fresh.fault == reused.fault);
    if (fresh.ok())
        FUZZ_CHECK(fresh.rank == reused.rank && fresh.domain == reused.domain);
}

void checkLine(const graphd::RankLine &line)
{
    if (!line.ok()) {
        FUZZ_CHECK(line.fault != nullptr);
        return;
    }
    FUZZ_CHECK(line.rank >= 1 && line.rank <= graphd::kMaxRank);
    FUZZ_CHECK(graphd::checkSiteName(line.domain) == graphd::SiteNameFault::None);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view rest = fuzzing::asText(data, size);
    graphd::ListColumns columns;
    graphd::RankLine reused;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() > graphd::kMaxRankLineBytes)
            continue; // the reader skips these before they are parsed
        if (first) {
            first = false;
            const graphd::HeaderCheck header = graphd::checkHeader(line);
            if (header.isHeader) {
                // A header names both columns, or says what it lacks.
                FUZZ_CHECK(header.columns.named == header.error.empty());
                if (!header.columns.named)
                    return 0;
                FUZZ_CHECK(header.columns.rank != header.columns.domain);
                columns = header.columns;
                continue;
            }
        }
        const graphd::RankLine fresh = graphd::parseRankLine(line, columns);
        checkLine(fresh);
        FUZZ_CHECK(graphd::parseRankLineInto(line, reused, columns) == reused.ok());
        checkSame(fresh, reused);
    }
    return 0;
}
