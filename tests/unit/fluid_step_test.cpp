/*
 * Checks StepFluid, which moves fluid between neighbouring cells of a box in place, steered by one
 * flag byte per cell and a rate. A test sets flags and levels in a World, copies the levels as the
 * expected result, edits the cells that should change, steps, and compares bit for bit, so cells
 * that should stay put are checked too. Expected values repeat the step's float operations in the
 * same order, because another order may round differently. Random worlds are then tested for
 * growth of the total and against PlainStep, a direct version of the same sweep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exports.h"
#include "support/bits.h"

namespace {

// A cell without this bit neither gives nor receives.
constexpr uint8_t kPart = 0x40;
// Bits 0 to 5 follow the row order of the offset table in PlainStep, which tests direction d with
// flags >> d & 1. Reordering one means reordering the other.
constexpr uint8_t kPlusZ = 1, kMinusZ = 2, kPlusX = 4, kMinusX = 8, kUp = 16, kDown = 32;
constexpr uint8_t kHorizontal = kPlusZ | kMinusZ | kPlusX | kMinusX;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// (x, z) of the four horizontal neighbours of (1, 1, 1).
constexpr int kSides[4][2] = {{1, 2}, {1, 0}, {2, 1}, {0, 1}};

using wntest::Bits;

// A box of cells that all take part, hold no fluid and have no direction bits.
struct World {
    Int3 extent, dims;
    std::vector<uint8_t> flags;
    std::vector<float> levels;
    // levels takes its size from flags, so flags must stay declared first. As the arrays have
    // extent.x layers, padding is possible in y and z but not in x.
    World(Int3 e, Int3 d)
        : extent(e), dims(d), flags(static_cast<size_t>(e.x) * d.y * d.z, kPart), levels(flags.size()) {}
    explicit World(Int3 e = {3, 3, 3}) : World(e, e) {}
    size_t At(int x, int y, int z) const { return static_cast<size_t>(z + (y + ptrdiff_t{x} * dims.y) * dims.z); }
    float& Level(int x, int y, int z) { return levels[At(x, y, z)]; }
    uint8_t& Flags(int x, int y, int z) { return flags[At(x, y, z)]; }
    // Overwrites levels, so anything needed from before the step must be copied first.
    void Step(float rate = 1.0f) { StepFluid(flags.data(), levels.data(), dims, extent, rate); }
    // Sums in double so that the sum's own rounding stays far below the float errors under test.
    // Padding cells are included.
    double Total() const {
        double total = 0;
        for (float v : levels) total += v;
        return total;
    }
};

void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    // Compares through Bits because == would reject an unchanged NaN and would accept -0.0 in
    // place of 0.0.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(Bits(got[i]), Bits(want[i])) << "element " << i << ": " << got[i] << " vs " << want[i];
}

// The amount is the least of the level, the cap (1 * rate), the room below and the difference. For
// 0.6 above 0.5 these are 0.6, 1, 0.5 and 0.1, so 0.1 moves and the two levels trade places.
TEST(StepFluid, FallsDownByAtMostTheDifference) {
    struct Case {
        float above, below, aboveAfter, belowAfter;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 1.0f},
        {0.6f, 0.5f, 0.5f, 0.6f},  // 0.1 moves; every step here is exact
        {0.3f, 0.8f, 0.3f, 0.8f},  // fuller below: nothing moves
        {0.7f, 0.7f, 0.7f, 0.7f},
    };
    for (const Case& c : cases) {
        World w;
        w.Flags(1, 1, 1) |= kDown;
        w.Level(1, 1, 1) = c.above;
        w.Level(1, 0, 1) = c.below;
        std::vector<float> want = w.levels;
        want[w.At(1, 1, 1)] = c.aboveAfter;
        want[w.At(1, 0, 1)] = c.belowAfter;
        w.Step();
        ExpectSameBits(w.levels, want);
    }
}

// Sideways the cap is 0.5 * rate. Rate 0.5 gives 0.25, less than the difference of 0.6; rate 2
// gives a cap of 1, so the difference becomes the limit.
TEST(StepFluid, SidewaysIsCappedAndNeverIntoAFullerCell) {
    struct Case {
        float cell, side, rate, cellAfter, sideAfter;
    } cases[] = {
        {0.8f, 0.2f, 0.5f, 0.8f - 0.25f, 0.2f + 0.25f},                  // cap 0.25 of 0.6
        {0.8f, 0.2f, 2.0f, 0.8f - (0.8f - 0.2f), 0.2f + (0.8f - 0.2f)},  // the whole difference: levels swap
        {0.2f, 0.8f, 2.0f, 0.2f, 0.8f},
        {0.5f, 0.5f, 2.0f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        World w;
        w.Flags(1, 1, 1) |= kPlusZ;
        w.Level(1, 1, 1) = c.cell;
        w.Level(1, 1, 2) = c.side;
        std::vector<float> want = w.levels;
        want[w.At(1, 1, 1)] = c.cellAfter;
        want[w.At(1, 1, 2)] = c.sideAfter;
        w.Step(c.rate);
        ExpectSameBits(w.levels, want);
    }
    // The swap is near rather than exact, since the float subtractions may round; the table
    // therefore spells out the operations instead of 0.2f.
    EXPECT_NEAR(0.8f - (0.8f - 0.2f), 0.2f, 1e-7f);
}

TEST(StepFluid, AmountsAboveTheLevelAreScaledToIt) {
    World w;
    w.Flags(1, 1, 1) |= kHorizontal;
    w.Level(1, 1, 1) = 0.4f;
    w.Step();
    const float sum = ((0.4f + 0.4f) + 0.4f) + 0.4f;
    // Amount times reciprocal times level, in that order; 0.4f * 0.4f / sum could differ in the
    // last bit.
    const float each = 0.4f * (1.0f / sum) * 0.4f;
    float cell = 0.4f;
    // Replays the four withdrawals one by one with the clamp at 0, as a single subtraction of 4 *
    // each could round differently.
    for (int i = 0; i < 4; ++i) cell = std::max(cell - each, 0.0f);
    std::vector<float> want(w.levels.size(), 0.0f);
    want[w.At(1, 1, 1)] = cell;
    for (const auto& s : kSides) want[w.At(s[0], 1, s[1])] = each;
    ExpectSameBits(w.levels, want);
    EXPECT_NEAR(each, 0.1f, 1e-7f);
    EXPECT_NEAR(cell, 0.0f, 1e-7f);
}

// Spreading sideways above a fuller cell: the downward amount is negative and
// must not shrink the sum, or the neighbours receive more than the cell held.
TEST(StepFluid, NegativeDownwardAmountCreatesNoFluid) {
    World w;
    w.Flags(1, 1, 1) |= kHorizontal | kDown;
    w.Level(1, 1, 1) = 0.3f;
    w.Level(1, 0, 1) = 0.8f;
    const double before = w.Total();
    w.Step();
    const float sum = ((0.3f + 0.3f) + 0.3f) + 0.3f;  // 1.2: the -0.5 down is left out
    // Had the -0.5 been counted, the sum would be 0.7 and each share about 0.129, which is 0.51
    // handed out by a cell holding 0.3.
    const float each = 0.3f * (1.0f / sum) * 0.3f;
    std::vector<float> want(w.levels.size(), 0.0f);
    want[w.At(1, 0, 1)] = 0.8f;
    for (const auto& s : kSides) want[w.At(s[0], 1, s[1])] = each;
    ExpectSameBits(w.levels, want);  // the cell itself ends at exactly 0
    EXPECT_NEAR(each, 0.075f, 1e-7f);
    EXPECT_LE(w.Total(), before + 4 * FLT_EPSILON);
}

// Fluid spread thin reaches subnormal levels. At 2^-130 four ways the sum is
// 2^-128, whose reciprocal overflows to infinity: scaling by it would fill
// all four neighbours from next to nothing.
TEST(StepFluid, TinySumIsScaledWithoutOverflow) {
    World w;
    w.Flags(1, 1, 1) |= kHorizontal;
    w.Level(1, 1, 1) = 0x1p-130f;
    w.Step();
    std::vector<float> want(w.levels.size(), 0.0f);
    // A quarter of 2^-130. Both are subnormal, so this also needs arithmetic that does not flush
    // subnormals to zero. Powers of two keep the shares exact, and the cell ends at 0.
    for (const auto& s : kSides) want[w.At(s[0], 1, s[1])] = 0x1p-132f;
    ExpectSameBits(w.levels, want);
}

// The expected rows follow from visiting cells in ascending order. Toward +x, cell 0 fills cell 1,
// which is visited next and passes the fluid on to cell 2. Toward -x, cell 2 is visited last,
// after cell 1 has had its turn.
TEST(StepFluid, InPlaceSweepCarriesFluidForwardButNotBack) {
    struct Case {
        Int3 extent;
        uint8_t bit;
        float before[3], after[3];
    } cases[] = {
        {{3, 1, 1}, kPlusX, {1, 0, 0}, {0, 0, 1}},   // +x: across the whole row in one step
        {{3, 1, 1}, kMinusX, {0, 0, 1}, {0, 1, 0}},  // -x: one cell
        {{1, 1, 3}, kPlusZ, {1, 0, 0}, {0, 0, 1}},  {{1, 1, 3}, kMinusZ, {0, 0, 1}, {0, 1, 0}},
        {{1, 3, 1}, kDown, {0, 0, 1}, {0, 1, 0}},  // down: one cell
    };
    for (const Case& c : cases) {
        World w(c.extent);
        for (int i = 0; i < 3; ++i) {
            // With two axes of length 1, the array index equals the position along the third.
            w.flags[i] |= c.bit;
            w.levels[i] = c.before[i];
        }
        // Rate 2 raises the sideways cap to 1, so a full cell empties in one move.
        w.Step(2.0f);
        ExpectSameBits(w.levels, {c.after[0], c.after[1], c.after[2]});
    }
}

// At the high corner, +z leads to (2, 2, 3), index 53 of 60: an existing empty cell that takes
// part. A step that took its bounds from dims would let fluid leak there. At the low corner, -z
// would lead to index -1.
TEST(StepFluid, OnlyTakingPartCellsInsideTheBoxExchange) {
    // Arrays padded beyond the box with taking-part empty cells.
    const Int3 extent = {3, 3, 3}, dims = {3, 4, 5};
    struct Case {
        const char* what;
        int x, y, z;
        uint8_t cellFlags;
        bool neighboursTakePart;
    } cases[] = {
        {"cell without bit 6", 1, 1, 1, kHorizontal | kDown, true},
        {"neighbours without bit 6", 1, 1, 1, kPart | kHorizontal | kDown, false},
        {"low corner, open toward the outside", 0, 0, 0, kPart | kMinusX | kMinusZ | kDown, true},
        {"high corner, open toward the padding", 2, 2, 2, kPart | kPlusX | kPlusZ | kUp, true},
    };
    for (const Case& c : cases) {
        World w(extent, dims);
        if (!c.neighboursTakePart) std::fill(w.flags.begin(), w.flags.end(), 0);
        // Must follow the fill above, which clears this cell's flags along with its neighbours'.
        w.Flags(c.x, c.y, c.z) = c.cellFlags;
        w.Level(c.x, c.y, c.z) = 1.0f;
        const std::vector<float> want = w.levels;
        w.Step(2.0f);
        SCOPED_TRACE(c.what);
        ExpectSameBits(w.levels, want);
    }
}

// The cap, weight times rate, is then zero or negative, and so is the least of the limits; just
// positive amounts move.
TEST(StepFluid, RateOfZeroOrLessMovesNothing) {
    for (float rate : {0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity()}) {
        World w;
        w.Flags(1, 1, 1) |= kHorizontal | kDown;
        w.Level(1, 1, 1) = 1.0f;
        const std::vector<float> want = w.levels;
        w.Step(rate);
        ExpectSameBits(w.levels, want);
    }
}

TEST(StepFluid, UpBitHasNoEffect) {
    World w;
    w.Flags(1, 1, 1) |= kUp;
    w.Level(1, 1, 1) = 1.0f;
    const std::vector<float> want = w.levels;
    w.Step(2.0f);
    ExpectSameBits(w.levels, want);
}

TEST(StepFluid, EmptyBoxReadsNothing) {
    // Each extent has an axis of 0 or less. There is nothing to compare: with null arrays,
    // touching a cell would crash the test.
    const Int3 extents[] = {{0, 3, 3}, {3, 0, 3}, {3, 3, 0}, {-1, 3, 3}, {3, 3, INT32_MIN}};
    for (const Int3& e : extents) StepFluid(nullptr, nullptr, {3, 3, 3}, e, 1.0f);
}

TEST(StepFluid, LevelsOutsideTheRangeAreClampedOnlyWhenMoved) {
    World w;
    w.Level(0, 2, 0) = 1.5f;  // no direction bits: left alone
    w.Level(2, 2, 2) = -0.5f;
    w.Level(0, 2, 2) = kNaN;
    w.Flags(1, 1, 1) |= kDown;
    w.Level(1, 1, 1) = 1.5f;  // moves min(1.5, cap 2, room 1, diff 1.5) = 1
    // Copied after the odd levels are set, so the 1.5, -0.5 and NaN in cells without direction
    // bits are expected back bit for bit.
    std::vector<float> want = w.levels;
    want[w.At(1, 1, 1)] = 0.5f;
    want[w.At(1, 0, 1)] = 1.0f;
    w.Step(2.0f);
    ExpectSameBits(w.levels, want);
}

// With min(a, b) = (b < a ? b : a), a NaN level makes min(L, cap) NaN and
// min(1 - N, NaN) the room 1 - N: the neighbour is filled and the clamp turns
// the cell's NaN into 0. A NaN neighbour gives a NaN amount, which moves nothing.
TEST(StepFluid, NaNLevelsFollowTheMinArgumentOrder) {
    World w;
    w.Flags(1, 1, 1) |= kPlusZ;
    w.Level(1, 1, 1) = kNaN;
    w.Level(1, 1, 2) = 0.25f;
    w.Flags(0, 1, 1) |= kPlusZ;
    w.Level(0, 1, 1) = 0.5f;
    w.Level(0, 1, 2) = kNaN;
    std::vector<float> want = w.levels;
    // Room is 1 - 0.25 = 0.75, so 0.75 moves: the neighbour reaches 1, and NaN - 0.75 is still NaN
    // until the clamp makes it 0. The pair at x = 0 is expected unchanged.
    want[w.At(1, 1, 1)] = 0.0f;
    want[w.At(1, 1, 2)] = 1.0f;
    w.Step();
    ExpectSameBits(w.levels, want);
}

// Random worlds: random extents inside padded arrays, random flags (bit 6 on
// most cells), levels in [0, 1] with many exact 0s and 1s.
World RandomWorld(std::mt19937& rng, bool outOfRange) {
    auto below = [&](uint32_t n) { return static_cast<int>(rng() % n); };
    const Int3 extent = {1 + below(10), 1 + below(10), 1 + below(10)};
    World w(extent, {extent.x, extent.y + below(3), extent.z + below(3)});
    for (size_t i = 0; i < w.flags.size(); ++i) {
        // The random byte may hold bit 6 already, so about seven cells in eight take part, not
        // three in four.
        w.flags[i] = static_cast<uint8_t>(rng()) | (below(4) != 0 ? kPart : 0);
        const int kind = below(8);
        // The shift leaves 24 random bits, which a float holds exactly, so the result is a
        // multiple of 2^-24 and stays below 1.
        w.levels[i] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : static_cast<float>(rng() >> 8) * 0x1p-24f;
        if (outOfRange && below(16) == 0) {
            static const float odd[] = {-0.5f, 1.5f, -0.0f, kNaN, 3e38f, -1e-30f};
            w.levels[i] = odd[below(6)];
        }
    }
    return w;
}

float RandomRate(std::mt19937& rng) {
    // Small rates make the cap the limit; at 100 the sideways cap is 50, so for levels in [0, 1]
    // the level, room or difference decides.
    static const float rates[] = {0.25f, 0.5f, 1.0f, 2.0f, 0.37f, 1e-3f, 100.0f};
    return rates[rng() % 7];
}

TEST(StepFluid, RandomWorldsNeverGainFluidBeyondRounding) {
    std::mt19937 rng(3);
    double worstGrowth = 0;  // in units of cells * FLT_EPSILON
    for (int trial = 0; trial < 60; ++trial) {
        // Levels must start in range here: a NaN would make the total NaN and fail the comparison
        // below.
        World w = RandomWorld(rng, false);
        const float rate = RandomRate(rng);
        const double cells = static_cast<double>(w.levels.size());
        double total = w.Total();
        for (int step = 0; step < 100; ++step) {
            w.Step(rate);
            const double now = w.Total();
            worstGrowth = std::max(worstGrowth, (now - total) / (cells * FLT_EPSILON));
            // The limit is set against the previous step's total, not the first, so a small steady
            // gain within the rounding allowance passes. Losses are not limited.
            ASSERT_LE(now, total + 4 * cells * FLT_EPSILON) << "trial " << trial << " step " << step;
            total = now;
        }
        for (float v : w.levels) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
    RecordProperty("worst_growth_per_cell_eps", std::to_string(worstGrowth));
}

// The step written out plainly, bounds tested per neighbour, std::min for min.
void PlainStep(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    // The row number is the flag bit. Weights go with the rows: 0.5 sideways, 0 for up, which
    // rules that direction out, and 1 for down.
    static const int offset[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    static const float weight[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
    auto at = [&](int x, int y, int z) { return z + (y + ptrdiff_t{x} * dims.y) * dims.z; };
    // NaN and negative values become 0 and values from 1 up become 1, while -0.0 passes through
    // unchanged since it is not below 0.
    auto clamp = [](float v) { return std::isnan(v) || v < 0 ? 0.0f : v >= 1 ? 1.0f : v; };
    // The nesting order and the in-place writes are part of the result: a later cell sees what
    // earlier cells have already moved.
    for (int x = 0; x < extent.x; ++x)
        for (int y = 0; y < extent.y; ++y)
            for (int z = 0; z < extent.z; ++z) {
                const ptrdiff_t c = at(x, y, z);
                if (!(flags[c] & kPart)) continue;
                // Read once, before anything moves, so the amounts for the six directions are
                // worked out from the same level. The moves follow in a second pass.
                const float L = levels[c];
                float amount[6] = {};
                ptrdiff_t target[6] = {};
                float sum = 0;
                for (int d = 0; d < 6; ++d) {
                    const int nx = x + offset[d][0], ny = y + offset[d][1], nz = z + offset[d][2];
                    if (!(weight[d] > 0) || !(flags[c] >> d & 1)) continue;
                    // Must precede at(), which would turn an outside coordinate into the index of
                    // another cell or one beyond the arrays.
                    if (nx < 0 || ny < 0 || nz < 0 || nx >= extent.x || ny >= extent.y || nz >= extent.z) continue;
                    const ptrdiff_t n = at(nx, ny, nz);
                    if (!(flags[n] & kPart)) continue;
                    const float N = levels[n];
                    const float diff = L - N;
                    if (d < 4 && diff < 0) continue;
                    // Argument order matters for NaN, as std::min returns its first argument when
                    // the comparison is false. Here a NaN level survives; in the next line the
                    // room comes first, so a NaN m gives way to it.
                    float m = std::min(L, weight[d] * rate);
                    m = std::min(1 - N, m);
                    const float a = std::min(m, diff);
                    // Drops negative amounts, such as down into a fuller cell, before they reach
                    // the sum. NaN is not below 0, so it gets through and makes the sum NaN; the
                    // scaling test is then false.
                    if (a < 0) continue;
                    amount[d] = a;
                    target[d] = n;
                    sum += a;
                }
                // When the reciprocal overflows, dividing first keeps the quotient finite. A
                // negative level also gets here with a sum of 0: 0 / 0 makes the amounts NaN, and
                // the test for positive amounts skips them.
                if (sum > L)
                    for (float& a : amount) a = std::isinf(1 / sum) ? a / sum * L : a * (1 / sum) * L;
                for (int d = 0; d < 6; ++d) {
                    // Written as a negation so that NaN is skipped along with zero.
                    if (!(amount[d] > 0)) continue;
                    levels[c] -= amount[d];
                    levels[target[d]] += amount[d];
                    // Clamping after each move, not once at the end, affects the result: the next
                    // direction subtracts from the clamped level.
                    levels[c] = clamp(levels[c]);
                    levels[target[d]] = clamp(levels[target[d]]);
                }
            }
}

TEST(StepFluid, MatchesAPlainSweepOnRandomWorlds) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 100; ++trial) {
        World w = RandomWorld(rng, true);
        const float rate = RandomRate(rng);
        World plain = w;
        // A third copy with the up bit flipped in each cell; it must stay identical to the first
        // through the whole run.
        World upBits = w;
        for (uint8_t& f : upBits.flags) f ^= kUp;
        // Each copy steps from its own previous output, so a difference in an early step is
        // carried into the later ones.
        for (int step = 0; step < 5; ++step) {
            w.Step(rate);
            upBits.Step(rate);
            PlainStep(plain.flags.data(), plain.levels.data(), plain.dims, plain.extent, rate);
        }
        // Compares raw bytes, padding included, so NaN levels and the sign of zero have to agree
        // as well.
        ASSERT_EQ(std::memcmp(w.levels.data(), plain.levels.data(), w.levels.size() * sizeof(float)), 0) << trial;
        ASSERT_EQ(std::memcmp(w.levels.data(), upBits.levels.data(), w.levels.size() * sizeof(float)), 0) << trial;
    }
}

}  // namespace
