// The voxel exports take Int3 by value, which Burst's DllImport refuses. Each platform's
// C calling convention passes a 12-byte struct of three int32 in a way that pointers or
// integers can spell exactly, so the form is chosen per platform at compile time. Editor
// defines come first: the editor also defines the active build target's player symbols.
#if UNITY_EDITOR_WIN
#define WN_INT3_BY_POINTER
#elif UNITY_EDITOR_LINUX
#define WN_INT3_SPLIT
#elif UNITY_EDITOR
// macOS editor: no plugin ships for it, so no declarations (see below).
#elif UNITY_STANDALONE_WIN
#define WN_INT3_BY_POINTER
#elif UNITY_STANDALONE_LINUX
#define WN_INT3_SPLIT
#elif UNITY_WEBGL
#define WN_INT3_BY_POINTER
#endif

#if WN_INT3_BY_POINTER || WN_INT3_SPLIT
using System.Runtime.InteropServices;

namespace Korvella.WorldNative
{
    /// <summary>
    /// RasterizeOctree, FindExposedFaces and StepFluid declared for Burst: only the types that
    /// Burst's DllImport documents (numeric types, IntPtr and pointers to those; no struct by
    /// value, no pointer to a struct of several fields), ABI-identical to the by-value exports
    /// on this platform. Nothing is checked. Portable call sites use <see cref="BurstVoxel"/>,
    /// which packs the Int3 values for whichever form this platform has.
    ///
    /// Windows x64 (UNITY_EDITOR_WIN, UNITY_STANDALONE_WIN): a struct whose size is not 1, 2,
    /// 4 or 8 bytes travels as a pointer to a copy that the caller makes, in the argument's
    /// own register or stack slot. So an int* to three ints (x, y, z) in its place is the same
    /// call; pass a pointer to a local copy, since the callee owns that copy and may write to it.
    ///
    /// Linux x86-64 and arm64 (UNITY_EDITOR_LINUX, UNITY_STANDALONE_LINUX): System V x86-64
    /// and AAPCS64 both pass a 12-byte struct of int32 as two 64-bit integer slots, x | y &lt;&lt; 32
    /// and then z (upper half unread), in two consecutive registers, or, when fewer than two
    /// are left, wholly on the stack as two 8-byte slots. Two int64 parameters take the same
    /// registers and slots as long as both fit or neither does; they would differ only where
    /// one register is left (SysV: rdi, rsi, rdx, rcx, r8, r9; AAPCS64: x0-x7, after which a
    /// composite also sets every later integer argument on the stack). That never happens here:
    ///   RasterizeOctree: nodes, node, types, densities take registers 1-4, extent 5-6 (r8, r9;
    ///     x4, x5); dims: SysV has no register left, so stack slots 0-1 and windowX..halfSize
    ///     slots 2-8; AAPCS64 x6-x7, then the seven int32 in stack slots 0-6.
    ///   FindExposedFaces: extent in registers 1-2, types 3, densities 4, dims 5-6; then
    ///     SysV: faces, capacity, count in stack slots 0-2; AAPCS64: faces x6, capacity x7,
    ///     count stack slot 0.
    ///   StepFluid: flags 1, levels 2, dims 3-4, extent 5-6, all in registers on both; rate
    ///     goes in the first vector register (xmm0, v0) in every form.
    /// Int32 arguments on the stack fill an 8-byte slot in both conventions.
    ///
    /// WebGL (UNITY_WEBGL): the WebAssembly C ABI, like Windows x64, passes a struct by value
    /// as a pointer to a copy that the caller makes, so the same int* form is the same call
    /// (the linker compares them: a declaration whose WebAssembly signature differs from the
    /// export's is reported, and calls through it trap). Every declaration binds "__Internal" there (see
    /// <see cref="NativeMethods.Library"/>); Burst itself does not compile for WebGL, so
    /// there these are plain IL2CPP calls.
    ///
    /// Other platforms (the macOS editor, consoles, mobile): no worldnative library ships
    /// for them and these declarations are left out; guard code that uses this class or
    /// <see cref="BurstVoxel"/> with the same defines. Windows on arm64 would need another
    /// form (its convention passes 12-byte structs in registers); the package ships x86-64 only.
    /// </summary>
    public static unsafe class BurstNativeMethods
    {
#if WN_INT3_BY_POINTER
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void RasterizeOctree(uint* nodes, ushort node, byte* types, byte* densities,
            int* extent, int* dims, int windowX, int windowY, int windowZ, int nodeX, int nodeY, int nodeZ,
            int halfSize);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void FindExposedFaces(int* extent, byte* types, byte* densities, int* dims,
            uint* faces, int capacity, int* count);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void StepFluid(byte* flags, float* levels, int* dims, int* extent, float rate);
#else
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "RasterizeOctree")]
        public static extern void RasterizeOctree(uint* nodes, ushort node, byte* types, byte* densities,
            long extentXY, long extentZ, long dimsXY, long dimsZ, int windowX, int windowY, int windowZ, int nodeX,
            int nodeY, int nodeZ, int halfSize);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "FindExposedFaces")]
        public static extern void FindExposedFaces(long extentXY, long extentZ, byte* types, byte* densities,
            long dimsXY, long dimsZ, uint* faces, int capacity, int* count);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void StepFluid(byte* flags, float* levels, long dimsXY, long dimsZ, long extentXY,
            long extentZ, float rate);

        /// <summary>The first integer slot of an Int3: x in the low half, y in the high half.</summary>
        public static long XY(Int3 v) => (long)(uint)v.x | (long)v.y << 32;

        /// <summary>The second integer slot of an Int3: z.</summary>
        public static long Z(Int3 v) => v.z;
#endif
    }

    /// <summary>
    /// The three voxel exports with Int3 arguments, for Burst jobs on every platform that has
    /// <see cref="BurstNativeMethods"/>: plain static methods (Burst compiles them into the
    /// job) that pass the Int3 values in this platform's form. Nothing is checked: the
    /// callers' guarantees of <see cref="NativeMethods"/> hold.
    /// </summary>
    public static unsafe class BurstVoxel
    {
        public static void RasterizeOctree(uint* nodes, ushort node, byte* types, byte* densities, Int3 extent,
            Int3 dims, int windowX, int windowY, int windowZ, int nodeX, int nodeY, int nodeZ, int halfSize)
        {
#if WN_INT3_BY_POINTER
            BurstNativeMethods.RasterizeOctree(nodes, node, types, densities, (int*)&extent, (int*)&dims, windowX,
                windowY, windowZ, nodeX, nodeY, nodeZ, halfSize);
#else
            BurstNativeMethods.RasterizeOctree(nodes, node, types, densities, BurstNativeMethods.XY(extent),
                BurstNativeMethods.Z(extent), BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims), windowX,
                windowY, windowZ, nodeX, nodeY, nodeZ, halfSize);
#endif
        }

        public static void FindExposedFaces(Int3 extent, byte* types, byte* densities, Int3 dims, uint* faces,
            int capacity, int* count)
        {
#if WN_INT3_BY_POINTER
            BurstNativeMethods.FindExposedFaces((int*)&extent, types, densities, (int*)&dims, faces, capacity, count);
#else
            BurstNativeMethods.FindExposedFaces(BurstNativeMethods.XY(extent), BurstNativeMethods.Z(extent), types,
                densities, BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims), faces, capacity, count);
#endif
        }

        public static void StepFluid(byte* flags, float* levels, Int3 dims, Int3 extent, float rate)
        {
#if WN_INT3_BY_POINTER
            BurstNativeMethods.StepFluid(flags, levels, (int*)&dims, (int*)&extent, rate);
#else
            BurstNativeMethods.StepFluid(flags, levels, BurstNativeMethods.XY(dims), BurstNativeMethods.Z(dims),
                BurstNativeMethods.XY(extent), BurstNativeMethods.Z(extent), rate);
#endif
        }
    }
}
#endif
