// The package ships worldnative for the Windows and Linux editors and players (x86-64) and
// for WebGL players (where the job runs as IL2CPP code: Burst does not compile for WebGL);
// elsewhere (the macOS editor, consoles, mobile) BurstVoxel does not exist and this sample
// compiles to nothing.
#if UNITY_EDITOR_WIN || UNITY_EDITOR_LINUX || (!UNITY_EDITOR && (UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX || UNITY_WEBGL))
using Korvella.WorldNative;
using Unity.Collections;
using Unity.Collections.LowLevel.Unsafe;
using Unity.Jobs;
#if WN_BURST
using Unity.Burst;
#endif
using WnVector3 = Korvella.WorldNative.Vector3;

namespace Korvella.WorldNative.Samples.ChunkStreaming
{
    /// <summary>
    /// The arrays one chunk job works in: allocated once per job slot and reused for every
    /// chunk that slot builds, so a chunk allocates nothing.
    /// </summary>
    public struct ChunkBuffers
    {
        public Int3 Extent;
        public NativeArray<byte> Types, Densities, Locked;
        public NativeArray<uint> Faces;
        public NativeArray<int> CornerTable, Remap, Counts;
        public NativeArray<WnVector3> Vertices;
        public NativeArray<Triangle> Triangles;

        /// <summary>Sizes every array for a chunk of size x height x size cells and its
        /// one-cell apron.</summary>
        public static ChunkBuffers Allocate(int size, int height)
        {
            var b = new ChunkBuffers { Extent = new Int3(size + 2, height + 2, size + 2) };
            int cells = b.Extent.x * b.Extent.y * b.Extent.z;
            // Six faces per chunk cell is always enough: the list is never cut short.
            int faces = 6 * size * size * height;
            // Vertices never outnumber the lattice corners of the box.
            int corners = FaceMesh.CornerTableLength(b.Extent);
            const Allocator a = Allocator.Persistent;
            const NativeArrayOptions raw = NativeArrayOptions.UninitializedMemory;
            b.Types = new NativeArray<byte>(cells, a, raw);
            b.Densities = new NativeArray<byte>(cells, a, raw);
            b.Faces = new NativeArray<uint>(faces, a, raw);
            b.CornerTable = new NativeArray<int>(corners, a, raw);
            b.Vertices = new NativeArray<WnVector3>(corners, a, raw);
            b.Locked = new NativeArray<byte>(corners, a, raw);
            b.Remap = new NativeArray<int>(corners, a, raw);
            b.Triangles = new NativeArray<Triangle>(2 * faces, a, raw);
            b.Counts = new NativeArray<int>(2, a, NativeArrayOptions.ClearMemory);
            return b;
        }

        public void Dispose()
        {
            if (!Types.IsCreated) return;
            Types.Dispose();
            Densities.Dispose();
            Faces.Dispose();
            CornerTable.Dispose();
            Vertices.Dispose();
            Locked.Dispose();
            Remap.Dispose();
            Triangles.Dispose();
            Counts.Dispose();
        }
    }

    /// <summary>
    /// One chunk from the octree to a simplified mesh: rasterize the chunk and a one-cell apron,
    /// list the exposed faces of the chunk's own cells, weld them into a mesh, lock the rim so
    /// that the neighbours' seams still meet, simplify. Every call takes pointers and allocates
    /// nothing, so the whole job compiles with Burst. The result is the first Counts[0]
    /// vertices and Counts[1] triangles, in cell units of the box (the chunk's first cell has its
    /// corner at (1, 1, 1)); the triangles' material is the cell's type byte.
    /// </summary>
#if WN_BURST
    [BurstCompile]
#endif
    public unsafe struct ChunkJob : IJob
    {
        [ReadOnly] public NativeArray<uint> Nodes;  // the world's octree, root cornered at (0, 0, 0)
        public int RootHalfSize;
        public int Size, Height;                    // the chunk's cells: Size x Height x Size
        public int ChunkX, ChunkZ;                  // the chunk's first cell in world cells
        public float MaxError;
        public ChunkBuffers Buffers;

        public void Execute()
        {
            Int3 extent = Buffers.Extent;
            var types = (byte*)Buffers.Types.GetUnsafePtr();
            var densities = (byte*)Buffers.Densities.GetUnsafePtr();
            var faces = (uint*)Buffers.Faces.GetUnsafePtr();
            var vertices = (WnVector3*)Buffers.Vertices.GetUnsafePtr();
            var triangles = (Triangle*)Buffers.Triangles.GetUnsafePtr();
            var locked = (byte*)Buffers.Locked.GetUnsafePtr();

            // 1. The chunk and its apron. Cells no leaf reaches keep their contents, and the
            //    arrays are reused, so they are cleared first: outside the world is empty.
            UnsafeUtility.MemClear(types, Buffers.Types.Length);
            UnsafeUtility.MemClear(densities, Buffers.Densities.Length);
            BurstVoxel.RasterizeOctree((uint*)Nodes.GetUnsafeReadOnlyPtr(), 0, types, densities, extent, extent,
                ChunkX - 1, -1, ChunkZ - 1, 0, 0, 0, RootHalfSize);
            // 2. The exposed faces of the chunk's own cells (the apron's are never listed).
            int faceCount = 0;
            BurstVoxel.FindExposedFaces(extent, types, densities, extent, faces, Buffers.Faces.Length, &faceCount);
            // 3. Welded vertices and two triangles per face.
            int vertexCount = FaceMesh.Build(faces, faceCount, types, extent, extent,
                (int*)Buffers.CornerTable.GetUnsafePtr(), vertices, triangles);
            int triangleCount = 2 * faceCount;
            // 4. The rim stays where it is, so the neighbours' rims still meet it.
            UnsafeUtility.MemClear(locked, vertexCount);
            MeshLocks.LockBoxRim(vertices, vertexCount, new WnVector3(1, 1, 1),
                new WnVector3(Size + 1, Height + 1, Size + 1), locked);
            // 5. Simplified in place; the counts come back through the pointers.
            NativeMethods.SimplifyMesh(MaxError, 0f, vertices, locked, &vertexCount, triangles, &triangleCount,
                (int*)Buffers.Remap.GetUnsafePtr(), 0, 0);
            Buffers.Counts[0] = vertexCount;
            Buffers.Counts[1] = triangleCount;
        }
    }
}
#endif
