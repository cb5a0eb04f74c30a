/*
 * Times RasterizeOctree at both ends of its range, many tiny leaves and one leaf that fills the
 * box, and on a larger terrain tree. Each row fills a type array and a density array of one byte
 * per cell, allocated before the timed loop. The memset rows write arrays of the same sizes as the
 * one-leaf and terrain rows and so give the cost of the bare writes.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "exports.h"
#include "workloads.h"

namespace {

// A full octree of depth 5 (32^3 cells, every leaf a single cell): the worst
// case for the recursion, against a memset of the same output bytes.
std::vector<uint32_t> FullTree(int depth) {
    // Builds the tree level by level: the upper 16 bits of an interior node hold the index of its
    // first child, and its eight children lie in a row. Depth 5 gives 1 + 8 + 64 + 512 + 4096 +
    // 32768 nodes. Depth 6 would need child indices above 65535, which the 16 bits can't hold.
    std::vector<uint32_t> nodes(1);
    std::vector<size_t> level = {0};
    for (int d = 0; d < depth; ++d) {
        std::vector<size_t> next;
        for (size_t n : level) {
            // The index is read before the resize appends the children. Nodes are reached by
            // index, not by pointer, because the resize may move them.
            const size_t first = nodes.size();
            nodes[n] = static_cast<uint32_t>(first) << 16;
            nodes.resize(first + 8);
            for (int i = 0; i < 8; ++i) next.push_back(first + i);
        }
        level.swap(next);
    }
    // The upper half of a leaf stays 0, which no interior node has, as a first child index is at
    // least 1. Node 4681, the first leaf at depth 5, becomes 0xFF49, and its neighbours differ in
    // the low byte.
    for (size_t n : level) nodes[n] = 0xFF00u | (n & 0x7F);
    return nodes;
}

void BM_RasterizeOctree_SingleCellLeaves(benchmark::State& state) {
    const std::vector<uint32_t> nodes = FullTree(5);  // 37449 nodes
    const Int3 extent = {32, 32, 32};
    std::vector<uint8_t> types(32 * 32 * 32), densities(types.size());
    for (auto _ : state) {
        // The last argument is half the box edge, here 16 for 32 cells.
        RasterizeOctree(nodes.data(), 0, types.data(), densities.data(), extent, extent, 0, 0, 0, 0, 0, 0, 16);
        benchmark::DoNotOptimize(types.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(types.size()));
}
BENCHMARK(BM_RasterizeOctree_SingleCellLeaves);

void BM_RasterizeOctree_OneLeaf(benchmark::State& state) {
    const uint32_t leaf = 0xFF01;
    const Int3 extent = {128, 128, 128};
    std::vector<uint8_t> types(128 * 128 * 128), densities(types.size());
    for (auto _ : state) {
        RasterizeOctree(&leaf, 0, types.data(), densities.data(), extent, extent, 0, 0, 0, 0, 0, 0, 64);
        benchmark::DoNotOptimize(types.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(types.size()));
}
BENCHMARK(BM_RasterizeOctree_OneLeaf);

void BM_Baseline_MemsetTwoArrays(benchmark::State& state) {
    std::vector<uint8_t> types(128 * 128 * 128), densities(types.size());
    for (auto _ : state) {
        // The values are the two bytes of the leaf 0xFF01 in the one-leaf row.
        std::memset(types.data(), 1, types.size());
        std::memset(densities.data(), 0xFF, densities.size());
        benchmark::DoNotOptimize(types.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(types.size()));
}
BENCHMARK(BM_Baseline_MemsetTwoArrays);

// Out of cache: a 256^3 window of an octree over gentle terrain, leaves down
// to 2 cells, beside a memset of both outputs.
void BM_RasterizeOctree_Terrain256(benchmark::State& state) {
    const wnbench::Octree tree = wnbench::TerrainOctree(256, 2, 2);
    const Int3 box = {256, 256, 256};
    // Each array takes 16 MiB, so one pass writes 32 MiB.
    std::vector<uint8_t> types(size_t{256} * 256 * 256), densities(types.size());
    for (auto _ : state) {
        RasterizeOctree(tree.nodes.data(), 0, types.data(), densities.data(), box, box, 0, 0, 0, 0, 0, 0,
                        tree.halfSize);
        benchmark::DoNotOptimize(types.data());
    }
    state.counters["nodes"] = static_cast<double>(tree.nodes.size());
}
BENCHMARK(BM_RasterizeOctree_Terrain256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_Baseline_MemsetTwoArrays256(benchmark::State& state) {
    std::vector<uint8_t> types(size_t{256} * 256 * 256), densities(types.size());
    for (auto _ : state) {
        std::memset(types.data(), 1, types.size());
        std::memset(densities.data(), 0xFF, densities.size());
        benchmark::DoNotOptimize(types.data());
    }
}
BENCHMARK(BM_Baseline_MemsetTwoArrays256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
