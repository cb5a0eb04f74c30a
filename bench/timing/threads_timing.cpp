// Throughput of the exports when many threads call at once, as a game's job
// workers do: a pool of threads created once takes jobs from a shared
// counter, each job one call on one chunk, at 1, 2, 4, ... threads up to the
// machine's cores less one. Every row runs beside a memory baseline: the
// same pool copying and reading the bytes the job reads. One source for both
// libraries: built natively it loads libworldnative.so, cross-built it runs
// under Wine and loads worldnative.dll.
//
//   threads_timing [--library path] [--row i] [--save file] [--seconds s]
//   threads_timing --count
//   threads_timing --print so-file dll-file
//
// --row runs row i only (from 0; --count tells how many), --save appends its
// figures to a file, --print shows the tables of both files, the DLL's with
// its throughput over the .so's at each thread count. Throughput is jobs per
// second of wall time; efficiency is the throughput at n threads over n times
// the one-thread throughput.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exports.h"
#include "timing/library_api.h"
#include "workloads.h"

namespace {

using wnbench::Api;
using wnbench::Bind;
using wnbench::Keep;
using wnbench::kSystem;

constexpr int kSamples = 5;
constexpr int kChunks = 8;  // jobs cycle through this many chunks of the world

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Worker threads started once; Run hands a task to the first n and waits.
class Pool {
public:
    explicit Pool(int size) {
        for (int w = 0; w < size; ++w) threads_.emplace_back([this, w] { Loop(w); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    int Size() const { return static_cast<int>(threads_.size()); }
    void Run(int n, const std::function<void(int)>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = &task;
        active_ = n;
        running_ = n;
        ++generation_;
        wake_.notify_all();
        done_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void Loop(int w) {
        int seen = 0;
        for (;;) {
            const std::function<void(int)>* task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || (generation_ != seen && w < active_); });
                if (quit_) return;
                seen = generation_;
                task = task_;
            }
            (*task)(w);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--running_ == 0) done_.notify_one();
        }
    }
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* task_ = nullptr;
    int generation_ = 0, active_ = 0, running_ = 0;
    bool quit_ = false;
};

// Jobs a second: n workers take job numbers from one counter until `seconds`
// have passed; the time runs to the end of the last job.
double Throughput(Pool& pool, int n, double seconds, const std::function<void(int worker, int64_t job)>& job) {
    std::atomic<int64_t> next{0}, done{0};
    std::atomic<double> last{0.0};
    const double start = Now(), deadline = start + seconds;
    pool.Run(n, [&](int w) {
        int64_t mine = 0;
        double now = Now();
        while (now < deadline) {
            job(w, next.fetch_add(1));
            ++mine;
            now = Now();
        }
        done.fetch_add(mine);
        double seen = last.load();
        while (now > seen && !last.compare_exchange_weak(seen, now)) {
        }
    });
    return static_cast<double>(done.load()) / (last.load() - start);
}

// One sum over every 8 bytes: the read half of the baseline.
uint64_t ReadAll(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        sum += v;
    }
    for (; i < bytes; ++i) sum += p[i];
    return sum;
}

// A job's inputs as spans of bytes: the baseline copies each into the
// worker's buffer and reads it back.
struct Span {
    const void* data;
    size_t bytes;
};

struct Row {
    std::string name;
    std::function<void(int worker, int64_t job)> work;
    // Writes the job's inputs into spans[0..2] and returns how many there are.
    std::function<int(int64_t job, Span* spans)> inputs;
    std::string note;
};

struct Figures {
    int threads;
    double work[kSamples], baseline[kSamples];  // sorted
};

std::vector<int> ThreadCounts(int cores) {
    std::vector<int> counts;
    const int most = std::max(2, cores - 1);
    for (int n = 1; n < most; n *= 2) counts.push_back(n);
    counts.push_back(most);
    return counts;
}

std::vector<Figures> Measure(Pool& pool, const Row& row, double seconds) {
    std::vector<std::vector<unsigned char>> copies(static_cast<size_t>(pool.Size()));
    std::vector<uint64_t> sums(static_cast<size_t>(pool.Size()) * 8);
    auto baseline = [&](int w, int64_t job) {
        std::vector<unsigned char>& copy = copies[static_cast<size_t>(w)];
        Span spans[3];
        const int n = row.inputs(job, spans);
        size_t at = 0;
        for (int i = 0; i < n; ++i) {
            const Span& s = spans[i];
            if (copy.size() < at + s.bytes) copy.resize(at + s.bytes);
            std::memcpy(copy.data() + at, s.data, s.bytes);
            at += s.bytes;
        }
        sums[static_cast<size_t>(w) * 8] += ReadAll(copy.data(), at);
        Keep(copy.data());
    };
    // Warm every worker once (first touches, the library's per-thread storage).
    pool.Run(pool.Size(), [&](int w) {
        row.work(w, w);
        baseline(w, w);
    });
    std::vector<Figures> out;
    for (int n : ThreadCounts(pool.Size() + 1)) {
        Figures f{n, {}, {}};
        for (int s = 0; s < kSamples; ++s) {
            f.work[s] = Throughput(pool, n, seconds, row.work);
            f.baseline[s] = Throughput(pool, n, seconds, baseline);
        }
        std::sort(f.work, f.work + kSamples);
        std::sort(f.baseline, f.baseline + kSamples);
        out.push_back(f);
    }
    return out;
}

// Saved: one line per thread count: row name, note, threads, then the sorted
// work and baseline samples.
void Save(const std::string& file, const std::string& name, const std::string& note,
          const std::vector<Figures>& figures) {
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        for (const Figures& g : figures) {
            std::fprintf(f, "%s\t%s\t%d", name.c_str(), note.c_str(), g.threads);
            for (double v : g.work) std::fprintf(f, "\t%.6g", v);
            for (double v : g.baseline) std::fprintf(f, "\t%.6g", v);
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }
}

struct Saved {
    std::string name, note;
    Figures f;
};

std::vector<Saved> Load(const std::string& file) {
    std::vector<Saved> rows;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return rows;
    char line[2048];
    while (std::fgets(line, sizeof line, f)) {
        Saved s;
        char* tab = std::strchr(line, '\t');
        if (!tab) continue;
        s.name.assign(line, tab);
        char* noteEnd = std::strchr(tab + 1, '\t');
        if (!noteEnd) continue;
        s.note.assign(tab + 1, noteEnd);
        char* p = noteEnd + 1;
        s.f.threads = static_cast<int>(std::strtol(p, &p, 10));
        for (double& v : s.f.work) v = std::strtod(p, &p);
        for (double& v : s.f.baseline) v = std::strtod(p, &p);
        rows.push_back(s);
    }
    std::fclose(f);
    return rows;
}

double Median(const double* sorted) {
    return sorted[kSamples / 2];
}

void Print(const char* system, const std::vector<Saved>& rows, const std::vector<Saved>& so) {
    std::map<std::pair<std::string, int>, const Figures*> soAt;
    for (const Saved& s : so) soAt[{s.name, s.f.threads}] = &s.f;
    std::map<std::string, const Figures*> one;
    for (const Saved& s : rows)
        if (s.f.threads == 1) one[s.name] = &s.f;
    const bool dll = !so.empty();
    std::printf("\n%s, a pool of threads created once, jobs from a shared counter; jobs a second, median of %d "
                "[range]; efficiency = throughput / (threads x one-thread throughput)\n\n",
                system[0] == 'd' ? "worldnative.dll (under Wine)" : "libworldnative.so", kSamples);
    std::printf("| job | threads | jobs/s | efficiency | baseline jobs/s | baseline efficiency |%s\n",
                dll ? " dll / so | baseline dll / so |" : "");
    std::printf("|---|---|---|---|---|---|%s\n", dll ? "---|---|" : "");
    for (const Saved& s : rows) {
        const Figures& f = s.f;
        const Figures* base = one.count(s.name) ? one[s.name] : nullptr;
        const double w = Median(f.work), b = Median(f.baseline);
        std::printf("| %s%s | %d | %.0f [%.0f-%.0f] |", s.name.c_str(), s.note.c_str(), f.threads, w, f.work[0],
                    f.work[kSamples - 1]);
        if (base)
            std::printf(" %.2f | %.0f [%.0f-%.0f] | %.2f |", w / (f.threads * Median(base->work)), b, f.baseline[0],
                        f.baseline[kSamples - 1], b / (f.threads * Median(base->baseline)));
        else
            std::printf(" - | %.0f | - |", b);
        const auto other = soAt.find({s.name, f.threads});
        if (dll && other != soAt.end())
            std::printf(" %.2f | %.2f |", w / Median(other->second->work), b / Median(other->second->baseline));
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = WN_LIBRARY_PATH, save;
    int only = -1;
    bool count = false;
    double seconds = 0.2;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--count") count = true;
        if (flag == "--print" && i + 2 < argc) {
            const std::vector<Saved> so = Load(argv[i + 1]), dll = Load(argv[i + 2]);
            Print("so", so, {});
            Print("dll", dll, so);
            return 0;
        }
        if (i + 1 >= argc) break;
        if (flag == "--library") library = argv[++i];
        if (flag == "--save") save = argv[++i];
        if (flag == "--row") only = std::atoi(argv[++i]);
        if (flag == "--seconds") seconds = std::atof(argv[++i]);
    }
    const char* const kRowNames[] = {"SimplifyMesh, 16x64x16 chunk",    "SimplifyMesh, 32x64x32 chunk",
                                     "FindExposedFaces, 32x64x32 chunk", "RasterizeOctree, 34x66x34 chunk window",
                                     "StepFluid, 64^3 half-wet"};
    const int rowCount = static_cast<int>(sizeof kRowNames / sizeof kRowNames[0]);
    if (count) {
        std::printf("%d\n", rowCount);
        return 0;
    }
    Api api{};
    if (!Bind(library, api)) {
        std::fprintf(stderr, "cannot load %s or bind its exports\n", library.c_str());
        return 1;
    }
    const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    Pool pool(std::max(2, cores - 1));

    using namespace wnbench;
    for (int r = 0; r < rowCount; ++r) {
        if (only >= 0 && r != only) continue;
        Row row;
        row.name = kRowNames[r];
        // Inputs shared by every worker (read only) and each worker's own outputs.
        std::vector<Mesh> meshes;
        std::vector<VoxelBox> boxes;
        std::vector<Mesh> work(static_cast<size_t>(pool.Size()));
        std::vector<std::vector<int32_t>> remaps(static_cast<size_t>(pool.Size()));
        std::vector<std::vector<uint32_t>> codes(static_cast<size_t>(pool.Size()));
        std::vector<std::vector<uint8_t>> types(static_cast<size_t>(pool.Size())),
            densities(static_cast<size_t>(pool.Size()));
        Octree tree;
        FluidBox fluid;
        std::vector<std::vector<float>> levels(static_cast<size_t>(pool.Size()));
        char note[160] = "";
        if (r <= 1) {
            const Int3 size = r == 0 ? Int3{16, 64, 16} : Int3{32, 64, 32};
            size_t triangles = 0, least = SIZE_MAX, most = 0;
            for (int c = 0; c < kChunks; ++c) {
                meshes.push_back(ChunkMesh(CaveChunk(size, c % 4, c / 4), api.FindExposedFaces));
                const size_t t = meshes.back().triangles.size();
                triangles += t;
                least = std::min(least, t);
                most = std::max(most, t);
            }
            for (int w = 0; w < pool.Size(); ++w) {
                work[size_t(w)] = meshes[0];
                for (const Mesh& m : meshes) {
                    if (m.vertices.size() > work[size_t(w)].vertices.size()) work[size_t(w)].vertices = m.vertices;
                    if (m.triangles.size() > work[size_t(w)].triangles.size()) work[size_t(w)].triangles = m.triangles;
                }
                remaps[size_t(w)].resize(work[size_t(w)].vertices.size());
            }
            std::snprintf(note, sizeof note, " (%zu-%zu triangles, maxError 0.01)", least, most);
            row.inputs = [&](int64_t job, Span* spans) {
                const Mesh& m = meshes[size_t(job % kChunks)];
                spans[0] = {m.vertices.data(), m.vertices.size() * sizeof(Vector3)};
                spans[1] = {m.triangles.data(), m.triangles.size() * sizeof(Triangle)};
                spans[2] = {m.locked.data(), m.locked.size()};
                return 3;
            };
            row.work = [&](int w, int64_t job) {
                const Mesh& m = meshes[size_t(job % kChunks)];
                Mesh& mine = work[size_t(w)];
                std::memcpy(mine.vertices.data(), m.vertices.data(), m.vertices.size() * sizeof(Vector3));
                std::memcpy(mine.triangles.data(), m.triangles.data(), m.triangles.size() * sizeof(Triangle));
                int32_t vertexCount = static_cast<int32_t>(m.vertices.size());
                int32_t triangleCount = static_cast<int32_t>(m.triangles.size());
                api.SimplifyMesh(0.01f, 0.0f, mine.vertices.data(), m.locked.data(), &vertexCount,
                                 mine.triangles.data(), &triangleCount, remaps[size_t(w)].data(), false, false);
                Keep(mine.triangles.data());
            };
        } else if (r == 2) {
            for (int c = 0; c < kChunks; ++c) boxes.push_back(CaveChunk({32, 64, 32}, c % 4, c / 4));
            for (int w = 0; w < pool.Size(); ++w) codes[size_t(w)].resize(boxes[0].types.size() * 6);
            row.inputs = [&](int64_t job, Span* spans) {
                const VoxelBox& b = boxes[size_t(job % kChunks)];
                spans[0] = {b.types.data(), b.types.size()};
                spans[1] = {b.densities.data(), b.densities.size()};
                return 2;
            };
            row.work = [&](int w, int64_t job) {
                const VoxelBox& b = boxes[size_t(job % kChunks)];
                int32_t n = 0;
                api.FindExposedFaces(b.extent, b.types.data(), b.densities.data(), b.extent, codes[size_t(w)].data(),
                                     static_cast<int32_t>(codes[size_t(w)].size()), &n);
                Keep(codes[size_t(w)].data());
            };
        } else if (r == 3) {
            tree = TerrainOctree(256, 2, 2);
            const Int3 window = {34, 66, 34};
            const size_t cells = size_t(window.x) * window.y * window.z;
            for (int w = 0; w < pool.Size(); ++w) {
                types[size_t(w)].assign(cells, 0);
                densities[size_t(w)].assign(cells, 0);
            }
            std::snprintf(note, sizeof note, " (%zu nodes)", tree.nodes.size());
            // The window's bytes as the job writes them.
            row.inputs = [&, cells](int64_t, Span* spans) {
                spans[0] = {types[0].data(), cells};
                spans[1] = {densities[0].data(), cells};
                return 2;
            };
            row.work = [&, window](int w, int64_t job) {
                const int c = static_cast<int>(job % kChunks);
                api.RasterizeOctree(tree.nodes.data(), 0, types[size_t(w)].data(), densities[size_t(w)].data(), window,
                                    window, 32 * (c % 4) + 7, 95, 32 * (c / 4) + 7, 0, 0, 0, tree.halfSize);
                Keep(types[size_t(w)].data());
            };
        } else {
            fluid = RandomWet({64, 64, 64}, 32);
            for (int w = 0; w < pool.Size(); ++w) levels[size_t(w)] = fluid.levels;
            row.inputs = [&](int64_t, Span* spans) {
                spans[0] = {fluid.flags.data(), fluid.flags.size()};
                spans[1] = {fluid.levels.data(), fluid.levels.size() * sizeof(float)};
                return 2;
            };
            // Each step starts from the same state, so every job moves the same fluid.
            row.work = [&](int w, int64_t) {
                std::vector<float>& mine = levels[size_t(w)];
                std::memcpy(mine.data(), fluid.levels.data(), mine.size() * sizeof(float));
                api.StepFluid(fluid.flags.data(), mine.data(), fluid.extent, fluid.extent, 0.5f);
                Keep(mine.data());
            };
        }
        row.note = note;
        const std::vector<Figures> figures = Measure(pool, row, seconds);
        std::vector<Saved> shown;
        for (const Figures& f : figures) shown.push_back({row.name, row.note, f});
        Print(kSystem, shown, {});
        if (!save.empty()) Save(save, row.name, row.note, figures);
    }
    return 0;
}
