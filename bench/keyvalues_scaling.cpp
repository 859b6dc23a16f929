// Reading time of KeyValues texts that stress each path of the reader, at
// growing sizes: linear reading shows as a steady time per byte from row to
// row. Run by hand: bench/keyvalues_scaling [largest size in MiB, default 60].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "local_client/keyvalues.hpp"

namespace {

struct Pattern {
    const char* name;
    std::string head;   // once at the start
    std::string piece;  // repeated up to the size
};

std::string text_of(const Pattern& pattern, std::size_t size)
{
    std::string text = pattern.head;
    text.reserve(size + pattern.piece.size());
    while (text.size() < size)
        text += pattern.piece;
    return text;
}

long peak_rss_mib()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// In a process of its own, so that the peak memory is this text's alone.
void measure(const Pattern& pattern, std::size_t size)
{
    std::fflush(stdout);
    if (fork() != 0) {
        int status;
        wait(&status);
        return;
    }
    std::string text = text_of(pattern, size);
    auto start = std::chrono::steady_clock::now();
    KeyValuesDocument document = parse_keyvalues(text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    double ns = std::chrono::duration<double, std::nano>(elapsed).count();
    std::printf("%-28s %8.1f %12.2f %10zu %9ld %s\n", pattern.name,
                static_cast<double>(text.size()) / (1 << 20), ns / static_cast<double>(text.size()),
                document.root.entries.size(), peak_rss_mib(),
                document.fault ? document.fault->what.c_str() : "");
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60) << 20;
    const Pattern patterns[] = {
        {"smallest entries", "", "a\"\""},
        {"client lines", "\"AppState\"\n{\n", "\t\"LastUpdated\"\t\t\"1629858536\"\n"},
        {"empty blocks", "", "k{}"},
        {"one long string", "\"k\" \"", "abcdefgh"},
        {"escapes", "\"k\" \"", "\\\\\\\"\\n\\q"},
        {"comment lines", "", "// a comment line of the client's files\n"},
        {"open conditional", "\"k\" [", "$WIN32 "},
        {"conditionals before values", "", "k [$X]\n\t\t\n"},
        {"directive lines", "", "#base \"x.vdf\"\n"},
        {"white space", "", " \t\r\n"},
        {"nesting past the limit", "", "k{"},
    };
    std::printf("%-28s %8s %12s %10s %9s %s\n", "pattern", "MiB", "ns per byte", "top-level",
                "peak MiB", "fault");
    for (const Pattern& pattern : patterns) {
        for (std::size_t size = largest >> 6; size <= largest; size <<= 2)
            measure(pattern, size);
    }
}
