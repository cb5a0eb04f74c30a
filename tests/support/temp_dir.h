// A fresh working directory for tests that write files by relative name; the
// previous working directory is restored and the folder removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#    include <process.h>
#    define WN_GETPID _getpid
#elif defined(__EMSCRIPTEN__)
#    include <random>
namespace wntest {
// Every emscripten program has process id 42, so tests that run at once would
// share folders: a number drawn once per process (the host's entropy) stands in.
inline unsigned ProcessToken() {
    static const unsigned token = std::random_device{}();
    return token;
}
}  // namespace wntest
#    define WN_GETPID wntest::ProcessToken
#else
#    include <unistd.h>
#    define WN_GETPID getpid
#endif

namespace wntest {

class ScopedWorkDir {
public:
    ScopedWorkDir() : previous_(std::filesystem::current_path()) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("worldnative-test-" + std::to_string(WN_GETPID()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~ScopedWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace wntest
