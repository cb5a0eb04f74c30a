// Quadric error metric. Every step is written in the order and precision the
// results are pinned to: float32 for positions and normals, float64 for
// anything that touches a quadric, one rounding per product and per sum.
#include "mesh/quadric.h"

#include <algorithm>
#include <cmath>

#if defined(__AVX__)
#    include <immintrin.h>
#elif defined(__wasm_simd128__)
#    include <wasm_simd128.h>
#endif

namespace worldnative {

namespace {

int32_t CornerIndex(const Triangle& triangle, int32_t corner) {
    return corner == 0 ? triangle.i0 : (corner == 1 ? triangle.i1 : triangle.i2);
}

#if defined(__AVX__)
// Four candidates' summed quadrics, one field per register and one candidate
// per lane: each candidate's sums in three loads and adds, then transposed.
struct QuadricLanes {
    __m256d aa, ab, ac, bb, bc, cc, ad, bd, cd, dd;
};

[[gnu::always_inline]] inline void Transpose(__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d& c0, __m256d& c1,
                                             __m256d& c2, __m256d& c3) {
    const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
    c0 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    c1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    c2 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    c3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
}

// One candidate's ten sums, qk + qd field by field: aa ab ac bb, bc cc ad bd, cd dd.
struct LaneSums {
    __m256d first, second;
    __m128d last;
};

[[gnu::always_inline]] inline LaneSums SumLane(const Quadric* quadrics, const EdgeCandidate* c) {
    const double* k = &quadrics[c->keep].aa;
    const double* d = &quadrics[c->drop].aa;
    return {_mm256_add_pd(_mm256_loadu_pd(k), _mm256_loadu_pd(d)),
            _mm256_add_pd(_mm256_loadu_pd(k + 4), _mm256_loadu_pd(d + 4)),
            _mm_add_pd(_mm_loadu_pd(k + 8), _mm_loadu_pd(d + 8))};
}

[[gnu::always_inline]] inline QuadricLanes SumQuadrics(const Quadric* quadrics, EdgeCandidate* const* c) {
    const LaneSums s0 = SumLane(quadrics, c[0]), s1 = SumLane(quadrics, c[1]), s2 = SumLane(quadrics, c[2]),
                   s3 = SumLane(quadrics, c[3]);
    QuadricLanes q;
    Transpose(s0.first, s1.first, s2.first, s3.first, q.aa, q.ab, q.ac, q.bb);
    Transpose(s0.second, s1.second, s2.second, s3.second, q.bc, q.cc, q.ad, q.bd);
    const __m256d even = _mm256_set_m128d(s2.last, s0.last), odd = _mm256_set_m128d(s3.last, s1.last);
    q.cd = _mm256_unpacklo_pd(even, odd);
    q.dd = _mm256_unpackhi_pd(even, odd);
    return q;
}

[[gnu::always_inline]] inline __m256d Times(__m256d a, __m256d b) {
    return _mm256_mul_pd(a, b);
}
[[gnu::always_inline]] inline __m256d Plus(__m256d a, __m256d b) {
    return _mm256_add_pd(a, b);
}
[[gnu::always_inline]] inline __m256d Minus(__m256d a, __m256d b) {
    return _mm256_sub_pd(a, b);
}
[[gnu::always_inline]] inline __m256d Over(__m256d a, __m256d b) {
    return _mm256_div_pd(a, b);
}
[[gnu::always_inline]] inline __m256d TimesTwo(__m256d a) {
    return _mm256_mul_pd(_mm256_set1_pd(2.0), a);
}
#elif defined(__wasm_simd128__)
// WebAssembly's 128-bit SIMD: two candidates side by side, one per f64x2
// lane, each lane the scalar operations in the scalar order.
struct QuadricPairs {
    v128_t aa, ab, ac, bb, bc, cc, ad, bd, cd, dd;
};

[[gnu::always_inline]] inline v128_t Times(v128_t a, v128_t b) {
    return wasm_f64x2_mul(a, b);
}
[[gnu::always_inline]] inline v128_t Plus(v128_t a, v128_t b) {
    return wasm_f64x2_add(a, b);
}
[[gnu::always_inline]] inline v128_t Minus(v128_t a, v128_t b) {
    return wasm_f64x2_sub(a, b);
}
[[gnu::always_inline]] inline v128_t Over(v128_t a, v128_t b) {
    return wasm_f64x2_div(a, b);
}
[[gnu::always_inline]] inline v128_t TimesTwo(v128_t a) {
    return wasm_f64x2_mul(wasm_f64x2_splat(2.0), a);
}

// Each candidate's ten sums qk + qd, two fields a load, then one field per register.
[[gnu::always_inline]] inline QuadricPairs SumPairs(const Quadric* quadrics, EdgeCandidate* const* c) {
    const double* k0 = &quadrics[c[0]->keep].aa;
    const double* d0 = &quadrics[c[0]->drop].aa;
    const double* k1 = &quadrics[c[1]->keep].aa;
    const double* d1 = &quadrics[c[1]->drop].aa;
    v128_t fields[10];
    for (int i = 0; i < 5; ++i) {
        const v128_t s0 = wasm_f64x2_add(wasm_v128_load(k0 + 2 * i), wasm_v128_load(d0 + 2 * i));
        const v128_t s1 = wasm_f64x2_add(wasm_v128_load(k1 + 2 * i), wasm_v128_load(d1 + 2 * i));
        fields[2 * i] = wasm_i64x2_shuffle(s0, s1, 0, 2);
        fields[2 * i + 1] = wasm_i64x2_shuffle(s0, s1, 1, 3);
    }
    return {fields[0], fields[1], fields[2], fields[3], fields[4],
            fields[5], fields[6], fields[7], fields[8], fields[9]};
}

#endif

#if defined(__AVX__) || defined(__wasm_simd128__)
// EvaluateCollapse's arithmetic on lanes of summed quadrics (QuadricLanes or
// QuadricPairs), each lane the scalar operations in the scalar order.
template <class Lanes>
[[gnu::always_inline]] inline auto Determinant(const Lanes& q) {
    return Plus(Minus(Times(q.aa, Minus(Times(q.bb, q.cc), Times(q.bc, q.bc))),
                      Times(q.ab, Minus(Times(q.ab, q.cc), Times(q.bc, q.ac)))),
                Times(q.ac, Minus(Times(q.ab, q.bc), Times(q.bb, q.ac))));
}

// The solve branch.
template <class Lanes, class V>
[[gnu::always_inline]] inline V SolvedCosts(const Lanes& q, V det) {
    const V c00 = Minus(Times(q.bb, q.cc), Times(q.bc, q.bc));
    const V c01 = Minus(Times(q.ac, q.bc), Times(q.ab, q.cc));
    const V c02 = Minus(Times(q.ab, q.bc), Times(q.ac, q.bb));
    const V c11 = Minus(Times(q.aa, q.cc), Times(q.ac, q.ac));
    const V c12 = Minus(Times(q.ab, q.ac), Times(q.aa, q.bc));
    const V c22 = Minus(Times(q.aa, q.bb), Times(q.ab, q.ab));
    const V x = Over(Plus(Plus(Times(c00, q.ad), Times(c01, q.bd)), Times(c02, q.cd)), det);
    const V y = Over(Plus(Plus(Times(c01, q.ad), Times(c11, q.bd)), Times(c12, q.cd)), det);
    const V z = Over(Plus(Plus(Times(c02, q.ad), Times(c12, q.bd)), Times(c22, q.cd)), det);
    return Minus(q.dd, Plus(Plus(Times(q.ad, x), Times(q.bd, y)), Times(q.cd, z)));
}

// The quadric's error at the point (x, y, z): the midpoint branch.
template <class Lanes, class V>
[[gnu::always_inline]] inline V CostAt(const Lanes& q, V x, V y, V z) {
    const V ex = Times(x, Plus(Plus(Times(q.aa, x), Times(q.ab, y)), Times(q.ac, z)));
    const V ey = Times(y, Plus(Plus(Times(q.ab, x), Times(q.bb, y)), Times(q.bc, z)));
    const V ez = Times(z, Plus(Plus(Times(q.ac, x), Times(q.bc, y)), Times(q.cc, z)));
    const V g = TimesTwo(Plus(Plus(Times(q.ad, x), Times(q.bd, y)), Times(q.cd, z)));
    return Plus(Plus(Plus(Plus(ex, ey), ez), g), q.dd);
}
#endif

#if defined(__AVX__)
// The midpoint branch of EvaluateCollapse, lane by lane: the float32
// midpoint, widened, under the summed quadric.
[[gnu::always_inline]] inline __m256d MidpointCosts(const Vector3* vertices, const QuadricLanes& q,
                                                    EdgeCandidate* const* c) {
    const Vector3 &s0 = vertices[c[0]->keep], &s1 = vertices[c[1]->keep], &s2 = vertices[c[2]->keep],
                  &s3 = vertices[c[3]->keep];
    const Vector3 &t0 = vertices[c[0]->drop], &t1 = vertices[c[1]->drop], &t2 = vertices[c[2]->drop],
                  &t3 = vertices[c[3]->drop];
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 mx =
        _mm_mul_ps(_mm_add_ps(_mm_setr_ps(s0.x, s1.x, s2.x, s3.x), _mm_setr_ps(t0.x, t1.x, t2.x, t3.x)), half);
    const __m128 my =
        _mm_mul_ps(_mm_add_ps(_mm_setr_ps(s0.y, s1.y, s2.y, s3.y), _mm_setr_ps(t0.y, t1.y, t2.y, t3.y)), half);
    const __m128 mz =
        _mm_mul_ps(_mm_add_ps(_mm_setr_ps(s0.z, s1.z, s2.z, s3.z), _mm_setr_ps(t0.z, t1.z, t2.z, t3.z)), half);
    return CostAt(q, _mm256_cvtps_pd(mx), _mm256_cvtps_pd(my), _mm256_cvtps_pd(mz));
}

void EvaluateFour(const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* const* c) {
    const QuadricLanes q = SumQuadrics(quadrics, c);
    const __m256d det = Determinant(q);
    // Ordered compare: a NaN determinant takes the midpoint, as in the scalar test.
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), det);
    const __m256d solves = _mm256_cmp_pd(magnitude, _mm256_set1_pd(0.0001), _CMP_GE_OQ);
    const int mask = _mm256_movemask_pd(solves);
    __m256d cost;
    if (mask == 0xF) {
        cost = SolvedCosts(q, det);
    } else if (mask == 0) {
        cost = MidpointCosts(vertices, q, c);
    } else {
        cost = _mm256_blendv_pd(MidpointCosts(vertices, q, c), SolvedCosts(q, det), solves);
    }
    const __m128 narrowed = _mm256_cvtpd_ps(cost);
    _mm_store_ss(&c[0]->cost, narrowed);
    _mm_store_ss(&c[1]->cost, _mm_shuffle_ps(narrowed, narrowed, 1));
    _mm_store_ss(&c[2]->cost, _mm_shuffle_ps(narrowed, narrowed, 2));
    _mm_store_ss(&c[3]->cost, _mm_shuffle_ps(narrowed, narrowed, 3));
}

// A position as (x, y, z, 0), read as eight bytes and four: never past its end.
[[gnu::always_inline]] inline __m128 LoadPosition(const Vector3& p) {
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x));
    return _mm_insert_ps(xy, _mm_load_ss(&p.z), 0x20);
}

// One corner of four triangles, one triangle per lane.
struct PositionLanes {
    __m128 x, y, z;
};

[[gnu::always_inline]] inline PositionLanes LoadCorners(const Vector3* vertices, int32_t a, int32_t b, int32_t c,
                                                        int32_t d) {
    const __m128 ra = LoadPosition(vertices[a]), rb = LoadPosition(vertices[b]);
    const __m128 rc = LoadPosition(vertices[c]), rd = LoadPosition(vertices[d]);
    const __m128 xy01 = _mm_unpacklo_ps(ra, rb), xy23 = _mm_unpacklo_ps(rc, rd);
    const __m128 z01 = _mm_unpackhi_ps(ra, rb), z23 = _mm_unpackhi_ps(rc, rd);
    return {_mm_movelh_ps(xy01, xy23), _mm_movehl_ps(xy23, xy01), _mm_movelh_ps(z01, z23)};
}

// Normalize, lane by lane.
[[gnu::always_inline]] inline PositionLanes Normalized(PositionLanes v) {
    const __m128 length =
        _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v.x, v.x), _mm_mul_ps(v.y, v.y)), _mm_mul_ps(v.z, v.z)));
    // Ordered compare: a zero or NaN length keeps its lane's vector as it is.
    const __m128 scaled = _mm_cmpgt_ps(length, _mm_setzero_ps());
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), length);
    return {_mm_blendv_ps(v.x, _mm_mul_ps(v.x, r), scaled), _mm_blendv_ps(v.y, _mm_mul_ps(v.y, r), scaled),
            _mm_blendv_ps(v.z, _mm_mul_ps(v.z, r), scaled)};
}

// TriangleNormal, lane by lane.
[[gnu::always_inline]] inline PositionLanes Normals(const PositionLanes& p0, const PositionLanes& p1,
                                                    const PositionLanes& p2) {
    const __m128 e1x = _mm_sub_ps(p1.x, p0.x), e1y = _mm_sub_ps(p1.y, p0.y), e1z = _mm_sub_ps(p1.z, p0.z);
    const __m128 e2x = _mm_sub_ps(p2.x, p0.x), e2y = _mm_sub_ps(p2.y, p0.y), e2z = _mm_sub_ps(p2.z, p0.z);
    return Normalized({_mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y)),
                       _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z)),
                       _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x))});
}

// PlaneQuadric(n, p) lane by lane, each field multiplied by `weight` if
// given, stored as the four lanes' quadrics.
template <bool kWeighted>
[[gnu::always_inline]] inline void StorePlanes(const PositionLanes& n, const PositionLanes& p, __m256d weight,
                                               Quadric* planes) {
    const __m256d a = _mm256_cvtps_pd(n.x), b = _mm256_cvtps_pd(n.y), c = _mm256_cvtps_pd(n.z);
    const __m256d px = _mm256_cvtps_pd(p.x), py = _mm256_cvtps_pd(p.y), pz = _mm256_cvtps_pd(p.z);
    const __m256d d = _mm256_xor_pd(Plus(Plus(Times(a, px), Times(b, py)), Times(c, pz)), _mm256_set1_pd(-0.0));
    auto field = [&](__m256d x, __m256d y) { return kWeighted ? Times(Times(x, y), weight) : Times(x, y); };
    __m256d first[4], second[4];
    Transpose(field(a, a), field(a, b), field(a, c), field(b, b), first[0], first[1], first[2], first[3]);
    Transpose(field(b, c), field(c, c), field(a, d), field(b, d), second[0], second[1], second[2], second[3]);
    const __m256d cd = field(c, d), dd = field(d, d);
    const __m256d low = _mm256_unpacklo_pd(cd, dd), high = _mm256_unpackhi_pd(cd, dd);  // (cd dd) of 0 2, of 1 3
    const __m128d last[4] = {_mm256_castpd256_pd128(low), _mm256_castpd256_pd128(high), _mm256_extractf128_pd(low, 1),
                             _mm256_extractf128_pd(high, 1)};
    for (int i = 0; i < 4; ++i) {
        double* q = &planes[i].aa;
        _mm256_storeu_pd(q, first[i]);
        _mm256_storeu_pd(q + 4, second[i]);
        _mm_storeu_pd(q + 8, last[i]);
    }
}

// TriangleNormal and PlaneQuadric for four triangles, lane by lane in their
// order and precision.
void FacePlanesFour(const Vector3* vertices, const Triangle* t, Quadric* planes) {
    const PositionLanes p0 = LoadCorners(vertices, t[0].i0, t[1].i0, t[2].i0, t[3].i0);
    const PositionLanes p1 = LoadCorners(vertices, t[0].i1, t[1].i1, t[2].i1, t[3].i1);
    const PositionLanes p2 = LoadCorners(vertices, t[0].i2, t[1].i2, t[2].i2, t[3].i2);
    StorePlanes<false>(Normals(p0, p1, p2), p0, _mm256_setzero_pd(), planes);
}

// AddBorderConstraint's plane, weighted, for four edges (3 t + j), lane by lane.
void BorderPlanesFour(const Vector3* vertices, const Triangle* triangles, const int32_t* edges, Quadric* planes) {
    const Triangle* t[4];
    int32_t a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = &triangles[edges[i] / 3];
        const int32_t j = edges[i] % 3;
        a[i] = CornerIndex(*t[i], j);
        b[i] = CornerIndex(*t[i], j == 2 ? 0 : j + 1);
    }
    const PositionLanes n = Normals(LoadCorners(vertices, t[0]->i0, t[1]->i0, t[2]->i0, t[3]->i0),
                                    LoadCorners(vertices, t[0]->i1, t[1]->i1, t[2]->i1, t[3]->i1),
                                    LoadCorners(vertices, t[0]->i2, t[1]->i2, t[2]->i2, t[3]->i2));
    const PositionLanes pa = LoadCorners(vertices, a[0], a[1], a[2], a[3]);
    const PositionLanes pb = LoadCorners(vertices, b[0], b[1], b[2], b[3]);
    const __m128 ex = _mm_sub_ps(pa.x, pb.x), ey = _mm_sub_ps(pa.y, pb.y), ez = _mm_sub_ps(pa.z, pb.z);
    const PositionLanes m = Normalized({_mm_sub_ps(_mm_mul_ps(n.y, ez), _mm_mul_ps(n.z, ey)),
                                        _mm_sub_ps(_mm_mul_ps(n.z, ex), _mm_mul_ps(n.x, ez)),
                                        _mm_sub_ps(_mm_mul_ps(n.x, ey), _mm_mul_ps(n.y, ex))});
    StorePlanes<true>(m, pa, _mm256_set1_pd(10.0), planes);
}
#elif defined(__wasm_simd128__)
// The midpoint branch of EvaluateCollapse, lane by lane: the float32
// midpoint, widened, under the summed quadric.
[[gnu::always_inline]] inline v128_t MidpointCosts(const Vector3* vertices, const QuadricPairs& q,
                                                   EdgeCandidate* const* c) {
    const Vector3 &s0 = vertices[c[0]->keep], &s1 = vertices[c[1]->keep];
    const Vector3 &t0 = vertices[c[0]->drop], &t1 = vertices[c[1]->drop];
    auto mid = [](float a0, float b0, float a1, float b1) {
        return wasm_f64x2_make((a0 + b0) * 0.5f, (a1 + b1) * 0.5f);
    };
    return CostAt(q, mid(s0.x, t0.x, s1.x, t1.x), mid(s0.y, t0.y, s1.y, t1.y), mid(s0.z, t0.z, s1.z, t1.z));
}

void EvaluateTwo(const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* const* c) {
    const QuadricPairs q = SumPairs(quadrics, c);
    const v128_t det = Determinant(q);
    // Ordered compare: a NaN determinant takes the midpoint, as in the scalar test.
    const v128_t solves = wasm_f64x2_ge(wasm_f64x2_abs(det), wasm_f64x2_splat(0.0001));
    v128_t cost;
    if (wasm_i64x2_all_true(solves)) {
        cost = SolvedCosts(q, det);
    } else if (!wasm_v128_any_true(solves)) {
        cost = MidpointCosts(vertices, q, c);
    } else {
        cost = wasm_v128_bitselect(SolvedCosts(q, det), MidpointCosts(vertices, q, c), solves);
    }
    c[0]->cost = static_cast<float>(wasm_f64x2_extract_lane(cost, 0));
    c[1]->cost = static_cast<float>(wasm_f64x2_extract_lane(cost, 1));
}
#endif

}  // namespace

void Normalize(Vector3& v) {
    const float length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    // The comparison is false for NaN too, which leaves such a vector alone.
    if (length > 0.0f) {
        const float r = 1.0f / length;
        v.x = v.x * r;
        v.y = v.y * r;
        v.z = v.z * r;
    }
}

void TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2, Vector3& normal) {
    const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
    const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
    Vector3 n;
    n.x = e1y * e2z - e1z * e2y;
    n.y = e1z * e2x - e1x * e2z;
    n.z = e1x * e2y - e1y * e2x;
    Normalize(n);
    normal = n;  // written last, so `normal` may alias a corner
}

Quadric PlaneQuadric(const Vector3& normal, const Vector3& point) {
    const double a = normal.x, b = normal.y, c = normal.z;
    const double px = point.x, py = point.y, pz = point.z;
    const double d = -((a * px + b * py) + c * pz);
    Quadric q;
    q.aa = a * a;
    q.ab = a * b;
    q.ac = a * c;
    q.bb = b * b;
    q.bc = b * c;
    q.cc = c * c;
    q.ad = a * d;
    q.bd = b * d;
    q.cd = c * d;
    q.dd = d * d;
    return q;
}

void FacePlanes(const Vector3* vertices, const Triangle* triangles, int32_t count, Quadric* planes) {
    int32_t t = 0;
#if defined(__AVX__)
    for (; t + 4 <= count; t += 4) FacePlanesFour(vertices, triangles + t, planes + t);
#endif
    for (; t < count; ++t) {
        const Triangle& tri = triangles[t];
        Vector3 n;
        TriangleNormal(vertices[tri.i0], vertices[tri.i1], vertices[tri.i2], n);
        planes[t] = PlaneQuadric(n, vertices[tri.i0]);
    }
}

void AddBorderConstraints(const Vector3* vertices, Quadric* quadrics, const Triangle* triangles, const int32_t* edges,
                          int64_t count) {
    int64_t i = 0;
#if defined(__AVX__)
    // The planes four at a time, then added edge by edge, end by end, in order.
    constexpr int64_t kBlock = 64;
    Quadric planes[kBlock];
    for (; i + 4 <= count; i += kBlock) {
        const int64_t block = std::min(kBlock, (count - i) & ~int64_t{3});
        for (int64_t k = 0; k < block; k += 4) BorderPlanesFour(vertices, triangles, edges + i + k, planes + k);
        for (int64_t k = 0; k < block; ++k) {
            const Triangle& t = triangles[edges[i + k] / 3];
            const int32_t j = edges[i + k] % 3;
            Add(quadrics[CornerIndex(t, j)], planes[k]);
            Add(quadrics[CornerIndex(t, j == 2 ? 0 : j + 1)], planes[k]);
        }
        if (block < kBlock) {
            i += block;
            break;
        }
    }
#endif
    for (; i < count; ++i) {
        const int32_t j = edges[i] % 3;
        AddBorderConstraint(vertices, quadrics, triangles[edges[i] / 3], j, j == 2 ? 0 : j + 1);
    }
}

void AddWeighted(Quadric& target, const Quadric& q, double weight) {
    target.aa = target.aa + q.aa * weight;
    target.ab = target.ab + q.ab * weight;
    target.ac = target.ac + q.ac * weight;
    target.bb = target.bb + q.bb * weight;
    target.bc = target.bc + q.bc * weight;
    target.cc = target.cc + q.cc * weight;
    target.ad = target.ad + q.ad * weight;
    target.bd = target.bd + q.bd * weight;
    target.cd = target.cd + q.cd * weight;
    target.dd = target.dd + q.dd * weight;
}

void AddAxisRegularizer(float weight, const Vector3* vertices, int32_t vertexCount, Quadric* quadrics) {
    const double w = weight;
    const Vector3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int32_t i = 0; i < vertexCount; ++i) {
        // Each axis plane is added whole, zero products included: that keeps
        // signed zeros and NaN propagation the same as three separate planes.
        for (const Vector3& axis : axes) AddWeighted(quadrics[i], PlaneQuadric(axis, vertices[i]), w);
    }
}

void AddBorderConstraint(const Vector3* vertices, Quadric* quadrics, const Triangle& triangle, int32_t cornerA,
                         int32_t cornerB) {
    Vector3 n;
    TriangleNormal(vertices[triangle.i0], vertices[triangle.i1], vertices[triangle.i2], n);
    const int32_t a = CornerIndex(triangle, cornerA);
    const int32_t b = CornerIndex(triangle, cornerB);
    const Vector3 pa = vertices[a];
    const Vector3 pb = vertices[b];
    const float ex = pa.x - pb.x, ey = pa.y - pb.y, ez = pa.z - pb.z;
    Vector3 m;
    m.x = n.y * ez - n.z * ey;
    m.y = n.z * ex - n.x * ez;
    m.z = n.x * ey - n.y * ex;
    Normalize(m);
    const Quadric plane = PlaneQuadric(m, pa);
    AddWeighted(quadrics[a], plane, 10.0);
    AddWeighted(quadrics[b], plane, 10.0);
}

void EvaluateCollapseCosts(const Vector3* vertices, const Quadric* quadrics, EdgeCandidate* const* candidates,
                           int32_t count) {
    int32_t i = 0;
#if defined(__AVX__)
    for (; i + 4 <= count; i += 4) EvaluateFour(vertices, quadrics, candidates + i);
    if (count - i >= 2) {
        // A short tail fills its lanes by repeating its last candidate.
        EdgeCandidate* const* tail = candidates + i;
        EdgeCandidate* const lanes[4] = {tail[0], tail[1], tail[count - i > 2 ? 2 : 1], tail[count - i - 1]};
        EvaluateFour(vertices, quadrics, lanes);
        return;
    }
#elif defined(__wasm_simd128__)
    for (; i + 2 <= count; i += 2) EvaluateTwo(vertices, quadrics, candidates + i);
#endif
    for (; i < count; ++i) EvaluateCollapseCost(vertices, quadrics, *candidates[i]);
}

}  // namespace worldnative
