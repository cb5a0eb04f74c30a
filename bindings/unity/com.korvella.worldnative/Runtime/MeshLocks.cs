namespace Korvella.WorldNative
{
    /// <summary>
    /// Lock bytes for SimplifyMesh that keep chunk seams closed, without allocation, over
    /// pointers (callable from Burst). A chunk simplified with a free rim moves its rim vertices
    /// and its neighbour's do not follow: the seam cracks. Each method sets locked[v] = 1 for
    /// the vertices its rule selects, leaves every other entry as it is and returns how many
    /// vertices it selected (whether or not they were locked before). Nothing is checked here;
    /// <see cref="WorldNativeApi"/> checks first.
    /// </summary>
    public static unsafe class MeshLocks
    {
        /// <summary>Selects every vertex on a face of the box [min, max]: a coordinate equal to
        /// the box's min or max on its axis, and min &lt;= coordinate &lt;= max on the others.</summary>
        public static int LockBoxRim(Vector3* vertices, int vertexCount, Vector3 min, Vector3 max, byte* locked)
        {
            int selected = 0;
            for (int v = 0; v < vertexCount; ++v)
            {
                Vector3 p = vertices[v];
                bool inside = p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
                              p.z <= max.z;
                bool onFace = p.x == min.x || p.x == max.x || p.y == min.y || p.y == max.y || p.z == min.z ||
                              p.z == max.z;
                if (!inside || !onFace) continue;
                locked[v] = 1;
                ++selected;
            }
            return selected;
        }

        /// <summary>Ulongs of scratch that LockOpenBorders takes: a hash table of edges with at
        /// least two slots per possible edge (8 bytes each, a power of two, 48-96 bytes per
        /// triangle), then one bit per vertex. For up to 178,956,970 triangles.</summary>
        public static int OpenBorderScratchLength(int triangleCount, int vertexCount)
        {
            return EdgeSlots(triangleCount) + (vertexCount + 63) / 64;
        }

        /// <summary>Selects both ends of every edge used by exactly one triangle. An edge is an
        /// unordered pair of distinct vertices, counted once per triangle side that names it.
        /// Every index lies in [0, vertexCount); scratch holds OpenBorderScratchLength ulongs.</summary>
        public static int LockOpenBorders(Triangle* triangles, int triangleCount, int vertexCount, ulong* scratch,
            byte* locked)
        {
            int slots = EdgeSlots(triangleCount);
            int words = (vertexCount + 63) / 64;
            for (int i = 0; i < slots + words; ++i) scratch[i] = 0;
            for (int t = 0; t < triangleCount; ++t)
            {
                Triangle tri = triangles[t];
                CountEdge(scratch, slots, tri.i0, tri.i1);
                CountEdge(scratch, slots, tri.i1, tri.i2);
                CountEdge(scratch, slots, tri.i2, tri.i0);
            }
            // Marks first, so that a vertex on several open edges is counted once.
            ulong* marks = scratch + slots;
            for (int s = 0; s < slots; ++s)
            {
                ulong entry = scratch[s];
                if (entry >> 62 != Once) continue;
                int a = (int)(entry & VertexMask), b = (int)(entry >> 31 & VertexMask);
                marks[a >> 6] |= 1ul << (a & 63);
                marks[b >> 6] |= 1ul << (b & 63);
            }
            int selected = 0;
            for (int v = 0; v < vertexCount; ++v)
            {
                if ((marks[v >> 6] >> (v & 63) & 1) == 0) continue;
                locked[v] = 1;
                ++selected;
            }
            return selected;
        }

        // A slot holds the edge (a < b) as a | b << 31 and its use count in the top two bits:
        // 1 for once, 2 for more. An empty slot is 0, which no edge is.
        const ulong VertexMask = 0x7FFFFFFF;
        const ulong Once = 1, More = 2;

        static int EdgeSlots(int triangleCount)
        {
            if (triangleCount <= 0) return 0;
            int slots = 1;
            while (slots < 6 * triangleCount) slots <<= 1;
            return slots;
        }

        static void CountEdge(ulong* table, int slots, int i, int j)
        {
            if (i == j) return;
            ulong key = i < j ? (ulong)i | (ulong)j << 31 : (ulong)j | (ulong)i << 31;
            int mask = slots - 1;
            int h = (int)((key * 0x9E3779B97F4A7C15ul) >> 40) & mask;
            while (true)
            {
                ulong entry = table[h];
                if (entry == 0)
                {
                    table[h] = key | Once << 62;
                    return;
                }
                if ((entry & ~(3ul << 62)) == key)
                {
                    table[h] = key | More << 62;
                    return;
                }
                h = (h + 1) & mask;
            }
        }
    }
}
