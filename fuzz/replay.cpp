// A fuzz target's checks run over the files it is given, without libFuzzer: the test suite
// replays each target's corpus this way, so the targets keep building between fuzzing runs
// and what they insist on keeps holding for every input that once mattered.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
#ifdef KESTROVA_FUZZ_INITIALIZE  // the target has a set-up of its own
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
#endif

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path place = std::filesystem::absolute(argv[i]);
        if (std::filesystem::is_directory(place)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(place))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(place);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    // Paths are read before a target's set-up may change the working directory.
    std::vector<std::string> contents;
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 1;
        }
        contents.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
#ifdef KESTROVA_FUZZ_INITIALIZE
    LLVMFuzzerInitialize(&argc, &argv);
#endif
    for (const std::string& content : contents)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(content.data()),
                               content.size());
    std::printf("replay: %zu inputs\n", contents.size());
    return 0;
}
