// Runs a fuzz target over files and folders of inputs, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A file that cannot be opened gives an empty vector, so the target still runs, on zero bytes, and
// the input is still counted.
static void replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char **argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            // Folder entries other than regular files are skipped, while a path named on the
            // command line is replayed unchecked.
            for (const auto &entry : std::filesystem::recursive_directory_iterator(p))
                if (entry.is_regular_file()) replay(entry.path()), ++count;
        } else {
            replay(p), ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // Replaying nothing, as with no arguments or an empty folder, exits with 1.
    return count ? 0 : 1;
}
