// A list file through the verified reader: plain, gzip, bzip2, xz or zip
// bytes, held in a memory file. The reader either refuses the file naming it
// or gives numbered lines within the limits; plain text comes back byte for
// byte, and a refusal never escapes as anything but ImportError.

#include "fuzztarget.h"
#include "listfilereader.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxLineBytes = 256;
constexpr graphd::ListLimits kLimits{std::uint64_t{1} << 20, 2000};

// One memory file for every input, rewritten each time.
const std::string &memoryFile(const std::uint8_t *data, std::size_t size)
{
    static const int fd = ::memfd_create("fuzz-list", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

// What the reader gave, line by line, checked as it comes.
struct ReadBack
{
    std::string text; // the lines joined again with their line ends
    bool anyTooLong = false;
};

void readAll(graphd::ListFileReader &reader, ReadBack &back)
{
    graphd::ListFileReader::Line line;
    std::uint64_t expected = 1;
    bool ended = false;
    while (reader.next(line)) {
        FUZZ_CHECK(!ended); // only the last line lacks a line end
        FUZZ_CHECK(line.number == expected++);
        FUZZ_CHECK(line.number <= kLimits.maxLines);
        if (line.tooLong) {
            FUZZ_CHECK(line.text.empty());
            back.anyTooLong = true;
        } else {
            FUZZ_CHECK(line.text.size() <= kMaxLineBytes);
            FUZZ_CHECK(line.text.find('\n') == std::string_view::npos);
        }
        back.text.append(line.text);
        if (!line.unterminated)
            back.text += '\n';
        ended = line.unterminated;
    }
    FUZZ_CHECK(reader.textBytesRead() <= kLimits.maxBytes);
    FUZZ_CHECK(back.text.size() <= reader.textBytesRead());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &path = memoryFile(data, size);
    try {
        graphd::ListFileReader reader(path, kMaxLineBytes, kLimits);
        ReadBack back;
        readAll(reader, back);
        if (!reader.isCompressed() && !back.anyTooLong) {
            std::string_view original = fuzzing::asText(data, size);
            if (original.starts_with("\xEF\xBB\xBF"))
                original.remove_prefix(3);
            FUZZ_CHECK(back.text == original);
        }
    } catch (const graphd::ImportError &error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with(path + ": "));
    }
    return 0;
}
