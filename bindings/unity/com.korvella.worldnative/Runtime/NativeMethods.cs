using System;
using System.Runtime.InteropServices;

namespace Korvella.WorldNative
{
    /// <summary>
    /// The nine worldnative exports, declared exactly as plugin/exports.h declares them.
    /// Nothing here checks anything: the native side validates no argument, so a wrong
    /// length or index corrupts memory. Prefer <see cref="WorldNativeApi"/>, which checks
    /// what each export leaves to its caller.
    ///
    /// Each export has one declaration over managed arrays and, where it takes arrays,
    /// an unsafe overload over pointers (arrays and out-counts as pointers, the
    /// SimplifyMesh flags as bytes) for NativeArray callers. The pointer overloads of
    /// exports without an Int3 argument can be called from Burst-compiled code:
    /// SimplifyMesh, WriteMeshObj, CountNonZero, SumVector3s, DoubleFloats and GetTestValue.
    /// Burst's DllImport takes only numeric types, IntPtr and pointers to those, so the
    /// overloads with record pointers (Vector3*, Triangle*) are plain methods that pass
    /// them on as float* and int* to a private declaration: the same call, which Burst
    /// compiles into the job. The voxel exports take Int3 by value, which Burst refuses:
    /// Burst code calls them through <see cref="BurstVoxel"/>.
    /// </summary>
    public static unsafe class NativeMethods
    {
        // The one place that names the library: every declaration of the package binds it.
        // A WebGL player links its native plugins into the player itself (the package's
        // Plugins/WebGL/libworldnative.a), and IL2CPP binds "__Internal" to what is linked in.
#if UNITY_WEBGL && !UNITY_EDITOR
        public const string Library = "__Internal";
#else
        public const string Library = "worldnative";
#endif

        // Dense voxel arrays: cell (x, y, z) is element z + (y + x*dims.y)*dims.z.
        // The caller keeps extent.y <= dims.y, extent.z <= dims.z and every array at
        // least extent.x*dims.y*dims.z elements long.

        /// <summary>Expands octree node <paramref name="node"/> into types/densities over the
        /// window of <paramref name="extent"/> cells starting at (windowX, windowY, windowZ).
        /// Every node index reached must lie inside nodes; halfSize is 0 or a power of two.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void RasterizeOctree([In] uint[] nodes, ushort node, [In, Out] byte[] types,
            [In, Out] byte[] densities, Int3 extent, Int3 dims, int windowX, int windowY, int windowZ,
            int nodeX, int nodeY, int nodeZ, int halfSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void RasterizeOctree(uint* nodes, ushort node, byte* types, byte* densities,
            Int3 extent, Int3 dims, int windowX, int windowY, int windowZ, int nodeX, int nodeY, int nodeZ,
            int halfSize);

        /// <summary>Writes up to <paramref name="capacity"/> (at least 1) packed face codes to faces;
        /// count == capacity means the list may have been cut short.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void FindExposedFaces(Int3 extent, [In] byte[] types, [In] byte[] densities,
            Int3 dims, [In, Out] uint[] faces, int capacity, out int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void FindExposedFaces(Int3 extent, byte* types, byte* densities, Int3 dims,
            uint* faces, int capacity, int* count);

        /// <summary>Advances the fluid levels one step in place. Note the order: dims before extent.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void StepFluid([In] byte[] flags, [In, Out] float[] levels, Int3 dims, Int3 extent,
            float rate);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void StepFluid(byte* flags, float* levels, Int3 dims, Int3 extent, float rate);

        /// <summary>Simplifies the mesh in place. vertexLocked and remap hold vertexCount entries and
        /// every triangle index lies in [0, vertexCount). The flags are one-byte booleans.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SimplifyMesh")]
        public static extern void SimplifyMesh(float maxError, float regularizerWeight,
            [In, Out] Vector3[] vertices, [In] byte[] vertexLocked, ref int vertexCount,
            [In, Out] Triangle[] triangles, ref int triangleCount, [In, Out] int[] remap,
            [MarshalAs(UnmanagedType.U1)] bool exhaustiveOnly, [MarshalAs(UnmanagedType.U1)] bool debug);

        /// <summary>Pointer overload; exhaustiveOnly and debug are 0 or 1.</summary>
        public static void SimplifyMesh(float maxError, float regularizerWeight, Vector3* vertices,
            byte* vertexLocked, int* vertexCount, Triangle* triangles, int* triangleCount, int* remap,
            byte exhaustiveOnly, byte debug)
        {
            SimplifyMesh(maxError, regularizerWeight, (float*)vertices, vertexLocked, vertexCount, (int*)triangles,
                triangleCount, remap, exhaustiveOnly, debug);
        }

        // Three floats per vertex, four ints per triangle: the records' own layout.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SimplifyMesh")]
        static extern void SimplifyMesh(float maxError, float regularizerWeight, float* vertices,
            byte* vertexLocked, int* vertexCount, int* triangles, int* triangleCount, int* remap,
            byte exhaustiveOnly, byte debug);

        /// <summary>Writes "mesh-&lt;vertexCount&gt;-&lt;triangleCount&gt;.obj" in the current
        /// directory. <paramref name="reserved"/> is never read.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "WriteMeshObj")]
        public static extern void WriteMeshObj([In] Vector3[] vertices, IntPtr reserved, int vertexCount,
            [In] Triangle[] triangles, int triangleCount);

        public static void WriteMeshObj(Vector3* vertices, void* reserved, int vertexCount, Triangle* triangles,
            int triangleCount)
        {
            WriteMeshObj((float*)vertices, (IntPtr)reserved, vertexCount, (int*)triangles, triangleCount);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "WriteMeshObj")]
        static extern void WriteMeshObj(float* vertices, IntPtr reserved, int vertexCount, int* triangles,
            int triangleCount);

        // Interop probes. A count of zero or less reads no array.

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "CountNonZero")]
        public static extern int CountNonZero([In] byte[] bytes, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "CountNonZero")]
        public static extern int CountNonZero(byte* bytes, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SumVector3s")]
        public static extern float SumVector3s([In] Vector3[] vectors, int count);

        public static float SumVector3s(Vector3* vectors, int count) => SumVector3s((float*)vectors, count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SumVector3s")]
        static extern float SumVector3s(float* vectors, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "DoubleFloats")]
        public static extern void DoubleFloats([In, Out] float[] values, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "DoubleFloats")]
        public static extern void DoubleFloats(float* values, int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "GetTestValue")]
        public static extern float GetTestValue();
    }
}
