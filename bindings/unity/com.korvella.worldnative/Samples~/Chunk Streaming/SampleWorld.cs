#if UNITY_EDITOR_WIN || UNITY_EDITOR_LINUX || (!UNITY_EDITOR && (UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX || UNITY_WEBGL))
using System;
using System.Collections.Generic;
using Korvella.WorldNative;
using UnityEngine;

namespace Korvella.WorldNative.Samples.ChunkStreaming
{
    /// <summary>
    /// A small world for the streamer: rolling hills of stone (type 1) under grass (type 2), kept
    /// as dense cells and handed over as an octree. Carve empties a ball of cells and tells the
    /// streamer which cells changed, so only the chunks that see them are rebuilt.
    /// </summary>
    public sealed class SampleWorld : MonoBehaviour
    {
        public ChunkStreamer Streamer;
        public int Edge = 64;  // cells per side, a power of two

        byte[] cells;

        void Start()
        {
            if (Streamer == null) Streamer = GetComponent<ChunkStreamer>();
            cells = Hills(Edge);
            Streamer.SetWorld(Octree.Build(cells, Edge), Edge / 2);
        }

        /// <summary>Empties every cell whose centre lies within radius of the world cell centre.</summary>
        public void Carve(int x, int y, int z, int radius)
        {
            var min = new Int3(Math.Max(x - radius, 0), Math.Max(y - radius, 0), Math.Max(z - radius, 0));
            var max = new Int3(Math.Min(x + radius, Edge - 1), Math.Min(y + radius, Edge - 1), Math.Min(z + radius, Edge - 1));
            for (int cx = min.x; cx <= max.x; ++cx)
                for (int cy = min.y; cy <= max.y; ++cy)
                    for (int cz = min.z; cz <= max.z; ++cz)
                        if ((cx - x) * (cx - x) + (cy - y) * (cy - y) + (cz - z) * (cz - z) <= radius * radius)
                            cells[Octree.Index(cx, cy, cz, Edge)] = 0;
            Streamer.CellsChanged(Octree.Build(cells, Edge), min, max);
        }

        /// <summary>The terrain's cells, in the octree's dense order (Octree.Index).</summary>
        public static byte[] Hills(int edge)
        {
            var result = new byte[edge * edge * edge];
            for (int x = 0; x < edge; ++x)
                for (int z = 0; z < edge; ++z)
                {
                    int h = edge / 3 + (int)Math.Round(edge / 10.0 * (Math.Sin(x * 0.19) + Math.Cos(z * 0.23 + x * 0.05)));
                    for (int y = 0; y < Math.Min(h, edge); ++y)
                        result[Octree.Index(x, y, z, edge)] = (byte)(y < h - 3 ? 1 : 2);
                }
            return result;
        }
    }

    /// <summary>Dense cells to the plugin's octree words: a cube of one type is a leaf (its type in
    /// bits 0-7, density 0, so solid whenever the type is not 0); any other cube is a branch whose
    /// eight children (x = bit 2, y = bit 1, z = bit 0 of the child's number) follow one another.</summary>
    public static class Octree
    {
        public static int Index(int x, int y, int z, int edge) => z + (y + x * edge) * edge;

        /// <summary>The root is word 0. Throws when the cells need more than 65,536 words.</summary>
        public static uint[] Build(byte[] cells, int edge)
        {
            var words = new List<uint> { 0 };
            words[0] = Node(cells, edge, 0, 0, 0, edge, words);
            return words.ToArray();
        }

        static uint Node(byte[] cells, int edge, int x, int y, int z, int size, List<uint> words)
        {
            byte type = cells[Index(x, y, z, edge)];
            if (Uniform(cells, edge, x, y, z, size, type)) return type;
            int first = words.Count;
            if (first + 8 > 65536)
                throw new InvalidOperationException("the world needs more than 65,536 octree words");
            for (int i = 0; i < 8; ++i) words.Add(0);
            int half = size / 2;
            for (int i = 0; i < 8; ++i)
                words[first + i] = Node(cells, edge, x + half * (i >> 2 & 1), y + half * (i >> 1 & 1), z + half * (i & 1),
                    half, words);
            return (uint)first << 16;
        }

        static bool Uniform(byte[] cells, int edge, int x, int y, int z, int size, byte type)
        {
            for (int i = x; i < x + size; ++i)
                for (int j = y; j < y + size; ++j)
                    for (int k = z; k < z + size; ++k)
                        if (cells[Index(i, j, k, edge)] != type) return false;
            return true;
        }
    }
}
#endif
