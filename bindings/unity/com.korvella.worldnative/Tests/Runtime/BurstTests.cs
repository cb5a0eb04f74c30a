// The form of the Burst declarations, chosen by the same defines as the package's.
#if UNITY_EDITOR_WIN
#define WN_INT3_BY_POINTER
#elif UNITY_EDITOR_LINUX
#define WN_INT3_SPLIT
#elif UNITY_EDITOR
#elif UNITY_STANDALONE_WIN
#define WN_INT3_BY_POINTER
#elif UNITY_STANDALONE_LINUX
#define WN_INT3_SPLIT
#endif

using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // Burst-style declarations that break the rules, to show that the check catches them. Never called.
    static unsafe class BadBurstDeclarations
    {
        [DllImport("worldnative", CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void Int3ByValue(byte* flags, float* levels, Int3 dims, Int3 extent, float rate);

        [DllImport("worldnative", CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void HalvesSwapped(long extentZ, long extentXY, byte* types, byte* densities, long dimsXY,
            long dimsZ, uint* faces, int capacity, int* count);

        [DllImport("worldnative", CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void ManagedArray(uint[] nodes, ushort node, byte* types, byte* densities, long extentXY,
            long extentZ, long dimsXY, long dimsZ, int windowX, int windowY, int windowZ, int nodeX, int nodeY,
            int nodeZ, int halfSize);
    }

    // BurstNativeMethods: what Burst's DllImport accepts, the signature of each form, and the
    // same results as the by-value declarations on random boxes.
    [TestFixture]
    public unsafe class BurstTests
    {
        static readonly string[] VoxelExports = { "RasterizeOctree", "FindExposedFaces", "StepFluid" };

#if WN_INT3_BY_POINTER
        const string PlatformForm = "pointer";
#elif WN_INT3_SPLIT
        const string PlatformForm = "split";
#endif

        // Burst declarations: pointers and primitives only, System V form (the form this
        // platform compiles: System V on Linux, as the command-line run compiles the package)
        [Test]
        public void PlatformBurstDeclarationsTakeOnlyPointersAndPrimitives()
        {
#if WN_INT3_BY_POINTER || WN_INT3_SPLIT
            List<string> faults = BurstFaults(typeof(BurstNativeMethods), PlatformForm);
            Check.True(faults.Count == 0, string.Join("; ", faults));
#else
            Assert.Ignore("the package has no Burst declarations on this platform");
#endif
        }

        // The C signature in a Burst form: each Int3 becomes two int64 slots (split) or a pointer.
        static string Expected(string entry, string form)
        {
            var tokens = new List<string>();
            foreach (string token in DeclarationTests.Exports[entry].Split(' '))
            {
                if (!token.EndsWith(":Int3"))
                {
                    tokens.Add(token);
                    continue;
                }
                string name = token.Substring(0, token.Length - ":Int3".Length);
                if (form == "split")
                {
                    tokens.Add(name + "XY:i64");
                    tokens.Add(name + "Z:i64");
                }
                else
                    tokens.Add(name + ":Int3*");
            }
            return string.Join(" ", tokens);
        }

        // Burst's DllImport takes blittable primitives and pointers; bool and char need marshalling.
        static bool BurstAccepts(Type type)
        {
            if (type.IsPointer) return true;
            return type == typeof(void) || type == typeof(byte) || type == typeof(sbyte) || type == typeof(short) ||
                   type == typeof(ushort) || type == typeof(int) || type == typeof(uint) || type == typeof(long) ||
                   type == typeof(ulong) || type == typeof(float) || type == typeof(double) || type == typeof(IntPtr);
        }

        static List<string> BurstFaults(Type type, string form)
        {
            var faults = new List<string>();
            var seen = new Dictionary<string, int>();
            foreach (MethodInfo method in DeclarationTests.PInvokes(new[] { type }))
            {
                var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
                string entry = import.EntryPoint ?? method.Name;
                string name = type.Name + "." + method.Name;
                if (import.Value != "worldnative") faults.Add(name + ": library " + import.Value);
                if (import.CallingConvention != CallingConvention.Cdecl)
                    faults.Add(name + ": calling convention " + import.CallingConvention);
                if (Array.IndexOf(VoxelExports, entry) < 0)
                {
                    faults.Add(name + ": unexpected export " + entry);
                    continue;
                }
                int n;
                seen.TryGetValue(entry, out n);
                seen[entry] = n + 1;
                var tokens = new List<string>();
                foreach (ParameterInfo p in method.GetParameters())
                {
                    if (!BurstAccepts(p.ParameterType))
                        faults.Add(name + ": parameter " + p.Name + " of type " + p.ParameterType.Name +
                                   " is neither a pointer nor a primitive");
                    bool unused;
                    tokens.Add(p.Name + ":" + DeclarationTests.Token(p, out unused));
                }
                if (!BurstAccepts(method.ReturnType)) faults.Add(name + ": result of type " + method.ReturnType.Name);
                bool none;
                tokens.Add("->");
                tokens.Add(DeclarationTests.Token(method.ReturnParameter, out none));
                string signature = string.Join(" ", tokens);
                if (signature != Expected(entry, form))
                    faults.Add(name + ": " + signature + " instead of " + Expected(entry, form));
            }
            if (type != typeof(BadBurstDeclarations))
                foreach (string entry in VoxelExports)
                {
                    int n;
                    seen.TryGetValue(entry, out n);
                    if (n != 1) faults.Add(type.Name + ": " + n + " declarations of " + entry);
                }
            return faults;
        }

        [Test(Description = "Burst declarations: pointers and primitives only, Windows form")]
        public void WindowsFormBurstDeclarationsTakeOnlyPointersAndPrimitives()
        {
            string path = Check.FromEnvironment("WN_TEST_WINDOWS_FORM", "the package compiled in its Windows form");
            Check.True(File.Exists(path), "no Windows-form assembly at " + path);
            Assembly windows = Assembly.LoadFrom(path);
            Type burst = windows.GetType("Korvella.WorldNative.BurstNativeMethods");
            Check.True(burst != null, "BurstNativeMethods missing from " + path);
            List<string> faults = BurstFaults(burst, "pointer");
            Check.True(faults.Count == 0, string.Join("; ", faults));
        }

        [Test(Description = "Burst declarations: the check flags by-value records, arrays and swapped halves")]
        public void BurstCheckFlagsByValueRecordsArraysAndSwappedHalves()
        {
            List<string> faults = BurstFaults(typeof(BadBurstDeclarations), "split");
            var names = new[] { "Int3ByValue", "HalvesSwapped", "ManagedArray" };
            foreach (string name in names)
                Check.True(faults.Exists(f => f.StartsWith("BadBurstDeclarations." + name + ":")),
                           name + " not flagged: " + string.Join("; ", faults));
            Check.True(faults.Exists(f => f.Contains("dims of type Int3 is neither")), "by-value Int3 not named");
            Check.True(faults.Exists(f => f.Contains("nodes of type UInt32[] is neither")), "array not named");
        }

        // A random box inside arrays of random dims (y and z at least the extent's), so that
        // extent and dims, and the halves of each, differ.
        static void RandomBox(Random r, int maxExtent, out Int3 extent, out Int3 dims)
        {
            extent = new Int3(r.Next(0, maxExtent + 1), r.Next(0, maxExtent + 1), r.Next(0, maxExtent + 1));
            dims = new Int3(r.Next(-5, 50), extent.y + r.Next(0, 3), extent.z + r.Next(0, 4));
        }

        static int Cells(Int3 extent, Int3 dims) => Math.Max(0, extent.x) * dims.y * dims.z;

        // A random tree whose branches have their children right after them, padded to 65536
        // words so that every 16-bit index lies inside.
        static uint[] RandomTree(Random r)
        {
            var nodes = new List<uint> { 0 };
            var open = new Stack<int>();
            open.Push(0);
            while (open.Count > 0)
            {
                int node = open.Pop();
                if (nodes.Count + 8 > 1500 || (node != 0 && r.Next(3) == 0))
                {
                    nodes[node] = (uint)r.Next(0x10000);
                    continue;
                }
                nodes[node] = (uint)nodes.Count << 16 | (uint)r.Next(0x10000);
                for (int i = 0; i < 8; ++i)
                {
                    open.Push(nodes.Count);
                    nodes.Add(0);
                }
            }
            var all = new uint[0x10000];
            nodes.CopyTo(all);
            return all;
        }

        static byte[] RandomBytes(Random r, int length)
        {
            var bytes = new byte[length];
            r.NextBytes(bytes);
            return bytes;
        }

        [Test(Description = "Burst declarations: RasterizeOctree equals the by-value call on random boxes")]
        public void BurstRasterizeOctreeEqualsTheByValueCallOnRandomBoxes()
        {
#if !(WN_INT3_BY_POINTER || WN_INT3_SPLIT)
            Assert.Ignore("the package has no Burst declarations on this platform");
#else
            var r = new Random(20);
            int written = 0;
            for (int round = 0; round < 200; ++round)
            {
                uint[] nodes = RandomTree(r);
                Int3 extent, dims;
                RandomBox(r, 12, out extent, out dims);
                int halfSize = 1 << r.Next(0, 5);
                int nodeX = r.Next(-20, 21), nodeY = r.Next(-20, 21), nodeZ = r.Next(-20, 21);
                int windowX = nodeX + r.Next(-4, 2 * halfSize), windowY = nodeY + r.Next(-4, 2 * halfSize),
                    windowZ = nodeZ + r.Next(-4, 2 * halfSize);
                ushort node = 0;
                byte[] types = RandomBytes(r, Cells(extent, dims)), densities = RandomBytes(r, types.Length);
                byte[] before = (byte[])types.Clone();
                byte[] t1 = (byte[])types.Clone(), d1 = (byte[])densities.Clone();
                byte[] t2 = (byte[])types.Clone(), d2 = (byte[])densities.Clone();
                fixed (uint* n = nodes)
                fixed (byte* pt0 = types, pd0 = densities, pt1 = t1, pd1 = d1, pt2 = t2, pd2 = d2)
                {
                    NativeMethods.RasterizeOctree(n, node, pt0, pd0, extent, dims, windowX, windowY, windowZ, nodeX,
                                                  nodeY, nodeZ, halfSize);
#if WN_INT3_BY_POINTER
                    // The callee owns the copies it is given.
                    Int3 e = extent, d = dims;
                    BurstNativeMethods.RasterizeOctree(n, node, pt1, pd1, &e, &d, windowX, windowY, windowZ, nodeX,
                                                       nodeY, nodeZ, halfSize);
#else
                    BurstNativeMethods.RasterizeOctree(n, node, pt1, pd1, BurstNativeMethods.XY(extent),
                        BurstNativeMethods.Z(extent), BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims), windowX,
                        windowY, windowZ, nodeX, nodeY, nodeZ, halfSize);
#endif
                    BurstVoxel.RasterizeOctree(n, node, pt2, pd2, extent, dims, windowX, windowY, windowZ, nodeX, nodeY,
                                               nodeZ, halfSize);
                }
                string what = "round " + round + ", extent " + extent + ", dims " + dims;
                Check.SameBytes(types, t1, what + ": types, " + PlatformForm);
                Check.SameBytes(densities, d1, what + ": densities, " + PlatformForm);
                Check.SameBytes(types, t2, what + ": types, BurstVoxel");
                Check.SameBytes(densities, d2, what + ": densities, BurstVoxel");
                if (!Same(before, types)) ++written;
            }
            Check.True(written >= 50, "only " + written + " of 200 rounds wrote any cell");
#endif
        }

        [Test(Description = "Burst declarations: FindExposedFaces equals the by-value call on random boxes")]
        public void BurstFindExposedFacesEqualsTheByValueCallOnRandomBoxes()
        {
#if !(WN_INT3_BY_POINTER || WN_INT3_SPLIT)
            Assert.Ignore("the package has no Burst declarations on this platform");
#else
            var r = new Random(21);
            int listed = 0;
            for (int round = 0; round < 200; ++round)
            {
                Int3 extent, dims;
                RandomBox(r, 14, out extent, out dims);
                int cells = Cells(extent, dims);
                byte[] types = new byte[cells], densities = new byte[cells];
                int share = r.Next(256);
                for (int i = 0; i < cells; ++i)
                {
                    bool solid = r.Next(256) < share;
                    if (r.Next(2) == 0) densities[i] = (byte)(solid ? r.Next(126, 256) : r.Next(1, 126));
                    types[i] = (byte)(solid || densities[i] != 0 ? r.Next(256) : 0);
                }
                int capacity = r.Next(4) == 0 ? r.Next(1, 40) : 6 * 14 * 14 * 14;
                uint[] f0 = Check.Fill(capacity, 0xDEADBEEFu), f1 = Check.Fill(capacity, 0xDEADBEEFu),
                       f2 = Check.Fill(capacity, 0xDEADBEEFu);
                int c0 = -1, c1 = -2, c2 = -3;
                fixed (byte* t = types, d = densities)
                fixed (uint* p0 = f0, p1 = f1, p2 = f2)
                {
                    NativeMethods.FindExposedFaces(extent, t, d, dims, p0, capacity, &c0);
#if WN_INT3_BY_POINTER
                    Int3 e = extent, s = dims;
                    BurstNativeMethods.FindExposedFaces(&e, t, d, &s, p1, capacity, &c1);
#else
                    BurstNativeMethods.FindExposedFaces(BurstNativeMethods.XY(extent), BurstNativeMethods.Z(extent), t,
                        d, BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims), p1, capacity, &c1);
#endif
                    BurstVoxel.FindExposedFaces(extent, t, d, dims, p2, capacity, &c2);
                }
                string what = "round " + round + ", extent " + extent + ", dims " + dims;
                Check.Equal(c0, c1, what + ": count, " + PlatformForm);
                Check.Equal(c0, c2, what + ": count, BurstVoxel");
                Check.SameBytes(f0, f1, what + ": faces, " + PlatformForm);
                Check.SameBytes(f0, f2, what + ": faces, BurstVoxel");
                if (c0 > 0) ++listed;
            }
            Check.True(listed >= 50, "only " + listed + " of 200 rounds listed any face");
#endif
        }

        [Test(Description = "Burst declarations: StepFluid equals the by-value call on random boxes")]
        public void BurstStepFluidEqualsTheByValueCallOnRandomBoxes()
        {
#if !(WN_INT3_BY_POINTER || WN_INT3_SPLIT)
            Assert.Ignore("the package has no Burst declarations on this platform");
#else
            var r = new Random(22);
            int moved = 0;
            for (int round = 0; round < 200; ++round)
            {
                Int3 extent, dims;
                RandomBox(r, 10, out extent, out dims);
                int cells = Cells(extent, dims);
                byte[] flags = new byte[cells];
                float[] levels = new float[cells];
                for (int i = 0; i < cells; ++i)
                {
                    flags[i] = (byte)(r.Next(0x40) | (r.Next(8) != 0 ? 0x40 : 0));
                    levels[i] = r.Next(65) / 64.0f;
                }
                // The rate travels in a vector register after the integer slots: vary it.
                float rate = r.Next(33) / 16.0f;
                float[] before = (float[])levels.Clone();
                float[] l1 = (float[])levels.Clone(), l2 = (float[])levels.Clone();
                fixed (byte* f = flags)
                fixed (float* p0 = levels, p1 = l1, p2 = l2)
                {
                    NativeMethods.StepFluid(f, p0, dims, extent, rate);
#if WN_INT3_BY_POINTER
                    Int3 d = dims, e = extent;
                    BurstNativeMethods.StepFluid(f, p1, &d, &e, rate);
#else
                    BurstNativeMethods.StepFluid(f, p1, BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims),
                        BurstNativeMethods.XY(extent), BurstNativeMethods.Z(extent), rate);
#endif
                    BurstVoxel.StepFluid(f, p2, dims, extent, rate);
                }
                string what = "round " + round + ", extent " + extent + ", dims " + dims + ", rate " + rate;
                Check.SameBytes(levels, l1, what + ": levels, " + PlatformForm);
                Check.SameBytes(levels, l2, what + ": levels, BurstVoxel");
                if (!Same(before, levels)) ++moved;
            }
            Check.True(moved >= 50, "only " + moved + " of 200 rounds moved any fluid");
#endif
        }

        static bool Same<T>(T[] a, T[] b) where T : struct
        {
            ReadOnlySpan<byte> x = MemoryMarshal.AsBytes(new ReadOnlySpan<T>(a));
            return x.SequenceEqual(MemoryMarshal.AsBytes(new ReadOnlySpan<T>(b)));
        }
    }
}
