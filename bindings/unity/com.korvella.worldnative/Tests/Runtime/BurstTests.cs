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
#elif UNITY_WEBGL
#define WN_INT3_BY_POINTER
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
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void Int3ByValue(byte* flags, float* levels, Int3 dims, Int3 extent, float rate);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void HalvesSwapped(long extentZ, long extentXY, byte* types, byte* densities, long dimsXY,
            long dimsZ, uint* faces, int capacity, int* count);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void ManagedArray(uint[] nodes, ushort node, byte* types, byte* densities, long extentXY,
            long extentZ, long dimsXY, long dimsZ, int windowX, int windowY, int windowZ, int nodeX, int nodeY,
            int nodeZ, int halfSize);

        // The Windows form with a pointer to the whole record: the same call, but Burst's list
        // has pointers to its numeric types, not to a struct of three fields.
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void Int3Pointer(Int3* extent, byte* types, byte* densities, Int3* dims, uint* faces,
            int capacity, int* count);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SumVector3s")]
        public static extern float Vector3Pointer(Vector3* vectors, int count);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "WriteMeshObj")]
        public static extern void RecordAndVoidPointers(Vector3* vertices, void* reserved, int vertexCount,
            Triangle* triangles, int triangleCount);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SimplifyMesh")]
        public static extern void BoolFlags(float maxError, float regularizerWeight, float* vertices,
            byte* vertexLocked, int* vertexCount, int* triangles, int* triangleCount, int* remap,
            [MarshalAs(UnmanagedType.U1)] bool exhaustiveOnly, [MarshalAs(UnmanagedType.U1)] bool debug);
    }

    // Handle structs, which Burst's DllImport takes by value: one pointer or one integer field.
    public unsafe struct PointerHandle
    {
        public void* Ptr;
    }

    public struct IntegerHandle
    {
        public int Value;
    }

    // Every kind of type on Burst's list, to show that the check lets them through. Never called.
    static unsafe class ListedBurstTypes
    {
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "GetTestValue")]
        public static extern double Numbers(byte a, sbyte b, short c, ushort d, int e, uint f, long g, ulong h,
            float i, double j, IntPtr k, UIntPtr l);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "GetTestValue")]
        public static extern float* Pointers(byte* a, sbyte* b, short* c, ushort* d, int* e, uint* f, long* g,
            ulong* h, float* i, double* j, IntPtr* k, UIntPtr* l, PointerHandle* m);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "GetTestValue")]
        public static extern IntegerHandle HandlesAndReferences(PointerHandle a, IntegerHandle b, ref int c,
            ref double d);
    }

    // The declarations that Burst code calls: what Burst's DllImport accepts, the signature of
    // each platform's form, and, for BurstNativeMethods, the same results as the by-value
    // declarations on random boxes.
    [TestFixture]
    public unsafe class BurstTests
    {
        static readonly string[] VoxelExports = { "RasterizeOctree", "FindExposedFaces", "StepFluid" };

#if WN_INT3_BY_POINTER
        const string PlatformForm = "pointer";
#elif WN_INT3_SPLIT
        const string PlatformForm = "split";
#else
        const string PlatformForm = "none";  // no BurstNativeMethods
#endif

        static readonly Type[] Numeric = {
            typeof(byte), typeof(sbyte), typeof(short), typeof(ushort), typeof(int), typeof(uint), typeof(long),
            typeof(ulong), typeof(float), typeof(double), typeof(IntPtr), typeof(UIntPtr),
        };

        static bool IsInteger(Type t) => Array.IndexOf(Numeric, t) >= 0 && t != typeof(float) && t != typeof(double);

        // A struct of one field, a pointer or an integer.
        static bool IsHandle(Type t)
        {
            if (!t.IsValueType || t.IsPrimitive || t.IsEnum) return false;
            FieldInfo[] fields = t.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            return fields.Length == 1 && (fields[0].FieldType.IsPointer || IsInteger(fields[0].FieldType));
        }

        // Burst's documented list of what DllImport may take and return: the numeric types,
        // IntPtr and UIntPtr, its own vector types and handle structs; pointers and references
        // to those. Not bool or char, not a struct of several fields by value or by pointer, not
        // void*, not an array.
        static bool OnBurstsList(Type type)
        {
            if (type.IsPointer || type.IsByRef) type = type.GetElementType();
            return Array.IndexOf(Numeric, type) >= 0 || IsHandle(type) ||
                   type.FullName == "Unity.Burst.Intrinsics.v64" || type.FullName == "Unity.Burst.Intrinsics.v128" ||
                   type.FullName == "Unity.Burst.Intrinsics.v256";
        }

        static List<string> ListFaults(MethodInfo method)
        {
            var faults = new List<string>();
            string name = method.DeclaringType.Name + "." + method.Name;
            foreach (ParameterInfo p in method.GetParameters())
                if (!OnBurstsList(p.ParameterType))
                    faults.Add(name + ": parameter " + p.Name + " of type " + p.ParameterType.Name +
                               " is not on Burst's DllImport list");
            if (method.ReturnType != typeof(void) && !OnBurstsList(method.ReturnType))
                faults.Add(name + ": result of type " + method.ReturnType.Name + " is not on Burst's DllImport list");
            return faults;
        }

        // One declaration that Burst calls: the library, the convention, the types, and the C
        // signature of its export in the given form (DeclarationTests.PointerForm).
        static List<string> DeclarationFaults(MethodInfo method, string form)
        {
            var faults = ListFaults(method);
            var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
            string entry = import.EntryPoint ?? method.Name;
            string name = method.DeclaringType.Name + "." + method.Name;
            if (import.Value != DeclarationTests.ExpectedLibrary(method)) faults.Add(name + ": library " + import.Value);
            if (import.CallingConvention != CallingConvention.Cdecl)
                faults.Add(name + ": calling convention " + import.CallingConvention);
            if (!DeclarationTests.Exports.ContainsKey(entry))
            {
                faults.Add(name + ": unknown export " + entry);
                return faults;
            }
            string signature = DeclarationTests.Signature(method, entry);
            string expected = DeclarationTests.PointerForm(entry, form);
            if (signature != expected) faults.Add(name + ": " + signature + " instead of " + expected);
            return faults;
        }

        static string Entry(MethodInfo method) =>
            ((DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute))).EntryPoint ?? method.Name;

        // Every declaration of the package compiled in one platform's form that Burst code may
        // call: the pointer forms of NativeMethods (no array, no ref) and every declaration of
        // BurstNativeMethods ("none": the platform has none). Left out: NativeMethods' voxel
        // pointer forms, which take Int3 by value for managed callers (Burst code goes through
        // BurstVoxel), and the declarations over managed arrays.
        static List<string> BurstCallableFaults(Assembly package, string form)
        {
            var faults = new List<string>();
            Type native = package.GetType("Korvella.WorldNative.NativeMethods");
            Type burst = package.GetType("Korvella.WorldNative.BurstNativeMethods");
            if (native == null) faults.Add(package.GetName().Name + " has no NativeMethods");
            if ((burst == null) != (form == "none"))
                faults.Add(package.GetName().Name + (burst == null ? " lacks" : " has") + " BurstNativeMethods");
            if (native == null) return faults;

            var byValue = new List<string>();
            var seen = new Dictionary<string, int>();
            foreach (MethodInfo method in DeclarationTests.PInvokes(new[] { native }))
            {
                if (Array.Exists(method.GetParameters(), p => p.ParameterType.IsArray || p.ParameterType.IsByRef))
                    continue;
                string entry = Entry(method);
                bool int3ByValue = Array.Exists(method.GetParameters(), p => p.ParameterType.Name == "Int3");
                if (int3ByValue && Array.IndexOf(VoxelExports, entry) >= 0)
                {
                    byValue.Add(entry);
                    continue;
                }
                faults.AddRange(DeclarationFaults(method, "value"));
                int n;
                seen.TryGetValue(entry, out n);
                seen[entry] = n + 1;
            }
            byValue.Sort(StringComparer.Ordinal);
            if (string.Join(", ", byValue) != "FindExposedFaces, RasterizeOctree, StepFluid")
                faults.Add("NativeMethods: voxel pointer forms by value: " + string.Join(", ", byValue));
            foreach (string entry in DeclarationTests.Exports.Keys)
            {
                int n;
                seen.TryGetValue(entry, out n);
                if (Array.IndexOf(VoxelExports, entry) < 0 && n != 1)
                    faults.Add("NativeMethods: " + n + " pointer forms of " + entry);
            }

            if (burst == null) return faults;
            seen.Clear();
            foreach (MethodInfo method in DeclarationTests.PInvokes(new[] { burst }))
            {
                string entry = Entry(method);
                if (Array.IndexOf(VoxelExports, entry) < 0)
                {
                    faults.Add("BurstNativeMethods." + method.Name + ": unexpected export " + entry);
                    continue;
                }
                faults.AddRange(DeclarationFaults(method, form));
                int n;
                seen.TryGetValue(entry, out n);
                seen[entry] = n + 1;
            }
            foreach (string entry in VoxelExports)
            {
                int n;
                seen.TryGetValue(entry, out n);
                if (n != 1) faults.Add("BurstNativeMethods: " + n + " declarations of " + entry);
            }
            return faults;
        }

        [Test(Description = "Burst declarations: only types on Burst's list, this platform's form")]
        public void PlatformBurstDeclarationsTakeOnlyTypesOnBurstsList()
        {
            List<string> faults = BurstCallableFaults(typeof(NativeMethods).Assembly, PlatformForm);
            Check.True(faults.Count == 0, string.Join("; ", faults));
        }

        // The package as the other platforms compile it: Windows and WebGL (Int3 as a pointer to
        // its ints) and a platform without Burst declarations, such as the macOS editor.
        [TestCase("WN_TEST_WINDOWS_FORM", "pointer")]
        [TestCase("WN_TEST_WEBGL_FORM", "pointer")]
        [TestCase("WN_TEST_OTHER_PLATFORM_FORM", "none")]
        public void OtherFormsBurstDeclarationsTakeOnlyTypesOnBurstsList(string variable, string form)
        {
            string path = Check.FromEnvironment(variable, "the package compiled in another platform's form");
            Check.True(File.Exists(path), "no assembly at " + path);
            List<string> faults = BurstCallableFaults(Assembly.LoadFrom(path), form);
            Check.True(faults.Count == 0, string.Join("; ", faults));
        }

        [Test(Description = "Burst declarations: the check flags what Burst's list lacks and wrong signatures")]
        public void BurstCheckFlagsWhatBurstsListLacksAndWrongSignatures()
        {
            var rows = new[] {
                new { Method = "Int3ByValue", Form = "split", Faults = new[] { "parameter dims of type Int3 is not on",
                                                                              "parameter extent of type Int3 is not on" } },
                new { Method = "HalvesSwapped", Form = "split", Faults = new[] { "extentZ:i64 extentXY:i64 types:u8*" } },
                new { Method = "ManagedArray", Form = "split", Faults = new[] { "parameter nodes of type UInt32[] is not on" } },
                new { Method = "Int3Pointer", Form = "pointer", Faults = new[] { "parameter extent of type Int3* is not on",
                                                                                "parameter dims of type Int3* is not on" } },
                new { Method = "Vector3Pointer", Form = "value", Faults = new[] { "parameter vectors of type Vector3* is not on" } },
                new { Method = "RecordAndVoidPointers", Form = "value",
                      Faults = new[] { "parameter vertices of type Vector3* is not on", "parameter reserved of type Void* is not on",
                                       "parameter triangles of type Triangle* is not on" } },
                new { Method = "BoolFlags", Form = "value", Faults = new[] { "parameter exhaustiveOnly of type Boolean is not on",
                                                                            "parameter debug of type Boolean is not on" } },
            };
            Check.Equal(rows.Length, DeclarationTests.PInvokes(new[] { typeof(BadBurstDeclarations) }).Count,
                        "planted declarations against table rows");
            foreach (var row in rows)
            {
                List<string> faults = DeclarationFaults(typeof(BadBurstDeclarations).GetMethod(row.Method), row.Form);
                foreach (string fault in row.Faults)
                    Check.True(faults.Exists(f => f.StartsWith("BadBurstDeclarations." + row.Method + ": ") && f.Contains(fault)),
                               row.Method + ": '" + fault + "' not among: " + string.Join("; ", faults));
            }
            foreach (MethodInfo method in DeclarationTests.PInvokes(new[] { typeof(ListedBurstTypes) }))
            {
                List<string> faults = ListFaults(method);
                Check.True(faults.Count == 0, string.Join("; ", faults));
            }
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
                    BurstNativeMethods.RasterizeOctree(n, node, pt1, pd1, (int*)&e, (int*)&d, windowX, windowY, windowZ,
                                                       nodeX, nodeY, nodeZ, halfSize);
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
                    BurstNativeMethods.FindExposedFaces((int*)&e, t, d, (int*)&s, p1, capacity, &c1);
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
                    BurstNativeMethods.StepFluid(f, p1, (int*)&d, (int*)&e, rate);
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
