// Eight threads call every export at once, each on its own arrays (its own
// probes, octree, voxel boxes, mesh and OBJ file name), and get exactly what
// the same calls give one after the other; the simplifier on chunk meshes and
// on meshes around the size of its per-thread storage, the same; and threads
// that come and go leave no memory behind. Built with ThreadSanitizer in the
// tsan tree, natively and under Wine against the DLL elsewhere, and under node
// against the library built with threads in the wasm tree.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#    include <windows.h>
#elif defined(__EMSCRIPTEN__)
#    include <malloc.h>
#else
#    include <unistd.h>
#endif

#include "support/export_cases.h"
#include "support/library.h"
#include "support/temp_dir.h"
#include "support/thread_storage.h"
#include "workloads.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

// Runs body(t) on kThreads threads that all start their calls together.
template <class Body>
void RunTogether(Body body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            body(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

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
    RunTogether([&](int t) {
        for (int round = 0; round < kRounds; ++round)
            concurrent[size_t(t)].push_back(wntest::RunCase(exports, cases[size_t(t)]));
    });

    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(concurrent[size_t(t)][size_t(round)] == sequential[size_t(t)])
                << "thread " << t << ", round " << round << ": outputs differ from the sequential run";
}

struct SimplifyJob {
    const char* name;
    wnbench::Mesh mesh;
    float maxError;
};

// The outputs of one SimplifyMesh call as bytes: counts, vertices, triangles, remap.
std::string Simplify(const wntest::ExportTable& x, const SimplifyJob& job) {
    wnbench::Mesh m = job.mesh;
    std::vector<int32_t> remap(m.vertices.size());
    int32_t vertexCount = static_cast<int32_t>(m.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(m.triangles.size());
    x.SimplifyMesh(job.maxError, 0.0f, m.vertices.data(), m.locked.data(), &vertexCount, m.triangles.data(),
                   &triangleCount, remap.data(), false, false);
    std::string out;
    wntest::AppendValue(out, "vertexCount", vertexCount);
    wntest::AppendValue(out, "triangleCount", triangleCount);
    wntest::Append(out, "vertices", m.vertices);
    wntest::Append(out, "triangles", m.triangles);
    wntest::Append(out, "remap", remap);
    return out;
}

std::vector<SimplifyJob> SimplifyJobs(const wntest::ExportTable& x) {
    std::vector<SimplifyJob> jobs;
    for (int c = 0; c < 2; ++c) {
        jobs.push_back({"16x64x16 chunk", wnbench::ChunkMesh(wnbench::CaveChunk({16, 64, 16}, c, 1), x.FindExposedFaces),
                        0.01f});
        jobs.push_back({"32x64x32 chunk", wnbench::ChunkMesh(wnbench::CaveChunk({32, 64, 32}, c, 0), x.FindExposedFaces),
                        0.01f});
    }
    jobs.push_back({"grid fitting the thread's storage",
                    wnbench::TerrainMesh(wntest::kGridSideFittingThreadStorage, true), 0.05f});
    jobs.push_back({"grid over the thread's storage", wnbench::TerrainMesh(wntest::kGridSideOverThreadStorage, true),
                    0.05f});
    return jobs;
}

wntest::ExportTable BoundExports() {
    wntest::ExportTable exports;
    EXPECT_TRUE(exports.Bind([](const char* name) { return wntest::Library::Get().Symbol(name); }))
        << "cannot bind every export from " << wntest::Library::Get().Path();
    return exports;
}

TEST(Threads, SimplifyMeshOnChunksAndAroundTheThreadStorageMatchesSequentialCalls) {
    const wntest::ExportTable exports = BoundExports();
    ASSERT_NE(exports.SimplifyMesh, nullptr);
    const std::vector<SimplifyJob> jobs = SimplifyJobs(exports);
    std::vector<std::string> sequential;
    for (const SimplifyJob& job : jobs) sequential.push_back(Simplify(exports, job));

    // Each thread takes the meshes in its own rotation, so that a thread's
    // storage holds a block of another mesh, of another size, before each call.
    constexpr int kRounds = 2;
    std::vector<std::vector<std::string>> concurrent(kThreads);
    RunTogether([&](int t) {
        for (size_t i = 0; i < kRounds * jobs.size(); ++i)
            concurrent[size_t(t)].push_back(Simplify(exports, jobs[(i + size_t(t)) % jobs.size()]));
    });

    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < kRounds * jobs.size(); ++i) {
            const size_t j = (i + size_t(t)) % jobs.size();
            EXPECT_TRUE(concurrent[size_t(t)][i] == sequential[j])
                << "thread " << t << ", call " << i << " (" << jobs[j].name << "): outputs differ from the sequential run";
        }
}

// Memory the process holds: committed private pages on Windows, the heap's
// allocated bytes in WebAssembly (whose memory never shrinks; a thread's stack
// and storage come from the heap), resident pages elsewhere.
double HeldMegabytes() {
#if defined(__EMSCRIPTEN__)
    return static_cast<double>(mallinfo().uordblks) / (1 << 20);
#elif defined(_WIN32)
    size_t committed = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) committed += info.RegionSize;
    }
    return static_cast<double>(committed) / (1 << 20);
#else
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
#endif
}

#if defined(_WIN32)
// A thread as the system starts it (a job system's own), not through the C runtime.
void RunOnSystemThread(void (*body)(void*), void* context) {
    struct Start {
        void (*body)(void*);
        void* context;
    } start = {body, context};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            const Start* s = static_cast<const Start*>(p);
            s->body(s->context);
            return 0;
        },
        &start, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#endif

// A game's loading and baking threads call once and exit. Each keeps the
// simplifier's storage from its call to its exit, so a few hundred of them,
// one after another, must leave the process holding what the first few did.
TEST(Threads, ThreadsThatSimplifyOnceAndExitLeaveNoMemoryBehind) {
    const wntest::ExportTable exports = BoundExports();
    ASSERT_NE(exports.SimplifyMesh, nullptr);
    const SimplifyJob job = {"grid fitting the thread's storage",
                             wnbench::TerrainMesh(wntest::kGridSideFittingThreadStorage, true), 0.05f};
    const std::string expected = Simplify(exports, job);
    struct Call {
        const wntest::ExportTable* exports;
        const SimplifyJob* job;
        const std::string* expected;
        int wrong;
    } call = {&exports, &job, &expected, 0};
    constexpr int kWarm = 16, kThreadsInAll = 300;
    // Megabytes the process gained from thread kWarm on to the last, each
    // thread running `run` once and exiting before the next starts.
    auto heldAfterThreads = [&](void (*run)(void*)) {
        double warm = 0;
        for (int t = 0; t < kThreadsInAll; ++t) {
#if defined(_WIN32)
            if (t % 2 == 1) {
                RunOnSystemThread(run, &call);
            } else
#endif
            {
                std::thread thread(run, &call);
                thread.join();
            }
            if (t + 1 == kWarm) warm = HeldMegabytes();
        }
        return HeldMegabytes() - warm;
    };
    // What the runtime itself keeps per thread (an emulator keeps some),
    // measured on threads that do nothing.
    const double idle = heldAfterThreads([](void*) {});
    const double growth = heldAfterThreads([](void* p) {
        Call* c = static_cast<Call*>(p);
        c->wrong += Simplify(*c->exports, *c->job) != *c->expected;
    });
    EXPECT_EQ(call.wrong, 0) << "threads whose result differs from the sequential call";
    std::printf("held after %d threads: %+.1f MB over the first %d (%+.1f MB for threads that do nothing)\n",
                kThreadsInAll, growth, kWarm, idle);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators hold freed memory back on purpose (ASan's
    // quarantine); LeakSanitizer reports what is never freed at exit instead.
    (void)growth;
#else
    // A thread's storage is about 1.6 MB: kept by the threads that are gone,
    // it would be hundreds of megabytes.
    EXPECT_LT(growth - idle, 16.0) << "the process keeps memory for threads that have exited";
#endif
}

}  // namespace
