// Runs every export over a corpus of generated cases through the library
// named on the command line (the .so natively, the DLL under Wine; in
// WebAssembly the archive linked in, looked up by name) and writes
// one file of outputs per case into the working directory: arrays, counts,
// results, the OBJ file, the debug dump and the trace lines on stderr. The
// files of the two builds must be identical byte for byte.
//   corpus_runner LIBRARY CASES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#    include <windows.h>
#elif defined(__EMSCRIPTEN__)
#    include "support/linked_exports.h"
#else
#    include <dlfcn.h>
#endif

#include "support/export_cases.h"

namespace {

std::string ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corpus_runner LIBRARY CASES\n");
        return 2;
    }
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(argv[1]);
    auto lookup = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
#elif defined(__EMSCRIPTEN__)
    const char* library = argv[1];
    auto lookup = [](const char* name) { return wntest::LinkedExport(name); };
#else
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto lookup = [&](const char* name) { return dlsym(library, name); };
#endif
    wntest::ExportTable exports;
    if (library == nullptr || !exports.Bind(lookup)) {
        std::fprintf(stderr, "cannot load %s or bind its exports\n", argv[1]);
        return 1;
    }
    const int cases = std::atoi(argv[2]);
    const char* dump = "debugOutputFromUnity.bin";
    for (int seed = 0; seed < cases; ++seed) {
        const wntest::ExportCase c = wntest::MakeCase(static_cast<uint32_t>(seed), true);
        std::remove(dump);
        // The library's trace lines go to the process's stderr, in text mode.
        if (std::freopen("trace.txt", "w", stderr) == nullptr) return 1;
        std::string out = wntest::RunCase(exports, c);
        std::fflush(stderr);
        const std::string trace = wntest::ReadTextFile("trace.txt");
        wntest::Append(out, "stderr", trace.data(), trace.size());
        const std::string dumped = c.debug ? ReadBinary(dump) : ReadBinary(dump) == "<missing>" ? "" : "<unexpected>";
        wntest::Append(out, dump, dumped.data(), dumped.size());
        char name[32];
        std::snprintf(name, sizeof name, "case-%03d.bin", seed);
        std::ofstream(name, std::ios::binary) << out;
    }
    std::remove(dump);
    std::freopen("trace.txt", "w", stderr);
    return 0;
}
