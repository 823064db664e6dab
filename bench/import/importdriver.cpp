// A stand-alone "sitegauge-graphd import" for the import benchmark, so that it
// measures the importer alone and runs before the service's executable is built.
#include "importcommand.h"

#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "import")
        args.erase(args.begin());
    return graphd::runImportCommand(args);
}
