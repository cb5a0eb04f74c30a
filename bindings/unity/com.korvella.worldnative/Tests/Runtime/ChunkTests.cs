// BurstVoxel exists where the package has Burst declarations: the same choice of defines.
#if UNITY_EDITOR_WIN || UNITY_EDITOR_LINUX
#define WN_BURST_DECLARATIONS
#elif UNITY_EDITOR
#elif UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX
#define WN_BURST_DECLARATIONS
#endif

using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // The chunk pipeline in managed code: face codes to a welded mesh, rim and border locks,
    // and two neighbouring chunks simplified on their own whose seam stays closed.
    [TestFixture]
    public unsafe class ChunkTests
    {
        static readonly Vector3 UntouchedVertex = new Vector3(-7, -7, -7);
        static readonly Triangle UntouchedTriangle = new Triangle(-7, -7, -7, -7);

        // Corners of each face, ordered so that the normal points out, as offsets from the cell's
        // low corner; the reference states them plainly and the tests check the winding apart.
        static readonly int[][,] FaceCorners = {
            new[,] { { 0, 1, 0 }, { 0, 1, 1 }, { 1, 1, 1 }, { 1, 1, 0 } },  // 0: +y
            new[,] { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 1 }, { 0, 0, 1 } },  // 1: -y
            new[,] { { 1, 0, 0 }, { 1, 1, 0 }, { 1, 1, 1 }, { 1, 0, 1 } },  // 2: +x
            new[,] { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 1 }, { 0, 1, 0 } },  // 3: -x
            new[,] { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } },  // 4: -z
            new[,] { { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 }, { 0, 1, 1 } },  // 5: +z
        };
        static readonly int[,] Normals = { { 0, 1, 0 }, { 0, -1, 0 }, { 1, 0, 0 }, { -1, 0, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };

        // Four corners per face, welded by a dictionary in order of first use.
        static void ReferenceMesh(uint[] faces, int count, byte[] types, Int3 dims, List<Vector3> vertices,
                                  List<Triangle> triangles)
        {
            var index = new Dictionary<long, int>();
            for (int f = 0; f < count; ++f)
            {
                int x = (int)(faces[f] & 0xFF), y = (int)(faces[f] >> 8 & 0xFF), z = (int)(faces[f] >> 16 & 0xFF);
                int d = (int)(faces[f] >> 24);
                var c = new int[4];
                for (int k = 0; k < 4; ++k)
                {
                    int cx = x + FaceCorners[d][k, 0], cy = y + FaceCorners[d][k, 1], cz = z + FaceCorners[d][k, 2];
                    long key = ((long)cx * 1000 + cy) * 1000 + cz;
                    if (!index.TryGetValue(key, out c[k]))
                    {
                        c[k] = vertices.Count;
                        index.Add(key, c[k]);
                        vertices.Add(new Vector3(cx, cy, cz));
                    }
                }
                int material = types[z + (y + x * dims.y) * dims.z];
                triangles.Add(new Triangle(c[0], c[1], c[2], material));
                triangles.Add(new Triangle(c[0], c[2], c[3], material));
            }
        }

        static Vector3 Sub(Vector3 a, Vector3 b) => new Vector3(a.x - b.x, a.y - b.y, a.z - b.z);

        static Vector3 Cross(Vector3 a, Vector3 b) =>
            new Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);

        [Test(Description = "BuildFaceMesh: random boxes equal the welded reference, faces point outward")]
        public void BuildFaceMeshEqualsTheWeldedReferenceOnRandomBoxes()
        {
            var r = new Random(30);
            for (int round = 0; round < 60; ++round)
            {
                // The last round uses the longest box the codes allow.
                var extent = round == 59 ? new Int3(256, 3, 4) : new Int3(r.Next(3, 13), r.Next(3, 13), r.Next(3, 13));
                var dims = new Int3(0, extent.y + r.Next(0, 3), extent.z + r.Next(0, 3));
                int cells = extent.x * dims.y * dims.z;
                byte[] types = new byte[cells], densities = new byte[cells];
                int share = r.Next(30, 220);
                for (int i = 0; i < cells; ++i)
                    if (r.Next(256) < share) types[i] = (byte)r.Next(1, 4);
                if (round == 59) types[1 + (1 + 254 * dims.y) * dims.z] = 9;
                var faces = new uint[6 * cells];
                int count = WorldNativeApi.FindExposedFaces(extent, types, densities, dims, faces);
                Check.True(count < faces.Length, "face list cut short");

                var refVertices = new List<Vector3>();
                var refTriangles = new List<Triangle>();
                ReferenceMesh(faces, count, types, dims, refVertices, refTriangles);
                Vector3[] vertices = Check.Fill(refVertices.Count + 3, UntouchedVertex);
                Triangle[] triangles = Check.Fill(2 * count + 3, UntouchedTriangle);
                FaceMeshResult result = WorldNativeApi.BuildFaceMesh(new ReadOnlySpan<uint>(faces, 0, count), types, dims,
                                                                     extent, vertices, triangles);
                string what = "round " + round + ", extent " + extent;
                Check.Equal(refVertices.Count, result.VertexCount, what + ": vertex count");
                Check.Equal(2 * count, result.TriangleCount, what + ": triangle count");
                refVertices.AddRange(new[] { UntouchedVertex, UntouchedVertex, UntouchedVertex });
                refTriangles.AddRange(new[] { UntouchedTriangle, UntouchedTriangle, UntouchedTriangle });
                Check.SameBytes(refVertices.ToArray(), vertices, what + ": vertices");
                Check.SameBytes(refTriangles.ToArray(), triangles, what + ": triangles");
                // Each triangle's normal points along its face's direction, out of the solid cell,
                // and twice its area is 1: the two triangles cover the unit face.
                for (int t = 0; t < result.TriangleCount; ++t)
                {
                    Triangle tri = triangles[t];
                    Vector3 n = Cross(Sub(vertices[tri.i1], vertices[tri.i0]), Sub(vertices[tri.i2], vertices[tri.i0]));
                    int d = (int)(faces[t / 2] >> 24);
                    Check.True(n.x == Normals[d, 0] && n.y == Normals[d, 1] && n.z == Normals[d, 2],
                               what + ": triangle " + t + " of direction " + d + " has normal " + n);
                }
            }
        }

        [Test(Description = "BuildFaceMesh: two materials share the corners of their border")]
        public void BuildFaceMeshSharesBorderCornersBetweenMaterials()
        {
            // Cells (1, 1, 1) of type 5 and (2, 1, 1) of type 6 in a 4 x 3 x 3 box: ten faces over
            // the 3 x 2 x 2 corners of the block; the four corners of the plane x = 2 serve both.
            var extent = new Int3(4, 3, 3);
            byte[] types = new byte[36];
            types[1 + (1 + 1 * 3) * 3] = 5;
            types[1 + (1 + 2 * 3) * 3] = 6;
            var faces = new uint[16];
            int count = WorldNativeApi.FindExposedFaces(extent, types, new byte[36], extent, faces);
            Check.Equal(10, count, "faces");
            var vertices = new Vector3[40];
            var triangles = new Triangle[20];
            FaceMeshResult result = WorldNativeApi.BuildFaceMesh(new ReadOnlySpan<uint>(faces, 0, count), types, extent,
                                                                 extent, vertices, triangles);
            Check.Equal(12, result.VertexCount, "vertex count");
            Check.Equal(20, result.TriangleCount, "triangle count");
            // Bit 0: used by material 5, bit 1: by material 6.
            var uses = new int[result.VertexCount];
            foreach (Triangle t in triangles)
                foreach (int v in new[] { t.i0, t.i1, t.i2 }) uses[v] |= t.material == 5 ? 1 : 2;
            int shared = 0;
            for (int v = 0; v < uses.Length; ++v)
            {
                if (uses[v] != 3) continue;
                ++shared;
                Check.Equal(2.0f, vertices[v].x, "x of shared vertex " + v);
            }
            Check.Equal(4, shared, "vertices shared by the two materials");
        }

        sealed class FaceCase
        {
            public string Name;
            public Type Exception = typeof(ArgumentException);
            public string Param;
            public uint[] Faces = { 0x00010101, 0x05010101 };
            public Int3 Extent = new Int3(3, 3, 3), Dims = new Int3(3, 3, 3);
            public int TypesLength = 27, VerticesLength = 6, TrianglesLength = 4;
        }

        static Type Range => typeof(ArgumentOutOfRangeException);

        static readonly FaceCase[] FaceRejections = {
            new FaceCase { Name = "box longer than 256", Exception = Range, Param = "extent",
                           Extent = new Int3(3, 257, 3), Dims = new Int3(3, 257, 3), TypesLength = 3 * 257 * 3 },
            new FaceCase { Name = "direction 6", Param = "faces", Faces = new uint[] { 0x00010101, 0x06010101 } },
            new FaceCase { Name = "direction 0xFF", Param = "faces", Faces = new uint[] { 0xFF010101 } },
            new FaceCase { Name = "x outside the box", Param = "faces", Faces = new uint[] { 0x00010103 } },
            new FaceCase { Name = "y outside the box", Param = "faces", Faces = new uint[] { 0x00010301 } },
            new FaceCase { Name = "z outside the box", Param = "faces", Faces = new uint[] { 0x02030101 } },
            new FaceCase { Name = "empty box", Param = "faces", Extent = new Int3(3, 0, 3) },
            new FaceCase { Name = "types too short", Param = "types", TypesLength = 26 },
            new FaceCase { Name = "extent.z > dims.z", Param = "extent", Dims = new Int3(3, 4, 2), TypesLength = 30 },
            new FaceCase { Name = "triangles too short", Param = "triangles", TrianglesLength = 3 },
            new FaceCase { Name = "vertices too short", Param = "vertices", VerticesLength = 5 },
        };

        // BuildFaceMesh: bad input rejected, nothing written (one row per case)
        [TestCase("box longer than 256")]
        [TestCase("direction 6")]
        [TestCase("direction 0xFF")]
        [TestCase("x outside the box")]
        [TestCase("y outside the box")]
        [TestCase("z outside the box")]
        [TestCase("empty box")]
        [TestCase("types too short")]
        [TestCase("extent.z > dims.z")]
        [TestCase("triangles too short")]
        [TestCase("vertices too short")]
        public void BuildFaceMeshRejectsBadInputWritingNothing(string row)
        {
            FaceCase c = Check.Row(FaceRejections, r => r.Name, row);
            byte[] types = Check.Fill(c.TypesLength, (byte)1);
            Vector3[] vertices = Check.Fill(c.VerticesLength, UntouchedVertex);
            Triangle[] triangles = Check.Fill(c.TrianglesLength, UntouchedTriangle);
            Action call = () => WorldNativeApi.BuildFaceMesh(c.Faces, types, c.Dims, c.Extent, vertices, triangles);
            ArgumentException e = Check.Throws(c.Exception, c.Param, call, c.Name);
            Check.True(e.Message.Length > 0, c.Name + ": no message");
            Check.SameBytes(Check.Fill(c.VerticesLength, UntouchedVertex), vertices, c.Name + ": vertices");
            Check.SameBytes(Check.Fill(c.TrianglesLength, UntouchedTriangle), triangles, c.Name + ": triangles");
        }

        // BuildFaceMesh: bad input rejected, nothing written (the limits that are accepted)
        [Test]
        public void BuildFaceMeshTakesAnExactFitAndNoFacesWithoutArrays()
        {
            // The two faces of the defaults fit exactly; no faces need no arrays at all.
            var fit = new Vector3[6];
            Check.Equal(6, WorldNativeApi.BuildFaceMesh(new uint[] { 0x00010101, 0x05010101 }, new byte[27],
                           new Int3(3, 3, 3), new Int3(3, 3, 3), fit, new Triangle[4]).VertexCount, "exact fit");
            FaceMeshResult none = WorldNativeApi.BuildFaceMesh(ReadOnlySpan<uint>.Empty, ReadOnlySpan<byte>.Empty,
                                                               new Int3(0, 0, 0), new Int3(0, 0, 0), Span<Vector3>.Empty,
                                                               Span<Triangle>.Empty);
            Check.Equal(0, none.VertexCount + none.TriangleCount, "no faces");
        }

        // LockBoxRim: exactly the vertices on the box's faces (entries starting at 0 or at 7)
        [TestCase(0)]
        [TestCase(7)]
        public void LockBoxRimLocksExactlyTheVerticesOnTheBoxFaces(int initial)
        {
            // The box [0, 2] x [0, 2] x [-1, 1]; entries start at 0 or at 7 (already locked).
            var min = new Vector3(0, 0, -1);
            var max = new Vector3(2, 2, 1);
            var cases = new[] {
                new { P = new Vector3(0, 1, 0), Selected = true },    // on the min-x face
                new { P = new Vector3(2, 2, 1), Selected = true },    // a corner of the box
                new { P = new Vector3(1, 0, 0.5f), Selected = true }, // on the min-y face
                new { P = new Vector3(1.5f, 1, -1), Selected = true },// on the min-z face
                new { P = new Vector3(-0.0f, 2, 0), Selected = true },// -0 equals the min 0
                new { P = new Vector3(1, 1, 0), Selected = false },   // inside
                new { P = new Vector3(2.5f, 1, 0), Selected = false },// outside
                new { P = new Vector3(2, 3, 0), Selected = false },   // on the max-x plane, outside in y
                new { P = new Vector3(0, 1, 1.25f), Selected = false },
                new { P = new Vector3(float.NaN, 0, 0), Selected = false },
            };
            var vertices = new Vector3[cases.Length];
            var locked = Check.Fill(cases.Length + 1, (byte)initial);
            var expected = (byte[])locked.Clone();
            int selected = 0;
            for (int i = 0; i < cases.Length; ++i)
            {
                vertices[i] = cases[i].P;
                if (cases[i].Selected)
                {
                    expected[i] = 1;
                    ++selected;
                }
            }
            Check.Equal(selected, WorldNativeApi.LockBoxRim(vertices, min, max, locked), "selected, start " + initial);
            Check.SameBytes(expected, locked, "locked, start " + initial);
        }

        // LockBoxRim: exactly the vertices on the box's faces (a flat box)
        [Test]
        public void LockBoxRimOfAFlatBoxLocksEverythingInIt()
        {
            // A flat box (min = max on z) selects everything inside it.
            var flat = new[] { new Vector3(0, 0, 0), new Vector3(1, 1, 0), new Vector3(1, 1, 1) };
            var flatLocked = new byte[3];
            Check.Equal(2, WorldNativeApi.LockBoxRim(flat, new Vector3(0, 0, 0), new Vector3(2, 2, 0), flatLocked), "flat box");
            Check.SameBytes(new byte[] { 1, 1, 0 }, flatLocked, "flat box, locked");
        }

        // A 5 x 5 grid of vertices (v = x + 5y), two triangles per quad, without the quad whose
        // low corner is (1, 1):
        //   20-21-22-23-24
        //   15-16-17-18-19
        //   10-11-12-13-14
        //    5  6  7--8--9        quad 6-7-12-11 missing
        //    0--1--2--3--4
        [Test(Description = "LockOpenBorders: the outer rim and the hole of a grid, nothing on a closed box")]
        public void LockOpenBordersFindsTheRimAndHoleOfAGridAndNothingOnAClosedBox()
        {
            var triangles = new List<Triangle>();
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    if (x == 1 && y == 1) continue;
                    int v = x + 5 * y;
                    triangles.Add(new Triangle(v, v + 1, v + 6, x));
                    triangles.Add(new Triangle(v, v + 6, v + 5, y));
                }
            // One vertex more than the grid uses: never selected.
            var locked = Check.Fill(26, (byte)0);
            locked[8] = 9;
            locked[25] = 3;
            int selected = WorldNativeApi.LockOpenBorders(triangles.ToArray(), 26, locked);
            var expected = Check.Fill(26, (byte)1);
            foreach (int inner in new[] { 8, 13, 16, 17, 18 }) expected[inner] = 0;
            expected[8] = 9;
            expected[25] = 3;
            Check.Equal(20, selected, "selected");
            Check.SameBytes(expected, locked, "locked");

            // The face mesh of a 2 x 2 x 2 block is closed: no open border. Its rim box is its hull.
            var extent = new Int3(4, 4, 4);
            byte[] types = new byte[64];
            for (int x = 1; x < 3; ++x)
                for (int y = 1; y < 3; ++y)
                    for (int z = 1; z < 3; ++z) types[z + (y + x * 4) * 4] = 1;
            var faces = new uint[64];
            int count = WorldNativeApi.FindExposedFaces(extent, types, new byte[64], extent, faces);
            var vertices = new Vector3[4 * count];
            var meshTriangles = new Triangle[2 * count];
            FaceMeshResult mesh = WorldNativeApi.BuildFaceMesh(new ReadOnlySpan<uint>(faces, 0, count), types, extent,
                                                               extent, vertices, meshTriangles);
            Check.Equal(26, mesh.VertexCount, "block vertices");
            var blockLocked = new byte[mesh.VertexCount];
            Check.Equal(0, WorldNativeApi.LockOpenBorders(meshTriangles, mesh.VertexCount, blockLocked), "closed block");
            Check.SameBytes(new byte[mesh.VertexCount], blockLocked, "closed block, locked");
            Check.Equal(26, WorldNativeApi.LockBoxRim(new ReadOnlySpan<Vector3>(vertices, 0, mesh.VertexCount),
                                                      new Vector3(1, 1, 1), new Vector3(3, 3, 3), blockLocked), "hull");
            // Cut through the middle: the plane x = 2 is a face of the box [1, 2] x [1, 3] x [1, 3],
            // so its 8 surface vertices and the 9 of the plane x = 1 are selected, not x = 3.
            blockLocked = new byte[mesh.VertexCount];
            Check.Equal(17, WorldNativeApi.LockBoxRim(new ReadOnlySpan<Vector3>(vertices, 0, mesh.VertexCount),
                                                      new Vector3(1, 1, 1), new Vector3(2, 3, 3), blockLocked), "half box");
            for (int v = 0; v < mesh.VertexCount; ++v)
                Check.Equal(vertices[v].x <= 2 ? (byte)1 : (byte)0, blockLocked[v], "half box, vertex " + vertices[v]);
        }

        sealed class LockCase
        {
            public string Name;
            public Type Exception = typeof(ArgumentException);
            public string Param;
            public bool Rim;
            public Vector3 Min, Max;
            public int Locked = 3, VertexCount = 3;
            public Triangle Tri = new Triangle(0, 1, 2, 0);
        }

        static readonly LockCase[] LockRejections = {
            new LockCase { Name = "rim: locked too short", Param = "locked", Rim = true, Min = new Vector3(0, 0, 0),
                           Max = new Vector3(1, 1, 1), Locked = 2 },
            new LockCase { Name = "rim: min above max", Param = "max", Rim = true, Min = new Vector3(0, 2, 0),
                           Max = new Vector3(1, 1, 1) },
            new LockCase { Name = "rim: NaN bound", Param = "max", Rim = true, Min = new Vector3(0, 0, float.NaN),
                           Max = new Vector3(1, 1, 1) },
            new LockCase { Name = "borders: locked too short", Param = "locked", Locked = 2 },
            new LockCase { Name = "borders: negative vertexCount", Exception = Range, Param = "vertexCount", VertexCount = -1 },
            new LockCase { Name = "borders: index equal to vertexCount", Exception = Range, Param = "triangles",
                           Tri = new Triangle(0, 3, 1, 0) },
            new LockCase { Name = "borders: negative index", Exception = Range, Param = "triangles",
                           Tri = new Triangle(-1, 2, 1, 0) },
        };

        // locks: bad input rejected, locked untouched (one row per case)
        [TestCase("rim: locked too short")]
        [TestCase("rim: min above max")]
        [TestCase("rim: NaN bound")]
        [TestCase("borders: locked too short")]
        [TestCase("borders: negative vertexCount")]
        [TestCase("borders: index equal to vertexCount")]
        [TestCase("borders: negative index")]
        public void LocksRejectBadInputLeavingLockedUntouched(string row)
        {
            LockCase c = Check.Row(LockRejections, r => r.Name, row);
            var vertices = new[] { new Vector3(0, 0, 0), new Vector3(1, 0, 0), new Vector3(0, 1, 0) };
            byte[] locked = Check.Fill(c.Locked, (byte)0x55);
            var tris = new[] { c.Tri };
            Action call = c.Rim ? (Action)(() => WorldNativeApi.LockBoxRim(vertices, c.Min, c.Max, locked))
                                : () => WorldNativeApi.LockOpenBorders(tris, c.VertexCount, locked);
            ArgumentException e = Check.Throws(c.Exception, c.Param, call, c.Name);
            Check.True(e.Message.Length > 0, c.Name + ": no message");
            Check.SameBytes(Check.Fill(c.Locked, (byte)0x55), locked, c.Name + ": locked");
        }

        [Test]
        public void EveryRejectionRowHasATestCase()
        {
            Check.EveryRowHasATestCase(typeof(ChunkTests), "BuildFaceMeshRejectsBadInputWritingNothing",
                                       Array.ConvertAll(FaceRejections, r => r.Name));
            Check.EveryRowHasATestCase(typeof(ChunkTests), "LocksRejectBadInputLeavingLockedUntouched",
                                       Array.ConvertAll(LockRejections, r => r.Name));
        }

        // Burst compiles static methods whose parameters are pointers, primitives and plain
        // structs; an array, string or class parameter would keep the method out of a job.
        [Test(Description = "FaceMesh, MeshLocks, BurstVoxel: only pointers, primitives and records, as Burst needs")]
        public void BurstCoresTakeOnlyPointersPrimitivesAndRecords()
        {
            var blittable = new[] { typeof(Int3), typeof(Vector3), typeof(Triangle) };
            int methods = 0;
#if WN_BURST_DECLARATIONS
            Type[] cores = { typeof(FaceMesh), typeof(MeshLocks), typeof(BurstVoxel) };
            const int expected = 9;
#else
            Type[] cores = { typeof(FaceMesh), typeof(MeshLocks) };
            const int expected = 6;
#endif
            foreach (Type type in cores)
                foreach (System.Reflection.MethodInfo m in type.GetMethods(System.Reflection.BindingFlags.Public |
                                                                           System.Reflection.BindingFlags.Static))
                {
                    ++methods;
                    var types = new List<Type> { m.ReturnType };
                    foreach (System.Reflection.ParameterInfo p in m.GetParameters()) types.Add(p.ParameterType);
                    foreach (Type t in types)
                        Check.True(t == typeof(void) || t.IsPointer || t.IsPrimitive && t != typeof(bool) ||
                                   Array.IndexOf(blittable, t) >= 0,
                                   type.Name + "." + m.Name + " takes or returns " + t.Name);
                }
            Check.Equal(expected, methods, "public methods checked");
        }

        // A terrain of whole cells: solid below the height, stone under two cells of grass.
        internal static int TerrainHeight(int x, int z) =>
            6 + (int)Math.Round(3 * Math.Sin(x * 0.37) + 2 * Math.Cos(z * 0.29 + x * 0.11));

        internal sealed class ChunkMesh
        {
            public Vector3[] Vertices;
            public byte[] Locked;
            public Triangle[] Triangles;
            public int VertexCount, TriangleCount;
        }

        // The pipeline for the chunk of size x size x height cells at (originX, 0, originZ): its
        // box with a one-cell apron, faces, mesh moved to world positions, rim locks, simplified.
        internal static ChunkMesh BuildChunk(int originX, int originZ, int size, int height, bool lockRim,
                                             float maxError)
        {
            var extent = new Int3(size + 2, height + 2, size + 2);
            int cells = extent.x * extent.y * extent.z;
            byte[] types = new byte[cells], densities = new byte[cells];
            for (int x = 0; x < extent.x; ++x)
                for (int z = 0; z < extent.z; ++z)
                {
                    int h = TerrainHeight(originX + x - 1, originZ + z - 1);
                    for (int y = 0; y < extent.y; ++y)
                        if (y - 1 < h) types[z + (y + x * extent.y) * extent.z] = (byte)(y - 1 < h - 2 ? 1 : 2);
                }
            var faces = new uint[6 * size * size * height];
            int count = WorldNativeApi.FindExposedFaces(extent, types, densities, extent, faces);
            var m = new ChunkMesh { Vertices = new Vector3[4 * count], Triangles = new Triangle[2 * count] };
            FaceMeshResult mesh = WorldNativeApi.BuildFaceMesh(new ReadOnlySpan<uint>(faces, 0, count), types, extent,
                                                               extent, m.Vertices, m.Triangles);
            m.Locked = new byte[mesh.VertexCount];
            if (lockRim)
                WorldNativeApi.LockBoxRim(new ReadOnlySpan<Vector3>(m.Vertices, 0, mesh.VertexCount), new Vector3(1, 1, 1),
                                          new Vector3(size + 1, height + 1, size + 1), m.Locked);
            // Box cell 1 is the chunk's first cell; whole numbers move exactly.
            for (int v = 0; v < mesh.VertexCount; ++v)
                m.Vertices[v] = new Vector3(m.Vertices[v].x + originX - 1, m.Vertices[v].y - 1, m.Vertices[v].z + originZ - 1);
            m.VertexCount = mesh.VertexCount;
            m.TriangleCount = mesh.TriangleCount;
            if (maxError < 0) return m;
            var before = (Vector3[])m.Vertices.Clone();
            var remap = new int[m.VertexCount];
            SimplifyResult s = WorldNativeApi.SimplifyMesh(maxError, 0.0f, m.Vertices, m.Locked, m.VertexCount,
                                                           m.Triangles, m.TriangleCount, remap, false, false);
            var locked = new byte[s.VertexCount];
            for (int v = 0; v < remap.Length; ++v)
            {
                if (m.Locked[v] == 0 || remap[v] < 0) continue;
                Check.True(Check.Bits(before[v].x) == Check.Bits(m.Vertices[remap[v]].x) &&
                           Check.Bits(before[v].y) == Check.Bits(m.Vertices[remap[v]].y) &&
                           Check.Bits(before[v].z) == Check.Bits(m.Vertices[remap[v]].z),
                           "locked vertex " + v + " moved from " + before[v] + " to " + m.Vertices[remap[v]]);
                locked[remap[v]] = 1;
            }
            m.Locked = locked;
            m.VertexCount = s.VertexCount;
            m.TriangleCount = s.TriangleCount;
            return m;
        }

        // The open edges of a mesh that lie in the plane x = planeX, as sorted position pairs;
        // not those along the chunk's z rims z = 0 and z = zEnd, which belong to other seams.
        static List<string> SeamEdges(ChunkMesh m, float planeX, float zEnd)
        {
            var uses = new Dictionary<long, int>();
            for (int t = 0; t < m.TriangleCount; ++t)
            {
                Triangle tri = m.Triangles[t];
                int[] c = { tri.i0, tri.i1, tri.i2 };
                for (int k = 0; k < 3; ++k)
                {
                    int a = Math.Min(c[k], c[(k + 1) % 3]), b = Math.Max(c[k], c[(k + 1) % 3]);
                    long key = (long)a << 32 | (uint)b;
                    int n;
                    uses.TryGetValue(key, out n);
                    uses[key] = n + 1;
                }
            }
            var edges = new List<string>();
            foreach (KeyValuePair<long, int> e in uses)
            {
                Vector3 p = m.Vertices[(int)(e.Key >> 32)], q = m.Vertices[(int)(e.Key & 0xFFFFFFFF)];
                if (e.Value != 1 || p.x != planeX || q.x != planeX) continue;
                if (p.z == q.z && (p.z == 0 || p.z == zEnd)) continue;
                string sp = p.ToString(), sq = q.ToString();
                edges.Add(string.CompareOrdinal(sp, sq) < 0 ? sp + " " + sq : sq + " " + sp);
            }
            edges.Sort(StringComparer.Ordinal);
            return edges;
        }

        [Test(Description = "chunk pipeline: two neighbours with locked rims keep their seam closed")]
        public void NeighbouringChunksWithLockedRimsKeepTheirSeamClosed()
        {
            const int size = 16, height = 14;
            // The seam of the unsimplified meshes is closed; so is the seam of the locked ones.
            ChunkMesh fullA = BuildChunk(0, 0, size, height, false, -1);
            List<string> seam = SeamEdges(fullA, size, size);
            Check.True(seam.Count >= size, "seam of " + seam.Count + " edges");
            Check.Equal(string.Join("; ", seam), string.Join("; ", SeamEdges(BuildChunk(size, 0, size, height, false, -1), size, size)),
                        "unsimplified seam");
            ChunkMesh a = BuildChunk(0, 0, size, height, true, 1.0f), b = BuildChunk(size, 0, size, height, true, 1.0f);
            Check.True(2 * a.TriangleCount < fullA.TriangleCount,
                       "chunk A kept " + a.TriangleCount + " of " + fullA.TriangleCount + " triangles");
            Check.Equal(string.Join("; ", seam), string.Join("; ", SeamEdges(a, size, size)), "seam of chunk A, rims locked");
            Check.Equal(string.Join("; ", seam), string.Join("; ", SeamEdges(b, size, size)), "seam of chunk B, rims locked");
            // Locked vertices of A on the shared plane that B has too, at the same position: at least
            // one per seam edge.
            var rimB = new Dictionary<string, bool>();
            for (int v = 0; v < b.VertexCount; ++v)
                if (b.Locked[v] != 0 && b.Vertices[v].x == size) rimB[b.Vertices[v].ToString()] = true;
            int shared = 0;
            for (int v = 0; v < a.VertexCount; ++v)
                if (a.Locked[v] != 0 && a.Vertices[v].x == size && rimB.ContainsKey(a.Vertices[v].ToString())) ++shared;
            Check.True(shared >= seam.Count, "only " + shared + " rim vertices of A found in B");
            // With free rims the two sides no longer meet.
            ChunkMesh freeA = BuildChunk(0, 0, size, height, false, 1.0f), freeB = BuildChunk(size, 0, size, height, false, 1.0f);
            Check.True(string.Join("; ", SeamEdges(freeA, size, size)) != string.Join("; ", SeamEdges(freeB, size, size)),
                       "free rims kept the seam closed");
        }
    }
}
