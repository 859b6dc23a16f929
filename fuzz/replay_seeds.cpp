// A fuzz target's check over every file of its seed folder, without libFuzzer:
// the seeds become an ordinary test of every build. The seed that a failed
// check stops at is the last one named on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> seeds;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1]))
        seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 1;
    }
    for (const fs::path& seed : seeds) {
        std::ifstream file(seed, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad() || !file.is_open()) {
            std::fprintf(stderr, "cannot read %s\n", seed.string().c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", seed.filename().string().c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu seeds checked\n", seeds.size());
    return 0;
}
