// The import benchmark's helper:
//   bench_import_driver makelist LINES FILE   writes a made-up daily list
//   bench_import_driver import ARGS...        runs the importer alone, so the
//                                             benchmark runs before (or without)
//                                             the service's executable
#include "importcommand.h"
#include "splitmix64.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Names of two to five syllables, some with a number, under a spread of
// endings, all distinct: roughly the length and mix of a real top list.
int makeList(long lines, const std::string &path)
{
    static const char *const syllables[] = {"ka", "lo", "mi", "ne", "tor", "vel", "an", "ist", "qu", "rex", "sol", "ba",
                                            "zen", "ox", "pi", "dra", "mon", "ly", "ter", "ia", "us", "ko", "wa", "fi"};
    static const char *const endings[] = {"com", "com", "com", "com", "com", "com", "com", "com", "net", "org",
                                          "io",  "de",  "co.uk", "ru", "jp", "fr", "info", "dev", "app", "com.br"};
    graphd::SplitMix64 random(20240501);
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random.next() % count); };

    std::ofstream out(path, std::ios::binary);
    if (!out) {
        std::cerr << path << ": cannot write\n";
        return 1;
    }
    std::unordered_set<std::string> seen;
    seen.reserve(static_cast<std::size_t>(lines) * 2);
    std::string name;
    for (long rank = 1; rank <= lines;) {
        name.clear();
        const std::size_t parts = 2 + pick(4);
        for (std::size_t i = 0; i < parts; ++i)
            name += syllables[pick(std::size(syllables))];
        if (pick(5) == 0)
            name += std::to_string(1 + pick(999));
        name += '.';
        name += endings[pick(std::size(endings))];
        if (!seen.insert(name).second)
            continue;
        out << rank << ',' << name << '\n';
        ++rank;
    }
    out.close();
    if (!out) {
        std::cerr << path << ": write failed\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "makelist")
        return makeList(std::stol(args[1]), args[2]);
    if (!args.empty() && args[0] == "import") {
        args.erase(args.begin());
        return graphd::runImportCommand(args);
    }
    std::cerr << "usage: bench_import_driver makelist LINES FILE | import ARGS...\n";
    return 2;
}
