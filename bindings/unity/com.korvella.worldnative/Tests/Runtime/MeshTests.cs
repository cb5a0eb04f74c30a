using System;
using System.IO;
using System.Text;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // SimplifyMesh and WriteMeshObj through every declaration, and the checked layer's rejections.
    [TestFixture]
    public unsafe class MeshTests
    {
        static readonly string[] Forms = Check.FormNames;

        sealed class Mesh
        {
            public Vector3[] Vertices;
            public byte[] Locked;
            public Triangle[] Triangles;
            public int[] Remap;

            public Mesh Clone() => new Mesh {
                Vertices = (Vector3[])Vertices.Clone(), Locked = (byte[])Locked.Clone(),
                Triangles = (Triangle[])Triangles.Clone(), Remap = (int[])Remap.Clone()
            };
        }

        // A flat strip of two quads, all locked but 1 and 4, in materials 5 | 6:
        //   3 --- 4 --- 5
        //   | T1/ | T3/ |
        //   | /T0 | /T2 |
        //   0 --- 1 --- 2
        // The only candidate is (1, 4). The material border 1-4 constrains it to the plane
        // x = 2, so its midpoint (2, 1, 0) costs exactly 0.
        static Mesh LockedStrip() => new Mesh {
            Vertices = new[] { new Vector3(0, 0, 0), new Vector3(2, 0, 0), new Vector3(4, 0, 0), new Vector3(0, 2, 0),
                               new Vector3(2, 2, 0), new Vector3(4, 2, 0) },
            Locked = new byte[] { 1, 0, 0xFF, 1, 0, 7 },
            Triangles = new[] { new Triangle(0, 1, 4, 5), new Triangle(0, 4, 3, 5), new Triangle(1, 2, 5, 6),
                                new Triangle(1, 5, 4, 6) },
            Remap = Check.Fill(6, 0x55555555),
        };

        static SimplifyResult Simplify(Form form, Mesh m, float maxError, bool exhaustiveOnly, bool debug)
        {
            if (form == Form.Checked)
                return WorldNativeApi.SimplifyMesh(maxError, 0.0f, m.Vertices, m.Locked, m.Vertices.Length, m.Triangles,
                                                   m.Triangles.Length, m.Remap, exhaustiveOnly, debug);
            int vertexCount = m.Vertices.Length, triangleCount = m.Triangles.Length;
            if (form == Form.RawArray)
                NativeMethods.SimplifyMesh(maxError, 0.0f, m.Vertices, m.Locked, ref vertexCount, m.Triangles,
                                           ref triangleCount, m.Remap, exhaustiveOnly, debug);
            if (form == Form.Pointer)
                fixed (Vector3* v = m.Vertices)
                fixed (byte* l = m.Locked)
                fixed (Triangle* t = m.Triangles)
                fixed (int* r = m.Remap)
                    NativeMethods.SimplifyMesh(maxError, 0.0f, v, l, &vertexCount, t, &triangleCount, r,
                                               exhaustiveOnly ? (byte)1 : (byte)0, debug ? (byte)1 : (byte)0);
            return new SimplifyResult(vertexCount, triangleCount);
        }

        static void Expect(Mesh m, SimplifyResult r, Vector3[] vertices, Triangle[] triangles, int[] remap, string what)
        {
            Check.Equal(vertices.Length, r.VertexCount, what + ": vertex count");
            Check.Equal(triangles.Length, r.TriangleCount, what + ": triangle count");
            Check.SameBytes(vertices, new ArraySegment<Vector3>(m.Vertices, 0, r.VertexCount).ToArray(), what + ": vertices");
            Check.SameBytes(triangles, new ArraySegment<Triangle>(m.Triangles, 0, r.TriangleCount).ToArray(),
                            what + ": triangles");
            Check.SameBytes(remap, m.Remap, what + ": remap");
        }

        // SimplifyMesh: the one free edge of a flat square collapses (the locked strip)
        [TestCase(Form.Checked, true)]
        [TestCase(Form.Checked, false)]
        [TestCase(Form.RawArray, true)]
        [TestCase(Form.RawArray, false)]
        [TestCase(Form.Pointer, true)]
        [TestCase(Form.Pointer, false)]
        public void SimplifyCollapsesTheOneFreeEdgeOfALockedStrip(Form form, bool exhaustiveOnly)
        {
            // (1, 4) costs exactly maxError 0 and collapses: 1 moves to (2, 1, 0) and 4 merges
            // into it. T0 and T3 lose a corner: T0 takes T3, then T2; T1 stays. Locked vertices
            // keep their places and are renumbered (5 -> 4).
            Mesh m = LockedStrip();
            Expect(m, Simplify(form, m, 0.0f, exhaustiveOnly, false),
                   new[] { new Vector3(0, 0, 0), new Vector3(2, 1, 0), new Vector3(4, 0, 0), new Vector3(0, 2, 0),
                           new Vector3(4, 2, 0) },
                   new[] { new Triangle(1, 2, 4, 6), new Triangle(0, 1, 3, 5) }, new[] { 0, 1, 2, 3, 1, 4 },
                   Forms[(int)form] + (exhaustiveOnly ? ", exhaustive only" : ", sampling first"));
        }

        // SimplifyMesh: the one free edge of a flat square collapses (the merge chain)
        [Test]
        public void SimplifyMergeChainOfAFreeSquareEndsInOneVertex()
        {
            // A flat square of one material, nothing locked: 1 -> 0, 3 -> 2, then 2 -> 0 at
            // (1, 1, 0). remap[3] follows 3 -> 2 -> 0.
            var square = new Mesh {
                Vertices = new[] { new Vector3(0, 0, 0), new Vector3(2, 0, 0), new Vector3(2, 2, 0), new Vector3(0, 2, 0) },
                Locked = new byte[4],
                Triangles = new[] { new Triangle(0, 1, 2, 3), new Triangle(0, 2, 3, 3) },
                Remap = new int[4],
            };
            Expect(square, Simplify(Form.Checked, square, 1e-6f, true, false), new[] { new Vector3(1, 1, 0) }, new Triangle[0],
                   new[] { 0, 0, 0, 0 }, "merge chain");
        }

        // SimplifyMesh: nothing collapses below every cost, compaction still runs
        [TestCase(Form.Checked, true)]
        [TestCase(Form.Checked, false)]
        [TestCase(Form.RawArray, true)]
        [TestCase(Form.RawArray, false)]
        [TestCase(Form.Pointer, true)]
        [TestCase(Form.Pointer, false)]
        public void SimplifyCompactsEvenWhenNothingCollapses(Form form, bool exhaustiveOnly)
        {
            // Vertex 1 is unused and dropped, the others keep their order; triangle 0 repeats a
            // corner and takes the last triangle into its slot.
            var m = new Mesh {
                Vertices = new[] { new Vector3(0, 0, 0), new Vector3(9, 9, 9), new Vector3(1, 0, 0), new Vector3(0, 1, 0),
                                   new Vector3(1, 1, 0) },
                Locked = new byte[5],
                Triangles = new[] { new Triangle(0, 0, 2, 7), new Triangle(0, 2, 3, 1), new Triangle(2, 4, 3, 2) },
                Remap = new int[5],
            };
            Expect(m, Simplify(form, m, -1.0f, exhaustiveOnly, false),
                   new[] { new Vector3(0, 0, 0), new Vector3(1, 0, 0), new Vector3(0, 1, 0), new Vector3(1, 1, 0) },
                   new[] { new Triangle(1, 3, 2, 2), new Triangle(0, 1, 2, 1) }, new[] { 0, -1, 1, 2, 3 },
                   Forms[(int)form] + (exhaustiveOnly ? ", exhaustive only" : ", sampling first"));
        }

        [Test(Description = "SimplifyMesh: no triangles keeps no vertex")]
        public void SimplifyWithoutTrianglesKeepsNoVertex()
        {
            var vertices = new[] { new Vector3(1, 2, 3), new Vector3(4, 5, 6) };
            int[] remap = { 7, 7 };
            SimplifyResult r = WorldNativeApi.SimplifyMesh(1.0f, 0.5f, vertices, new byte[2], 2, new Triangle[0], 0, remap,
                                                           false, false);
            Check.Equal(0, r.VertexCount, "vertex count");
            Check.Equal(0, r.TriangleCount, "triangle count");
            Check.SameBytes(new[] { -1, -1 }, remap, "remap");
        }

        [Test(Description = "SimplifyMesh: debug flag writes the input dump")]
        public void SimplifyDebugFlagWritesTheInputDump()
        {
            // Through the raw declaration, whose flags are marshalled bools: debug must arrive as
            // true. The dump holds the input: 16 + 13*6 + 16*4 bytes.
            using (new TempWorkDir())
            {
                Mesh m = LockedStrip();
                SimplifyResult r = Simplify(Form.RawArray, m, 0.0f, true, true);
                Check.Equal(5, r.VertexCount, "vertex count");
                byte[] dump = File.ReadAllBytes("debugOutputFromUnity.bin");
                Check.Equal(16 + 13 * 6 + 16 * 4, dump.Length, "dump size");
                Check.Equal(0u, BitConverter.ToUInt32(dump, 0), "maxError");
                Check.Equal(6, BitConverter.ToInt32(dump, 8), "vertex count in the dump");
                Check.Equal(2.0f, BitConverter.ToSingle(dump, 12 + 12), "x of vertex 1 before the collapse");
                Check.Equal(0xFF, (int)dump[12 + 12 * 6 + 2], "lock byte of vertex 2");
                Check.Equal(4, BitConverter.ToInt32(dump, 12 + 13 * 6), "triangle count in the dump");
                Check.Equal(4, BitConverter.ToInt32(dump, 16 + 13 * 6 + 16 * 3 + 8), "i2 of triangle 3");
            }
        }

        sealed class SimplifyCase
        {
            public string Name;
            public Type Exception;
            public string Param;
            public int VertexCount = 6, TriangleCount = 4;
            public int LockedLength = 6, RemapLength = 6;
            public Triangle? BadTriangle;
        }

        static readonly SimplifyCase[] SimplifyRejections = {
            new SimplifyCase { Name = "negative vertexCount", Exception = Range, Param = "vertexCount", VertexCount = -1 },
            new SimplifyCase { Name = "vertexCount beyond vertices", Exception = Range, Param = "vertexCount", VertexCount = 7,
                               LockedLength = 7, RemapLength = 7 },
            new SimplifyCase { Name = "negative triangleCount", Exception = Range, Param = "triangleCount", TriangleCount = -1 },
            new SimplifyCase { Name = "triangleCount beyond triangles", Exception = Range, Param = "triangleCount",
                               TriangleCount = 5 },
            new SimplifyCase { Name = "vertexLocked too short", Exception = typeof(ArgumentException), Param = "vertexLocked",
                               LockedLength = 5 },
            new SimplifyCase { Name = "remap too short", Exception = typeof(ArgumentException), Param = "remap", RemapLength = 5 },
            new SimplifyCase { Name = "index equal to vertexCount", Exception = Range, Param = "triangles",
                               BadTriangle = new Triangle(0, 6, 3, 5) },
            new SimplifyCase { Name = "negative index", Exception = Range, Param = "triangles",
                               BadTriangle = new Triangle(0, 4, -1, 5) },
            // Indices are checked against vertexCount, not against the longer array.
            new SimplifyCase { Name = "index past vertexCount inside the array", Exception = Range, Param = "triangles",
                               VertexCount = 5, LockedLength = 5, RemapLength = 5 },
        };

        static Type Range => typeof(ArgumentOutOfRangeException);

        // SimplifyMesh: bad input rejected, arrays untouched (one row per case)
        [TestCase("negative vertexCount")]
        [TestCase("vertexCount beyond vertices")]
        [TestCase("negative triangleCount")]
        [TestCase("triangleCount beyond triangles")]
        [TestCase("vertexLocked too short")]
        [TestCase("remap too short")]
        [TestCase("index equal to vertexCount")]
        [TestCase("negative index")]
        [TestCase("index past vertexCount inside the array")]
        public void SimplifyRejectsBadInputLeavingArraysUntouched(string row)
        {
            SimplifyCase c = Check.Row(SimplifyRejections, r => r.Name, row);
            Mesh m = LockedStrip();
            m.Locked = new byte[c.LockedLength];
            m.Remap = Check.Fill(c.RemapLength, 0x55555555);
            if (c.BadTriangle.HasValue) m.Triangles[1] = c.BadTriangle.Value;
            Mesh before = m.Clone();
            Action call = () => WorldNativeApi.SimplifyMesh(0.0f, 0.0f, m.Vertices, m.Locked, c.VertexCount, m.Triangles,
                                                            c.TriangleCount, m.Remap, true, false);
            ArgumentException e = Check.Throws(c.Exception, c.Param, call, c.Name);
            Check.True(e.Message.Length > 0, c.Name + ": no message");
            Check.SameBytes(before.Vertices, m.Vertices, c.Name + ": vertices");
            Check.SameBytes(before.Triangles, m.Triangles, c.Name + ": triangles");
            Check.SameBytes(before.Remap, m.Remap, c.Name + ": remap");
        }

        // SimplifyMesh: bad input rejected, arrays untouched (the message)
        [Test]
        public void SimplifyRejectionNamesTheTriangleCornerAndRange()
        {
            // The message names the triangle, the corner and the range.
            Mesh bad = LockedStrip();
            bad.Triangles[2] = new Triangle(1, 2, 9, 6);
            var message = Check.Throws<ArgumentOutOfRangeException>("triangles", () => WorldNativeApi.SimplifyMesh(
                0.0f, 0.0f, bad.Vertices, bad.Locked, 6, bad.Triangles, 4, bad.Remap, true, false), "message").Message;
            Check.True(message.Contains("triangles[2].i2") && message.Contains("9") && message.Contains("[0, 6)"), message);
        }

        [Test]
        public void EverySimplifyRejectionRowHasATestCase()
        {
            Check.EveryRowHasATestCase(typeof(MeshTests), "SimplifyRejectsBadInputLeavingArraysUntouched",
                                       Array.ConvertAll(SimplifyRejections, r => r.Name));
        }

        const string ExpectedObj = "#$vertices 3\n#faces 1\nv 0.000000 0.000000 0.000000\nv 1.000000 0.000000 0.000000\n" +
                                   "v 0.000000 1.000000 0.000000\nf 1 2 3\n";

        // WriteMeshObj: writes mesh-3-1.obj line for line (one form per case)
        [TestCase(Form.Checked)]
        [TestCase(Form.RawArray)]
        [TestCase(Form.Pointer)]
        public void WriteMeshObjWritesTheFileLineForLine(Form form)
        {
            var vertices = new[] { new Vector3(0, 0, 0), new Vector3(1, 0, 0), new Vector3(0, 1, 0) };
            var triangles = new[] { new Triangle(0, 1, 2, 42) };
            using (new TempWorkDir())
            {
                if (form == Form.Checked) WorldNativeApi.WriteMeshObj(vertices, triangles);
                if (form == Form.RawArray) NativeMethods.WriteMeshObj(vertices, IntPtr.Zero, 3, triangles, 1);
                if (form == Form.Pointer)
                    fixed (Vector3* v = vertices)
                    fixed (Triangle* t = triangles)
                        NativeMethods.WriteMeshObj(v, null, 3, t, 1);
                Check.Equal(ExpectedObj, Encoding.ASCII.GetString(File.ReadAllBytes("mesh-3-1.obj")), Forms[(int)form]);
            }
        }

        // WriteMeshObj: writes mesh-3-1.obj line for line (the empty mesh)
        [Test]
        public void WriteMeshObjWritesAnEmptyMesh()
        {
            using (new TempWorkDir())
            {
                WorldNativeApi.WriteMeshObj(ReadOnlySpan<Vector3>.Empty, ReadOnlySpan<Triangle>.Empty);
                Check.Equal("#$vertices 0\n#faces 0\n", File.ReadAllText("mesh-0-0.obj"), "empty mesh");
            }
        }
    }
}
