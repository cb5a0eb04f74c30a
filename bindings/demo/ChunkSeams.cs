using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;

namespace Korvella.WorldNative.Demo
{
    // 2 x 2 neighbouring chunks of a terrain, each meshed and simplified on its own, the way a
    // Burst job would (pointers, caller scratch, no allocation inside the chunk): once with the
    // rims locked and once with them free. Writes both as OBJ files (the four chunks side by
    // side in world positions) for worldnative-tool render, and counts the seam edges that the
    // neighbours do not share.
    // Usage: mono ChunkSeams.exe <output folder>
    static unsafe class ChunkSeams
    {
        const int Size = 16, Height = 24;
        const float MaxError = 2.0f;

        // Rolling hills of whole cells.
        static int TerrainHeight(int x, int z) =>
            9 + (int)Math.Round(4 * Math.Sin(x * 0.21) + 3 * Math.Cos(z * 0.17 + x * 0.07) + 2 * Math.Sin(z * 0.43));

        sealed class Chunk
        {
            public Vector3[] Vertices;
            public byte[] Locked;
            public Triangle[] Triangles;
            public int VertexCount, TriangleCount;
        }

        // The arrays one chunk job works in, sized once for the largest chunk.
        sealed class Scratch
        {
            public Int3 Extent = new Int3(Size + 2, Height + 2, Size + 2);
            public byte[] Types, Densities;
            public uint[] Faces;
            public int[] CornerTable;
            public Vector3[] Vertices;
            public byte[] Locked;
            public Triangle[] Triangles;
            public int[] Remap;

            public Scratch()
            {
                int cells = Extent.x * Extent.y * Extent.z;
                Types = new byte[cells];
                Densities = new byte[cells];
                Faces = new uint[6 * Size * Size * Height];
                CornerTable = new int[FaceMesh.CornerTableLength(Extent)];
                Vertices = new Vector3[4 * Faces.Length];
                Locked = new byte[Vertices.Length];
                Triangles = new Triangle[2 * Faces.Length];
                Remap = new int[Vertices.Length];
            }
        }

        // One chunk: the box with a one-cell apron (its outer layer is never reported), faces,
        // mesh, rim locks, simplification. Everything here is callable from a Burst job.
        static void RunChunk(Scratch s, bool lockRim, out int meshVertexCount, out int vertexCount,
            out int triangleCount)
        {
            Int3 extent = s.Extent;
            fixed (byte* types = s.Types, densities = s.Densities, locked = s.Locked)
            fixed (uint* faces = s.Faces)
            fixed (int* cornerTable = s.CornerTable, remap = s.Remap)
            fixed (Vector3* vertices = s.Vertices)
            fixed (Triangle* triangles = s.Triangles)
            {
                int faceCount = 0;
                BurstVoxel.FindExposedFaces(extent, types, densities, extent, faces, s.Faces.Length, &faceCount);
                int meshVertices = FaceMesh.Build(faces, faceCount, types, extent, extent, cornerTable, vertices,
                    triangles);
                int kept = meshVertices, keptTriangles = 2 * faceCount;
                for (int v = 0; v < meshVertices; ++v) locked[v] = 0;
                if (lockRim)
                    MeshLocks.LockBoxRim(vertices, meshVertices, new Vector3(1, 1, 1),
                        new Vector3(extent.x - 1, extent.y - 1, extent.z - 1), locked);
                NativeMethods.SimplifyMesh(MaxError, 0.0f, vertices, locked, &kept, triangles, &keptTriangles, remap,
                    0, 0);
                meshVertexCount = meshVertices;
                vertexCount = kept;
                triangleCount = keptTriangles;
            }
        }

        static Chunk MakeChunk(Scratch s, int originX, int originZ, bool lockRim)
        {
            Int3 e = s.Extent;
            // The terrain: stone, then three cells of grass; the apron's bottom layer is solid.
            for (int x = 0; x < e.x; ++x)
                for (int z = 0; z < e.z; ++z)
                {
                    int h = TerrainHeight(originX + x - 1, originZ + z - 1);
                    for (int y = 0; y < e.y; ++y)
                        s.Types[z + (y + x * e.y) * e.z] = (byte)(y - 1 >= h ? 0 : y - 1 < h - 3 ? 1 : 2);
                }
            int meshVertexCount, vertexCount, triangleCount;
            RunChunk(s, lockRim, out meshVertexCount, out vertexCount, out triangleCount);
            // Locks follow the vertices through the remap; positions move to the world.
            var c = new Chunk { VertexCount = vertexCount, TriangleCount = triangleCount };
            c.Vertices = new Vector3[vertexCount];
            c.Locked = new byte[vertexCount];
            for (int v = 0; v < vertexCount; ++v)
            {
                Vector3 p = s.Vertices[v];
                c.Vertices[v] = new Vector3(p.x + originX - 1, p.y - 1, p.z + originZ - 1);
            }
            for (int v = 0; v < meshVertexCount; ++v)
                if (s.Locked[v] != 0 && s.Remap[v] >= 0) c.Locked[s.Remap[v]] = 1;
            c.Triangles = new Triangle[triangleCount];
            Array.Copy(s.Triangles, c.Triangles, triangleCount);
            return c;
        }

        // Open edges on the chunk seams (inner planes x = Size or z = Size), keyed by position,
        // counted per mesh; a closed seam has every such edge in exactly two chunks.
        static int UnmatchedSeamEdges(List<Chunk> chunks)
        {
            var edges = new Dictionary<string, int>();
            foreach (Chunk c in chunks)
            {
                var uses = new Dictionary<long, int>();
                for (int t = 0; t < c.TriangleCount; ++t)
                {
                    Triangle tri = c.Triangles[t];
                    int[] k = { tri.i0, tri.i1, tri.i2 };
                    for (int i = 0; i < 3; ++i)
                    {
                        long key = (long)Math.Min(k[i], k[(i + 1) % 3]) << 32 | (uint)Math.Max(k[i], k[(i + 1) % 3]);
                        int n;
                        uses.TryGetValue(key, out n);
                        uses[key] = n + 1;
                    }
                }
                foreach (KeyValuePair<long, int> u in uses)
                {
                    if (u.Value != 1) continue;
                    Vector3 p = c.Vertices[(int)(u.Key >> 32)], q = c.Vertices[(int)(u.Key & 0xFFFFFFFF)];
                    bool seamX = p.x == Size && q.x == Size, seamZ = p.z == Size && q.z == Size;
                    // Not those along the outer rim, which no neighbour shares.
                    bool outer = (p.x == q.x && (p.x == 0 || p.x == 2 * Size)) ||
                                 (p.z == q.z && (p.z == 0 || p.z == 2 * Size));
                    if ((!seamX && !seamZ) || outer) continue;
                    string a = p.ToString(), b = q.ToString();
                    string key = string.CompareOrdinal(a, b) < 0 ? a + b : b + a;
                    int n;
                    edges.TryGetValue(key, out n);
                    edges[key] = n + 1;
                }
            }
            int unmatched = 0;
            foreach (int n in edges.Values)
                if (n == 1) ++unmatched;
            return unmatched;
        }

        // The four chunks as one OBJ in the tool's format: exact coordinates, usemtl groups and
        // "#locked" lines (1-based).
        static void WriteObj(string path, List<Chunk> chunks)
        {
            var text = new StringBuilder();
            var locked = new List<int>();
            int offset = 0;
            foreach (Chunk c in chunks)
            {
                for (int v = 0; v < c.VertexCount; ++v)
                {
                    Vector3 p = c.Vertices[v];
                    text.Append("v ").Append(p.x.ToString("R", CultureInfo.InvariantCulture)).Append(' ')
                        .Append(p.y.ToString("R", CultureInfo.InvariantCulture)).Append(' ')
                        .Append(p.z.ToString("R", CultureInfo.InvariantCulture)).Append('\n');
                    if (c.Locked[v] != 0) locked.Add(offset + v + 1);
                }
                offset += c.VertexCount;
            }
            offset = 0;
            foreach (Chunk c in chunks)
            {
                int material = -1;
                for (int t = 0; t < c.TriangleCount; ++t)
                {
                    Triangle tri = c.Triangles[t];
                    if (tri.material != material)
                    {
                        material = tri.material;
                        text.Append("usemtl ").Append(material == 2 ? "grass" : "stone").Append('\n');
                    }
                    text.Append("f ").Append(offset + tri.i0 + 1).Append(' ').Append(offset + tri.i1 + 1).Append(' ')
                        .Append(offset + tri.i2 + 1).Append('\n');
                }
                offset += c.VertexCount;
            }
            for (int i = 0; i < locked.Count; i += 16)
                text.Append("#locked ").Append(string.Join(" ", locked.GetRange(i, Math.Min(16, locked.Count - i))))
                    .Append('\n');
            File.WriteAllText(path, text.ToString());
        }

        static int Main(string[] args)
        {
            string folder = args.Length > 0 ? args[0] : ".";
            var scratch = new Scratch();
            foreach (bool lockRim in new[] { true, false })
            {
                var chunks = new List<Chunk>();
                for (int cx = 0; cx < 2; ++cx)
                    for (int cz = 0; cz < 2; ++cz) chunks.Add(MakeChunk(scratch, cx * Size, cz * Size, lockRim));
                int triangles = 0;
                foreach (Chunk c in chunks) triangles += c.TriangleCount;
                string name = lockRim ? "rims-locked.obj" : "rims-free.obj";
                WriteObj(Path.Combine(folder, name), chunks);
                Console.WriteLine("chunk seams: " + name + ": 4 chunks of " + Size + " x " + Height + " x " + Size +
                                  " cells, " + triangles + " triangles after SimplifyMesh (maxError " + MaxError +
                                  "), " + UnmatchedSeamEdges(chunks) + " seam edges without a partner");
            }
            return 0;
        }
    }
}
