#if UNITY_EDITOR_WIN || UNITY_EDITOR_LINUX || (!UNITY_EDITOR && (UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX || UNITY_WEBGL))
using System;
using System.Collections.Generic;
using Korvella.WorldNative;
using Unity.Collections;
using Unity.Jobs;
using UnityEngine;
using UnityEngine.Rendering;

namespace Korvella.WorldNative.Samples.ChunkStreaming
{
    /// <summary>
    /// Keeps the chunks around a transform built: every chunk whose centre lies within
    /// ViewRadius chunks of Target has a mesh, nearest first, with at most MaxJobsInFlight chunk
    /// jobs running at once; chunks that fall further behind are dropped. When cells change,
    /// CellsChanged rebuilds exactly the chunks that see them (their own cells or their apron).
    /// One world unit is one cell; the world's cell (0, 0, 0) sits at this object's origin.
    /// Chunks span the whole height of the world's octree.
    /// </summary>
    public sealed class ChunkStreamer : MonoBehaviour
    {
        public Transform Target;
        public int ChunkSize = 16;
        public int ViewRadius = 4;
        public float MaxError = 0.25f;
        public int MaxJobsInFlight = 4;
        // Material of the cells of type t: Materials[t - 1], the last one for larger types.
        public Material[] Materials = new Material[0];

        sealed class Chunk
        {
            public int X, Z;  // index on the chunk grid
            public GameObject Object;
            public Mesh Mesh;
            public MeshRenderer Renderer;
            public bool Dirty = true, Building;
            public int Builds;
        }

        sealed class Slot
        {
            public ChunkBuffers Buffers;
            public JobHandle Handle;
            public Chunk Chunk;  // null while idle
        }

        readonly Dictionary<long, Chunk> chunks = new Dictionary<long, Chunk>();
        readonly List<Slot> slots = new List<Slot>();
        readonly List<Chunk> wanted = new List<Chunk>();
        readonly List<long> dropped = new List<long>();
        readonly List<int>[] indicesByType = new List<int>[256];
        NativeArray<uint> nodes;
        int rootHalfSize, worldEdge;

        /// <summary>How many chunks have a GameObject now.</summary>
        public int ChunkCount => chunks.Count;

        /// <summary>How many times the chunk at grid index (x, z) has been built; -1 when it is not loaded.</summary>
        public int BuildsOf(int x, int z)
        {
            Chunk c;
            return chunks.TryGetValue(Key(x, z), out c) ? c.Builds : -1;
        }

        /// <summary>True while some chunk near Target is missing, outdated or being built.</summary>
        public bool Busy
        {
            get
            {
                foreach (Slot s in slots)
                    if (s.Chunk != null) return true;
                foreach (Chunk c in chunks.Values)
                    if (c.Dirty) return true;
                return false;
            }
        }

        /// <summary>Replaces the world: an octree of at most 65,536 node words, root at index 0 with its
        /// corner at cell (0, 0, 0) and half-size rootHalfSize. Every loaded chunk is rebuilt.</summary>
        public void SetWorld(uint[] octree, int rootHalfSize)
        {
            if (octree == null || octree.Length == 0 || octree.Length > 65536)
                throw new ArgumentException("an octree holds 1 to 65,536 node words", nameof(octree));
            if (rootHalfSize < 1 || (rootHalfSize & (rootHalfSize - 1)) != 0)
                throw new ArgumentException("the root's half-size is a power of two", nameof(rootHalfSize));
            CopyWorld(octree);
            this.rootHalfSize = rootHalfSize;
            worldEdge = 2 * rootHalfSize;
            foreach (Chunk c in chunks.Values) c.Dirty = true;
        }

        /// <summary>Takes the world's new octree after the cells in the box [min, max] (inclusive, world
        /// cells) changed, and rebuilds the chunks that see any of them.</summary>
        public void CellsChanged(uint[] octree, Int3 min, Int3 max)
        {
            if (octree == null || octree.Length == 0 || octree.Length > 65536)
                throw new ArgumentException("an octree holds 1 to 65,536 node words", nameof(octree));
            CopyWorld(octree);
            foreach (Chunk c in chunks.Values)
            {
                // A chunk reads one cell beyond its own on every side: a cell changed there can
                // expose or hide a face of the chunk's own cells.
                int x0 = c.X * ChunkSize - 1, z0 = c.Z * ChunkSize - 1;
                int x1 = x0 + ChunkSize + 1, z1 = z0 + ChunkSize + 1;
                if (max.x >= x0 && min.x <= x1 && max.z >= z0 && min.z <= z1 && max.y >= -1 && min.y <= worldEdge)
                    c.Dirty = true;
            }
        }

        void Update()
        {
            FinishJobs(false);
            if (!nodes.IsCreated || Target == null) return;
            UnityEngine.Vector3 p = transform.InverseTransformPoint(Target.position);
            float cx = p.x / ChunkSize - 0.5f, cz = p.z / ChunkSize - 0.5f;
            int chunksPerSide = (worldEdge + ChunkSize - 1) / ChunkSize;

            // Chunks that fell behind go; the ones in reach come (empty until built).
            dropped.Clear();
            foreach (KeyValuePair<long, Chunk> e in chunks)
                if (!InReach(e.Value.X, e.Value.Z, cx, cz, ViewRadius + 1) && !e.Value.Building) dropped.Add(e.Key);
            foreach (long key in dropped)
            {
                Chunk c = chunks[key];
                Destroy(c.Mesh);
                Destroy(c.Object);
                chunks.Remove(key);
            }
            int r = ViewRadius + 1;
            for (int x = Mathf.FloorToInt(cx) - r; x <= Mathf.FloorToInt(cx) + r; ++x)
                for (int z = Mathf.FloorToInt(cz) - r; z <= Mathf.FloorToInt(cz) + r; ++z)
                    if (x >= 0 && z >= 0 && x < chunksPerSide && z < chunksPerSide && InReach(x, z, cx, cz, ViewRadius) &&
                        !chunks.ContainsKey(Key(x, z)))
                        chunks.Add(Key(x, z), NewChunk(x, z));

            // The nearest outdated chunks first, as far as there are free job slots.
            wanted.Clear();
            foreach (Chunk c in chunks.Values)
                if (c.Dirty && !c.Building && InReach(c.X, c.Z, cx, cz, ViewRadius)) wanted.Add(c);
            wanted.Sort((a, b) => Distance(a, cx, cz).CompareTo(Distance(b, cx, cz)));
            foreach (Chunk c in wanted)
            {
                Slot slot = FreeSlot();
                if (slot == null) break;
                Schedule(slot, c);
            }
            JobHandle.ScheduleBatchedJobs();
        }

        void OnDestroy()
        {
            FinishJobs(true);
            foreach (Slot s in slots) s.Buffers.Dispose();
            slots.Clear();
            if (nodes.IsCreated) nodes.Dispose();
        }

        void CopyWorld(uint[] octree)
        {
            // Running jobs read the octree: they finish on the old one first. A chunk changed
            // meanwhile is still marked and is built again on the new one.
            FinishJobs(true);
            if (nodes.IsCreated && nodes.Length != octree.Length) nodes.Dispose();
            if (!nodes.IsCreated) nodes = new NativeArray<uint>(octree.Length, Allocator.Persistent);
            nodes.CopyFrom(octree);
        }

        Slot FreeSlot()
        {
            foreach (Slot s in slots)
                if (s.Chunk == null && s.Buffers.Extent.y == worldEdge + 2) return s;
            if (slots.Count >= MaxJobsInFlight)
            {
                // A slot sized for an earlier world gives way to one for this world.
                foreach (Slot s in slots)
                    if (s.Chunk == null)
                    {
                        s.Buffers.Dispose();
                        s.Buffers = ChunkBuffers.Allocate(ChunkSize, worldEdge);
                        return s;
                    }
                return null;
            }
            var slot = new Slot { Buffers = ChunkBuffers.Allocate(ChunkSize, worldEdge) };
            slots.Add(slot);
            return slot;
        }

        void Schedule(Slot slot, Chunk c)
        {
            var job = new ChunkJob {
                Nodes = nodes, RootHalfSize = rootHalfSize, Size = ChunkSize, Height = worldEdge,
                ChunkX = c.X * ChunkSize, ChunkZ = c.Z * ChunkSize, MaxError = MaxError, Buffers = slot.Buffers,
            };
            c.Dirty = false;
            c.Building = true;
            slot.Chunk = c;
            slot.Handle = job.Schedule();
        }

        void FinishJobs(bool wait)
        {
            foreach (Slot s in slots)
            {
                if (s.Chunk == null || (!wait && !s.Handle.IsCompleted)) continue;
                s.Handle.Complete();
                Chunk c = s.Chunk;
                s.Chunk = null;
                c.Building = false;
                if (chunks.ContainsKey(Key(c.X, c.Z))) Apply(c, s.Buffers);
            }
        }

        // The job's arrays into the chunk's Mesh: one submesh per cell type present.
        void Apply(Chunk c, ChunkBuffers b)
        {
            int vertexCount = b.Counts[0], triangleCount = b.Counts[1];
            for (int t = 0; t < indicesByType.Length; ++t) indicesByType[t]?.Clear();
            for (int i = 0; i < triangleCount; ++i)
            {
                Triangle tri = b.Triangles[i];
                List<int> list = indicesByType[tri.material & 255] ?? (indicesByType[tri.material & 255] = new List<int>());
                list.Add(tri.i0);
                list.Add(tri.i1);
                list.Add(tri.i2);
            }
            int submeshes = 0;
            for (int t = 0; t < indicesByType.Length; ++t)
                if (indicesByType[t] != null && indicesByType[t].Count > 0) ++submeshes;
            var materials = new Material[submeshes];
            Mesh mesh = c.Mesh;
            mesh.Clear();
            mesh.indexFormat = IndexFormat.UInt32;
            mesh.SetVertices(b.Vertices.Reinterpret<UnityEngine.Vector3>(), 0, vertexCount);
            mesh.subMeshCount = submeshes;
            int submesh = 0;
            for (int t = 0; t < indicesByType.Length; ++t)
            {
                if (indicesByType[t] == null || indicesByType[t].Count == 0) continue;
                mesh.SetTriangles(indicesByType[t], submesh);
                materials[submesh++] = Materials.Length == 0 ? null : Materials[Math.Min(Math.Max(t, 1), Materials.Length) - 1];
            }
            mesh.RecalculateNormals();
            mesh.RecalculateBounds();
            c.Renderer.sharedMaterials = materials;
            ++c.Builds;
        }

        Chunk NewChunk(int x, int z)
        {
            var go = new GameObject("Chunk " + x + ", " + z);
            go.transform.SetParent(transform, false);
            // Vertices are in cell units of the box, which starts one cell before the chunk.
            go.transform.localPosition = new UnityEngine.Vector3(x * ChunkSize - 1, -1, z * ChunkSize - 1);
            var mesh = new Mesh { name = go.name };
            mesh.MarkDynamic();
            go.AddComponent<MeshFilter>().sharedMesh = mesh;
            return new Chunk { X = x, Z = z, Object = go, Mesh = mesh, Renderer = go.AddComponent<MeshRenderer>() };
        }

        static long Key(int x, int z) => (long)x << 32 | (uint)z;

        static float Distance(Chunk c, float cx, float cz) => (c.X - cx) * (c.X - cx) + (c.Z - cz) * (c.Z - cz);

        static bool InReach(int x, int z, float cx, float cz, int radius) =>
            (x - cx) * (x - cx) + (z - cz) * (z - cz) <= radius * radius;
    }
}
#endif
