using System;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // RasterizeOctree, FindExposedFaces and StepFluid through the checked layer, the raw array
    // declarations and the pointer overloads, and the checked layer's rejections.
    [TestFixture]
    public unsafe class VoxelTests
    {
        const byte Untouched = 0xEE;
        const uint UntouchedFace = 0xDEADBEEF;
        static readonly string[] Forms = Check.FormNames;

        static uint Branch(int firstChild, uint low = 0) => (uint)firstChild << 16 | low;

        // A branch at 0 whose leaves 1 to 8 hold types 0 to 7 and densities 100 to 107.
        static uint[] ChildOrderTree()
        {
            var nodes = new uint[9];
            nodes[0] = Branch(1);
            for (uint i = 0; i < 8; ++i) nodes[1 + i] = (100 + i) << 8 | i;
            return nodes;
        }

        static void Rasterize(Form form, uint[] nodes, ushort node, byte[] types, byte[] densities, Int3 extent,
                              Int3 dims, int windowX, int windowY, int windowZ, int nodeX, int nodeY, int nodeZ,
                              int halfSize)
        {
            if (form == Form.Checked)
                WorldNativeApi.RasterizeOctree(nodes, node, types, densities, extent, dims, windowX, windowY, windowZ,
                                               nodeX, nodeY, nodeZ, halfSize);
            if (form == Form.RawArray)
                NativeMethods.RasterizeOctree(nodes, node, types, densities, extent, dims, windowX, windowY, windowZ,
                                              nodeX, nodeY, nodeZ, halfSize);
            if (form == Form.Pointer)
                fixed (uint* n = nodes)
                fixed (byte* t = types)
                fixed (byte* d = densities)
                    NativeMethods.RasterizeOctree(n, node, t, d, extent, dims, windowX, windowY, windowZ, nodeX, nodeY,
                                                  nodeZ, halfSize);
        }

        // RasterizeOctree: child order matches array order
        [TestCase(Form.Checked)]
        [TestCase(Form.RawArray)]
        [TestCase(Form.Pointer)]
        public void RasterizeWritesChildrenInArrayOrder(Form form)
        {
            byte[] types = Check.Fill(8, Untouched), densities = Check.Fill(8, Untouched);
            Rasterize(form, ChildOrderTree(), 0, types, densities, new Int3(2, 2, 2), new Int3(2, 2, 2), 0, 0, 0, 0, 0,
                      0, 1);
            for (int i = 0; i < 8; ++i)
            {
                Check.Equal((byte)i, types[i], Forms[(int)form] + ", type " + i);
                Check.Equal((byte)(100 + i), densities[i], Forms[(int)form] + ", density " + i);
            }
        }

        // RasterizeOctree: clipped leaf, extent and dims kept apart (first half)
        [Test]
        public void RasterizeClipsALeafToTheWindow()
        {
            // A leaf of edge 4 cornered at x = -2 covers lx 0 and 1 of a 4x4x4 window: elements 0 to 31.
            byte[] types = Check.Fill(64, Untouched), densities = Check.Fill(64, Untouched);
            WorldNativeApi.RasterizeOctree(new uint[] { 0x0507 }, 0, types, densities, new Int3(4, 4, 4),
                                           new Int3(4, 4, 4), 0, 0, 0, -2, 0, 0, 2);
            for (int i = 0; i < 64; ++i)
            {
                Check.Equal(i < 32 ? (byte)7 : Untouched, types[i], "clipped type " + i);
                Check.Equal(i < 32 ? (byte)5 : Untouched, densities[i], "clipped density " + i);
            }
        }

        // RasterizeOctree: clipped leaf, extent and dims kept apart (second half)
        [TestCase(Form.Checked)]
        [TestCase(Form.RawArray)]
        [TestCase(Form.Pointer)]
        public void RasterizeKeepsExtentAndDimsApart(Form form)
        {
            // extent (1, 2, 3) inside arrays of dims (1, 4, 5): only the 2x3 corner is written.
            string name = Forms[(int)form];
            byte[] t = new byte[20], d = new byte[20];
            Rasterize(form, new uint[] { 0x0A0B }, 0, t, d, new Int3(1, 2, 3), new Int3(1, 4, 5), 0, 0, 0, 0, 0, 0, 4);
            for (int y = 0; y < 4; ++y)
                for (int z = 0; z < 5; ++z)
                {
                    bool inside = y < 2 && z < 3;
                    Check.Equal(inside ? (byte)0x0B : (byte)0, t[z + y * 5], name + ", type at y " + y + " z " + z);
                    Check.Equal(inside ? (byte)0x0A : (byte)0, d[z + y * 5], name + ", density at y " + y + " z " + z);
                }
        }

        sealed class RasterCase
        {
            public string Name;
            public Type Exception;
            public string Param;
            public uint[] Nodes;
            public ushort Node;
            public int TypesLength = 8, DensitiesLength = 8;
            public Int3 Extent = new Int3(2, 2, 2), Dims = new Int3(2, 2, 2);
            public int HalfSize = 1;
        }

        static readonly RasterCase[] RasterRejections = {
            new RasterCase { Name = "halfSize 3", Exception = typeof(ArgumentOutOfRangeException), Param = "halfSize", HalfSize = 3 },
            new RasterCase { Name = "halfSize -2", Exception = typeof(ArgumentOutOfRangeException), Param = "halfSize", HalfSize = -2 },
            new RasterCase { Name = "root outside nodes", Exception = typeof(ArgumentOutOfRangeException), Param = "node", Node = 9 },
            new RasterCase { Name = "extent.y > dims.y", Exception = typeof(ArgumentException), Param = "extent",
                             Extent = new Int3(2, 3, 2) },
            new RasterCase { Name = "extent.z > dims.z", Exception = typeof(ArgumentException), Param = "extent",
                             Extent = new Int3(1, 2, 3), Dims = new Int3(4, 2, 2) },
            new RasterCase { Name = "types too short", Exception = typeof(ArgumentException), Param = "types", TypesLength = 7 },
            new RasterCase { Name = "densities too short", Exception = typeof(ArgumentException), Param = "densities",
                             DensitiesLength = 7 },
            new RasterCase { Name = "arrays shorter than extent.x*dims.y*dims.z", Exception = typeof(ArgumentException),
                             Param = "types", Extent = new Int3(2, 1, 1), Dims = new Int3(2, 2, 3), TypesLength = 7,
                             DensitiesLength = 7 },
            new RasterCase { Name = "a child outside nodes", Exception = typeof(ArgumentException), Param = "nodes",
                             Nodes = new ArraySegment<uint>(ChildOrderTree(), 0, 8).ToArray() },
        };

        // RasterizeOctree: bad input rejected, arrays untouched (one row per case)
        [TestCase("halfSize 3")]
        [TestCase("halfSize -2")]
        [TestCase("root outside nodes")]
        [TestCase("extent.y > dims.y")]
        [TestCase("extent.z > dims.z")]
        [TestCase("types too short")]
        [TestCase("densities too short")]
        [TestCase("arrays shorter than extent.x*dims.y*dims.z")]
        [TestCase("a child outside nodes")]
        public void RasterizeRejectsBadInputLeavingArraysUntouched(string row)
        {
            RasterCase c = Check.Row(RasterRejections, r => r.Name, row);
            byte[] types = Check.Fill(c.TypesLength, Untouched), densities = Check.Fill(c.DensitiesLength, Untouched);
            uint[] nodes = c.Nodes ?? ChildOrderTree();
            ArgumentException e = Check.Throws(c.Exception, c.Param, () => WorldNativeApi.RasterizeOctree(
                nodes, c.Node, types, densities, c.Extent, c.Dims, 0, 0, 0, 0, 0, 0, c.HalfSize), c.Name);
            Check.True(e.Message.Length > 0, c.Name + ": no message");
            Check.SameBytes(Check.Fill(c.TypesLength, Untouched), types, c.Name + ": types");
            Check.SameBytes(Check.Fill(c.DensitiesLength, Untouched), densities, c.Name + ": densities");
        }

        // RasterizeOctree: bad input rejected, arrays untouched (the message)
        [Test]
        public void RasterizeRejectionNamesTheSizesInvolved()
        {
            var tooShort = Check.Throws<ArgumentException>("types", () => WorldNativeApi.RasterizeOctree(
                ChildOrderTree(), 0, new byte[7], new byte[8], new Int3(2, 2, 2), new Int3(2, 2, 2), 0, 0, 0, 0, 0, 0, 1),
                "message");
            Check.True(tooShort.Message.Contains("7") && tooShort.Message.Contains("8"), "message: " + tooShort.Message);
        }

        [Test(Description = "RasterizeOctree: only branches the window reaches need their children")]
        public void RasterizeNeedsOnlyTheChildrenOfBranchesTheWindowReaches()
        {
            // Root 0 at half size 2; its child 7 (octant x 1, y 1, z 1) is a branch whose
            // children 100 to 107 do not exist. The other children are leaves.
            var nodes = new uint[9];
            nodes[0] = Branch(1);
            for (int i = 0; i < 7; ++i) nodes[1 + i] = 0x0100u | (uint)(10 + i);
            nodes[8] = Branch(100);
            byte[] types = Check.Fill(64, Untouched), densities = Check.Fill(64, Untouched);
            Check.Throws<ArgumentException>("nodes", () => WorldNativeApi.RasterizeOctree(
                nodes, 0, types, densities, new Int3(4, 4, 4), new Int3(4, 4, 4), 0, 0, 0, 0, 0, 0, 2), "full window");
            Check.SameBytes(Check.Fill(64, Untouched), types, "types after rejection");
            // A window of x 0 and 1 never reaches child 7, so the native side reads no bad index.
            byte[] t = Check.Fill(32, Untouched), d = Check.Fill(32, Untouched);
            WorldNativeApi.RasterizeOctree(nodes, 0, t, d, new Int3(2, 4, 4), new Int3(2, 4, 4), 0, 0, 0, 0, 0, 0, 2);
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 4; ++y)
                    for (int z = 0; z < 4; ++z)
                    {
                        int child = (y >= 2 ? 2 : 0) | (z >= 2 ? 1 : 0);
                        Check.Equal((byte)(10 + child), t[z + (y + x * 4) * 4], "type at " + x + "," + y + "," + z);
                    }
            // Every 16-bit index lies inside 65536 nodes: children wrap from 0xFFFC to 3.
            var all = new uint[0x10000];
            all[5] = Branch(0xFFFC);
            ushort[] children = { 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF, 0, 1, 2, 3 };
            for (int i = 0; i < 8; ++i) all[children[i]] = 0x0100u | (uint)(20 + i);
            byte[] wt = new byte[8], wd = new byte[8];
            WorldNativeApi.RasterizeOctree(all, 5, wt, wd, new Int3(2, 2, 2), new Int3(2, 2, 2), 0, 0, 0, 0, 0, 0, 1);
            for (int i = 0; i < 8; ++i) Check.Equal((byte)(20 + i), wt[i], "wrapped child " + i);
        }

        // A 3x3x3 box whose only solid cell is the centre (type 1, density 0).
        static byte[] CentreTypes()
        {
            var types = new byte[27];
            types[13] = 1;
            return types;
        }

        static uint CentreCode(int direction) => 1u | 1u << 8 | 1u << 16 | (uint)direction << 24;

        // FindExposedFaces: centre cell gives six codes, capacity cuts the list (first half)
        [TestCase(Form.Checked)]
        [TestCase(Form.RawArray)]
        [TestCase(Form.Pointer)]
        public void FindExposedFacesGivesSixCodesForACentreCell(Form form)
        {
            var box = new Int3(3, 3, 3);
            // The same box inside arrays of dims (3, 4, 5), so that extent and dims cannot trade places.
            var dims = new Int3(3, 4, 5);
            byte[] types = new byte[60], densities = new byte[60];
            types[1 + (1 + 1 * 4) * 5] = 1;
            uint[] faces = Check.Fill(8, UntouchedFace);
            int count = -1;
            if (form == Form.Checked) count = WorldNativeApi.FindExposedFaces(box, types, densities, dims, faces);
            if (form == Form.RawArray)
                NativeMethods.FindExposedFaces(box, types, densities, dims, faces, faces.Length, out count);
            if (form == Form.Pointer)
                fixed (byte* t = types)
                fixed (byte* d = densities)
                fixed (uint* f = faces)
                {
                    int n = -1;
                    NativeMethods.FindExposedFaces(box, t, d, dims, f, faces.Length, &n);
                    count = n;
                }
            Check.Equal(6, count, Forms[(int)form] + ", count");
            for (int i = 0; i < 8; ++i)
                Check.Equal(i < 6 ? CentreCode(i) : UntouchedFace, faces[i], Forms[(int)form] + ", face " + i);
        }

        // FindExposedFaces: centre cell gives six codes, capacity cuts the list (second half)
        [Test]
        public void FindExposedFacesStopsAtCapacityAndTakesDensityOverType()
        {
            var box = new Int3(3, 3, 3);
            // The span length is the capacity: four codes, count 4, the rest of the array untouched.
            uint[] room = Check.Fill(8, UntouchedFace);
            int cut = WorldNativeApi.FindExposedFaces(box, CentreTypes(), new byte[27], box, new Span<uint>(room, 0, 4));
            Check.Equal(4, cut, "capacity 4, count");
            for (int i = 0; i < 8; ++i) Check.Equal(i < 4 ? CentreCode(i) : UntouchedFace, room[i], "capacity 4, face " + i);
            // Density decides when non-zero: 126 is solid whatever the type.
            byte[] dense = new byte[27];
            dense[13] = 126;
            Check.Equal(6, WorldNativeApi.FindExposedFaces(box, new byte[27], dense, box, new uint[6]), "density 126");
        }

        // FindExposedFaces: bad input rejected, faces untouched (one row per case)
        [TestCase("faces empty", "faces", 3, 3, 3, 27, 27, 0)]
        [TestCase("types too short", "types", 3, 3, 3, 26, 27, 8)]
        [TestCase("densities too short", "densities", 3, 3, 3, 27, 26, 8)]
        [TestCase("extent.y > dims.y", "extent", 3, 4, 3, 36, 36, 8)]
        [TestCase("extent.z > dims.z", "extent", 3, 3, 4, 36, 36, 8)]
        public void FindExposedFacesRejectsBadInputLeavingFacesUntouched(string name, string param, int extentX,
                                                                         int extentY, int extentZ, int typesLength,
                                                                         int densitiesLength, int facesLength)
        {
            var box = new Int3(3, 3, 3);
            var extent = new Int3(extentX, extentY, extentZ);
            byte[] types = new byte[typesLength], densities = new byte[densitiesLength];
            if (typesLength > 13) types[13] = 1;
            uint[] faces = Check.Fill(facesLength, UntouchedFace);
            Check.Throws<ArgumentException>(param, () => WorldNativeApi.FindExposedFaces(extent, types, densities, box, faces),
                                            name);
            Check.SameBytes(Check.Fill(facesLength, UntouchedFace), faces, name + ": faces");
        }

        // Every cell takes part (bit 6) and has no direction bits unless a case sets them.
        static byte[] FluidFlags(int cells)
        {
            return Check.Fill(cells, (byte)0x40);
        }

        static void Step(Form form, byte[] flags, float[] levels, Int3 dims, Int3 extent, float rate)
        {
            if (form == Form.Checked) WorldNativeApi.StepFluid(flags, levels, dims, extent, rate);
            if (form == Form.RawArray) NativeMethods.StepFluid(flags, levels, dims, extent, rate);
            if (form == Form.Pointer)
                fixed (byte* f = flags)
                fixed (float* l = levels)
                    NativeMethods.StepFluid(f, l, dims, extent, rate);
        }

        // StepFluid: fluid moves down, sideways and along a row
        [TestCase(Form.Checked)]
        [TestCase(Form.RawArray)]
        [TestCase(Form.Pointer)]
        public void StepFluidMovesDownSidewaysAndAlongARow(Form form)
        {
            var box = new Int3(3, 3, 3);
            const int centre = 13, below = 10, plusZ = 14;  // (1,1,1), (1,0,1), (1,1,2)
            string name = Forms[(int)form];
            // Full cell with only its down bit: everything moves to the cell below.
            byte[] flags = FluidFlags(27);
            flags[centre] |= 0x20;
            float[] levels = new float[27];
            levels[centre] = 1.0f;
            Step(form, flags, levels, box, box, 1.0f);
            float[] expected = new float[27];
            expected[below] = 1.0f;
            Check.SameBytes(expected, levels, name + ", down");

            // 0.8 beside 0.2 through +z with rate 0.5: the cap 0.25 moves.
            flags = FluidFlags(27);
            flags[centre] |= 0x01;
            levels = new float[27];
            levels[centre] = 0.8f;
            levels[plusZ] = 0.2f;
            Step(form, flags, levels, box, box, 0.5f);
            expected = new float[27];
            expected[centre] = 0.8f - 0.25f;
            expected[plusZ] = 0.2f + 0.25f;
            Check.SameBytes(expected, levels, name + ", sideways");

            // A row along +x with rate 2: the fluid travels the whole row in one step. The row
            // is the box (3, 1, 1) inside arrays of dims (3, 2, 2): elements 0, 4 and 8.
            byte[] row = new byte[12];
            float[] rowLevels = Check.Fill(12, 0.5f);
            for (int x = 0; x < 3; ++x)
            {
                row[4 * x] = 0x40 | 0x04;
                rowLevels[4 * x] = x == 0 ? 1 : 0;
            }
            float[] rowExpected = (float[])rowLevels.Clone();
            rowExpected[0] = 0;
            rowExpected[8] = 1;
            Step(form, row, rowLevels, new Int3(3, 2, 2), new Int3(3, 1, 1), 2.0f);
            Check.SameBytes(rowExpected, rowLevels, name + ", row");
        }

        // StepFluid: bad input rejected, levels untouched (one row per case)
        [TestCase("flags too short", "flags", 26, 27, 3, 3, 3)]
        [TestCase("levels too short", "levels", 27, 26, 3, 3, 3)]
        [TestCase("extent.y > dims.y", "extent", 27, 27, 3, 2, 4)]
        [TestCase("extent.z > dims.z", "extent", 27, 27, 3, 4, 2)]
        public void StepFluidRejectsBadInputLeavingLevelsUntouched(string name, string param, int flagsLength,
                                                                   int levelsLength, int dimsX, int dimsY, int dimsZ)
        {
            var box = new Int3(3, 3, 3);
            var dims = new Int3(dimsX, dimsY, dimsZ);
            byte[] flags = FluidFlags(flagsLength);
            flags[0] |= 0x3F;
            float[] levels = Check.Fill(levelsLength, 0.5f);
            levels[0] = 1.0f;
            float[] before = (float[])levels.Clone();
            Check.Throws<ArgumentException>(param, () => WorldNativeApi.StepFluid(flags, levels, dims, box, 1.0f), name);
            Check.SameBytes(before, levels, name + ": levels");
        }

        [Test(Description = "voxel exports: an empty box needs no arrays")]
        public void EmptyBoxNeedsNoArrays()
        {
            // An extent of 0 or less on any axis touches no cell, so the arrays may be empty
            // and dims anything; FindExposedFaces still reports 0.
            var empty = new Int3(0, 5, 5);
            WorldNativeApi.RasterizeOctree(new uint[] { 0x0101 }, 0, new byte[0], new byte[0], empty, new Int3(0, 0, 0),
                                           0, 0, 0, 0, 0, 0, 4);
            uint[] faces = Check.Fill(1, UntouchedFace);
            Check.Equal(0, WorldNativeApi.FindExposedFaces(new Int3(5, -1, 5), new byte[0], new byte[0], new Int3(0, 0, 0), faces),
                        "FindExposedFaces count");
            Check.Equal(UntouchedFace, faces[0], "FindExposedFaces face");
            WorldNativeApi.StepFluid(new byte[0], new float[0], new Int3(1, 1, 1), new Int3(5, 5, 0), 1.0f);
        }

        [Test]
        public void EveryRasterizeRejectionRowHasATestCase()
        {
            Check.EveryRowHasATestCase(typeof(VoxelTests), "RasterizeRejectsBadInputLeavingArraysUntouched",
                                       Array.ConvertAll(RasterRejections, r => r.Name));
        }
    }
}
