// Eight threads call every export at once, each on its own arrays (its own
// probes, octree, voxel boxes, mesh and OBJ file name), and get exactly what
// the same calls give one after the other. Built with ThreadSanitizer in the
// tsan tree, natively and under Wine against the DLL elsewhere.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/export_cases.h"
#include "support/library.h"
#include "support/temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

TEST(Threads, EveryExportOnEightThreadsMatchesSequentialCalls) {
    wntest::ExportTable exports;
    ASSERT_TRUE(exports.Bind([](const char* name) { return wntest::Library::Get().Symbol(name); }))
        << "cannot bind every export from " << wntest::Library::Get().Path();
    wntest::ScopedWorkDir dir;

    // No debug output: the dump file and stderr are shared by the process.
    std::vector<wntest::ExportCase> cases;
    std::vector<std::string> sequential;
    for (int t = 0; t < kThreads; ++t) {
        cases.push_back(wntest::MakeCase(static_cast<uint32_t>(101 + t), false));
        sequential.push_back(wntest::RunCase(exports, cases.back()));
    }

    std::vector<std::vector<std::string>> concurrent(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All threads start their calls together.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                concurrent[size_t(t)].push_back(wntest::RunCase(exports, cases[size_t(t)]));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(concurrent[size_t(t)][size_t(round)] == sequential[size_t(t)])
                << "thread " << t << ", round " << round << ": outputs differ from the sequential run";
}

}  // namespace
