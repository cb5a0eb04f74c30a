using System;
using System.Runtime.InteropServices;

namespace Korvella.WorldNative
{
    /// <summary>
    /// Checked calls of the worldnative exports. Each method first verifies what the export
    /// leaves to its caller (array sizes, counts, indices) and throws ArgumentException or
    /// ArgumentOutOfRangeException naming the argument before anything is written; only then
    /// does it call the export. Arrays convert to the span parameters implicitly, and the span
    /// length is the count the export receives. Results that the export returns through
    /// out-parameters come back as values.
    /// </summary>
    public static unsafe class WorldNativeApi
    {
        /// <summary>Expands octree node <paramref name="node"/>, whose cube has corner
        /// (nodeX, nodeY, nodeZ) and half edge <paramref name="halfSize"/> (0 for a single cell),
        /// into types/densities over the window of <paramref name="extent"/> cells that starts at
        /// octree cell (windowX, windowY, windowZ). Cells that no leaf reaches keep their contents.</summary>
        public static void RasterizeOctree(ReadOnlySpan<uint> nodes, ushort node, Span<byte> types,
            Span<byte> densities, Int3 extent, Int3 dims, int windowX, int windowY, int windowZ, int nodeX,
            int nodeY, int nodeZ, int halfSize)
        {
            if (halfSize < 0 || (halfSize & (halfSize - 1)) != 0)
                throw new ArgumentOutOfRangeException(nameof(halfSize), halfSize,
                    "halfSize is " + halfSize + "; it must be 0 or a power of two.");
            if (node >= nodes.Length)
                throw new ArgumentOutOfRangeException(nameof(node), node,
                    "node " + node + " lies outside nodes (length " + nodes.Length + ").");
            CheckBox(extent, dims, nameof(types), types.Length, nameof(densities), densities.Length);
            // The native side follows child indices without a bound; walk the branches it will
            // expand. Every 16-bit index lies inside an array of 65536 words or more.
            if (nodes.Length < 0x10000)
                CheckNodesReached(nodes, node, extent, windowX, windowY, windowZ, nodeX, nodeY, nodeZ, halfSize);

            fixed (uint* pNodes = &MemoryMarshal.GetReference(nodes))
            fixed (byte* pTypes = &MemoryMarshal.GetReference(types))
            fixed (byte* pDensities = &MemoryMarshal.GetReference(densities))
            {
                NativeMethods.RasterizeOctree(pNodes, node, pTypes, pDensities, extent, dims, windowX, windowY,
                    windowZ, nodeX, nodeY, nodeZ, halfSize);
            }
        }

        /// <summary>Lists the exposed faces of the solid interior cells of the box as packed codes
        /// (x, y, z modulo 256 in bytes 0-2, direction 0-5 in byte 3) and returns how many it wrote.
        /// faces.Length is the capacity; a result equal to it means the list may have been cut short.</summary>
        public static int FindExposedFaces(Int3 extent, ReadOnlySpan<byte> types, ReadOnlySpan<byte> densities,
            Int3 dims, Span<uint> faces)
        {
            // With no room, "count == capacity" would claim a cut-short list of nothing.
            if (faces.Length < 1)
                throw new ArgumentException("faces is empty; it must hold at least one code.", nameof(faces));
            CheckBox(extent, dims, nameof(types), types.Length, nameof(densities), densities.Length);

            int count = 0;
            fixed (byte* pTypes = &MemoryMarshal.GetReference(types))
            fixed (byte* pDensities = &MemoryMarshal.GetReference(densities))
            fixed (uint* pFaces = &MemoryMarshal.GetReference(faces))
            {
                NativeMethods.FindExposedFaces(extent, pTypes, pDensities, dims, pFaces, faces.Length, &count);
            }
            return count;
        }

        /// <summary>Advances the fluid levels of the box one step in place. Note the argument
        /// order: dims before extent, as in the export.</summary>
        public static void StepFluid(ReadOnlySpan<byte> flags, Span<float> levels, Int3 dims, Int3 extent, float rate)
        {
            CheckBox(extent, dims, nameof(flags), flags.Length, nameof(levels), levels.Length);

            fixed (byte* pFlags = &MemoryMarshal.GetReference(flags))
            fixed (float* pLevels = &MemoryMarshal.GetReference(levels))
            {
                NativeMethods.StepFluid(pFlags, pLevels, dims, extent, rate);
            }
        }

        /// <summary>Simplifies the first <paramref name="vertexCount"/> vertices and
        /// <paramref name="triangleCount"/> triangles in place by quadric-error edge collapse.
        /// On return the first result.VertexCount vertices and result.TriangleCount triangles are
        /// the simplified mesh, and remap[v] is input vertex v's new index or -1.</summary>
        public static SimplifyResult SimplifyMesh(float maxError, float regularizerWeight, Span<Vector3> vertices,
            ReadOnlySpan<byte> vertexLocked, int vertexCount, Span<Triangle> triangles, int triangleCount,
            Span<int> remap, bool exhaustiveOnly, bool debug)
        {
            if (vertexCount < 0 || vertexCount > vertices.Length)
                throw new ArgumentOutOfRangeException(nameof(vertexCount), vertexCount,
                    "vertexCount is " + vertexCount + "; it must lie in [0, " + vertices.Length +
                    "], the length of vertices.");
            if (triangleCount < 0 || triangleCount > triangles.Length)
                throw new ArgumentOutOfRangeException(nameof(triangleCount), triangleCount,
                    "triangleCount is " + triangleCount + "; it must lie in [0, " + triangles.Length +
                    "], the length of triangles.");
            if (vertexLocked.Length < vertexCount)
                throw new ArgumentException("vertexLocked holds " + vertexLocked.Length +
                    " entries; vertexCount is " + vertexCount + ".", nameof(vertexLocked));
            if (remap.Length < vertexCount)
                throw new ArgumentException("remap holds " + remap.Length + " entries; vertexCount is " +
                    vertexCount + ".", nameof(remap));
            for (int t = 0; t < triangleCount; ++t)
            {
                Triangle tri = triangles[t];
                CheckCorner(tri.i0, t, "i0", vertexCount);
                CheckCorner(tri.i1, t, "i1", vertexCount);
                CheckCorner(tri.i2, t, "i2", vertexCount);
            }

            int newVertexCount = vertexCount, newTriangleCount = triangleCount;
            fixed (Vector3* pVertices = &MemoryMarshal.GetReference(vertices))
            fixed (byte* pLocked = &MemoryMarshal.GetReference(vertexLocked))
            fixed (Triangle* pTriangles = &MemoryMarshal.GetReference(triangles))
            fixed (int* pRemap = &MemoryMarshal.GetReference(remap))
            {
                NativeMethods.SimplifyMesh(maxError, regularizerWeight, pVertices, pLocked, &newVertexCount,
                    pTriangles, &newTriangleCount, pRemap, exhaustiveOnly ? (byte)1 : (byte)0,
                    debug ? (byte)1 : (byte)0);
            }
            return new SimplifyResult(newVertexCount, newTriangleCount);
        }

        /// <summary>Turns the face codes of FindExposedFaces for the box of <paramref name="extent"/>
        /// cells into a welded mesh (see <see cref="FaceMesh"/>): one vertex per distinct lattice
        /// corner, in cell units of the box, and two triangles per face, in face order, facing
        /// out of the solid cell, with its type byte as material. Throws, writing nothing, when
        /// the box is longer than 256 cells on an axis, a code has a direction above 5 or a cell
        /// outside the box, types does not hold the box, or vertices or triangles is too short.</summary>
        public static FaceMeshResult BuildFaceMesh(ReadOnlySpan<uint> faces, ReadOnlySpan<byte> types, Int3 dims,
            Int3 extent, Span<Vector3> vertices, Span<Triangle> triangles)
        {
            if (extent.x > 256 || extent.y > 256 || extent.z > 256)
                throw new ArgumentOutOfRangeException(nameof(extent), extent,
                    "extent is " + extent + "; face codes hold coordinates modulo 256, so no axis may exceed 256.");
            for (int f = 0; f < faces.Length; ++f)
            {
                uint code = faces[f];
                uint x = code & 0xFF, y = code >> 8 & 0xFF, z = code >> 16 & 0xFF, direction = code >> 24;
                if (direction > 5)
                    throw new ArgumentException("faces[" + f + "] is 0x" + code.ToString("X8") + ": direction " +
                        direction + " is not 0 to 5.", nameof(faces));
                if (x >= extent.x || y >= extent.y || z >= extent.z)
                    throw new ArgumentException("faces[" + f + "] is 0x" + code.ToString("X8") + ": cell (" + x +
                        ", " + y + ", " + z + ") lies outside the box of extent " + extent + ".", nameof(faces));
            }
            if (faces.Length == 0) return new FaceMeshResult(0, 0);
            // Every code lies inside the box, so the box has cells.
            CheckLength(nameof(types), types.Length, CheckBoxFits(extent, dims), extent, dims);
            if (triangles.Length < 2L * faces.Length)
                throw new ArgumentException("triangles holds " + triangles.Length + " elements; " + faces.Length +
                    " faces need " + 2L * faces.Length + ".", nameof(triangles));

            var cornerTable = new int[FaceMesh.CornerTableLength(extent)];
            fixed (uint* pFaces = &MemoryMarshal.GetReference(faces))
            fixed (byte* pTypes = &MemoryMarshal.GetReference(types))
            fixed (int* pTable = cornerTable)
            fixed (Vector3* pVertices = &MemoryMarshal.GetReference(vertices))
            fixed (Triangle* pTriangles = &MemoryMarshal.GetReference(triangles))
            {
                int needed = FaceMesh.CountVertices(pFaces, faces.Length, extent, pTable);
                if (vertices.Length < needed)
                    throw new ArgumentException("vertices holds " + vertices.Length + " elements; these faces have " +
                        needed + " distinct corners.", nameof(vertices));
                int vertexCount = FaceMesh.Build(pFaces, faces.Length, pTypes, dims, extent, pTable, pVertices,
                    pTriangles);
                return new FaceMeshResult(vertexCount, 2 * faces.Length);
            }
        }

        /// <summary>Sets locked[v] = 1 for every vertex on a face of the box [min, max] (a
        /// coordinate equal to the box's min or max on its axis, inside the box on the others) and
        /// returns how many there are; other entries keep their values. Lock a chunk's rim before
        /// SimplifyMesh so that its seams with the neighbouring chunks stay closed.</summary>
        public static int LockBoxRim(ReadOnlySpan<Vector3> vertices, Vector3 min, Vector3 max, Span<byte> locked)
        {
            if (!(min.x <= max.x && min.y <= max.y && min.z <= max.z))
                throw new ArgumentException("the box [" + min + ", " + max + "] is empty or not a number on some axis.",
                    nameof(max));
            if (locked.Length < vertices.Length)
                throw new ArgumentException("locked holds " + locked.Length + " entries; there are " + vertices.Length +
                    " vertices.", nameof(locked));
            fixed (Vector3* pVertices = &MemoryMarshal.GetReference(vertices))
            fixed (byte* pLocked = &MemoryMarshal.GetReference(locked))
            {
                return MeshLocks.LockBoxRim(pVertices, vertices.Length, min, max, pLocked);
            }
        }

        /// <summary>Sets locked[v] = 1 for both ends of every edge that exactly one triangle uses
        /// (the open borders of the mesh) and returns how many vertices that selects; other
        /// entries keep their values.</summary>
        public static int LockOpenBorders(ReadOnlySpan<Triangle> triangles, int vertexCount, Span<byte> locked)
        {
            if (vertexCount < 0)
                throw new ArgumentOutOfRangeException(nameof(vertexCount), vertexCount,
                    "vertexCount is " + vertexCount + "; it must be 0 or more.");
            if (locked.Length < vertexCount)
                throw new ArgumentException("locked holds " + locked.Length + " entries; vertexCount is " +
                    vertexCount + ".", nameof(locked));
            if (triangles.Length > (1 << 30) / 6)
                throw new ArgumentException("triangles holds " + triangles.Length + " elements; at most " +
                    (1 << 30) / 6 + " fit the edge table.", nameof(triangles));
            for (int t = 0; t < triangles.Length; ++t)
            {
                Triangle tri = triangles[t];
                CheckCorner(tri.i0, t, "i0", vertexCount);
                CheckCorner(tri.i1, t, "i1", vertexCount);
                CheckCorner(tri.i2, t, "i2", vertexCount);
            }
            var scratch = new ulong[MeshLocks.OpenBorderScratchLength(triangles.Length, vertexCount)];
            fixed (Triangle* pTriangles = &MemoryMarshal.GetReference(triangles))
            fixed (ulong* pScratch = scratch)
            fixed (byte* pLocked = &MemoryMarshal.GetReference(locked))
            {
                return MeshLocks.LockOpenBorders(pTriangles, triangles.Length, vertexCount, pScratch, pLocked);
            }
        }

        /// <summary>Writes all of <paramref name="vertices"/> and <paramref name="triangles"/> to
        /// "mesh-&lt;vertices&gt;-&lt;triangles&gt;.obj" in the current directory, replacing any
        /// file of that name. Triangle indices are printed as they are, not checked.</summary>
        public static void WriteMeshObj(ReadOnlySpan<Vector3> vertices, ReadOnlySpan<Triangle> triangles)
        {
            fixed (Vector3* pVertices = &MemoryMarshal.GetReference(vertices))
            fixed (Triangle* pTriangles = &MemoryMarshal.GetReference(triangles))
            {
                NativeMethods.WriteMeshObj(pVertices, null, vertices.Length, pTriangles, triangles.Length);
            }
        }

        /// <summary>How many of the bytes are not 0.</summary>
        public static int CountNonZero(ReadOnlySpan<byte> bytes)
        {
            fixed (byte* p = &MemoryMarshal.GetReference(bytes))
            {
                return NativeMethods.CountNonZero(p, bytes.Length);
            }
        }

        /// <summary>The float32 sum of all components, record by record as (x + y) + z.</summary>
        public static float SumVector3s(ReadOnlySpan<Vector3> vectors)
        {
            fixed (Vector3* p = &MemoryMarshal.GetReference(vectors))
            {
                return NativeMethods.SumVector3s(p, vectors.Length);
            }
        }

        /// <summary>Doubles every value in place.</summary>
        public static void DoubleFloats(Span<float> values)
        {
            fixed (float* p = &MemoryMarshal.GetReference(values))
            {
                NativeMethods.DoubleFloats(p, values.Length);
            }
        }

        /// <summary>The float32 nearest to 123.456 (bits 0x42F6E979).</summary>
        public static float GetTestValue() => NativeMethods.GetTestValue();

        // The voxel exports address cell (x, y, z) as element z + (y + x*dims.y)*dims.z of
        // every array. A box with no cells touches nothing, so only a non-empty box must fit.
        static void CheckBox(Int3 extent, Int3 dims, string nameA, int lengthA, string nameB, int lengthB)
        {
            if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return;
            decimal needed = CheckBoxFits(extent, dims);
            CheckLength(nameA, lengthA, needed, extent, dims);
            CheckLength(nameB, lengthB, needed, extent, dims);
        }

        // The elements a non-empty box needs in every array, after checking that it fits dims.
        static decimal CheckBoxFits(Int3 extent, Int3 dims)
        {
            if (extent.y > dims.y)
                throw new ArgumentException("extent.y (" + extent.y + ") exceeds dims.y (" + dims.y + "); extent " +
                    extent + ", dims " + dims + ".", "extent");
            if (extent.z > dims.z)
                throw new ArgumentException("extent.z (" + extent.z + ") exceeds dims.z (" + dims.z + "); extent " +
                    extent + ", dims " + dims + ".", "extent");
            return (decimal)extent.x * dims.y * dims.z;  // exact: the product can exceed 64 bits
        }

        static void CheckLength(string name, int length, decimal needed, Int3 extent, Int3 dims)
        {
            if (length < needed)
                throw new ArgumentException(name + " holds " + length + " elements; extent " + extent + " with dims " +
                    dims + " needs " + needed + " (extent.x*dims.y*dims.z).", name);
        }

        static void CheckCorner(int index, int triangle, string corner, int vertexCount)
        {
            if (index < 0 || index >= vertexCount)
                throw new ArgumentOutOfRangeException("triangles", index,
                    "triangles[" + triangle + "]." + corner + " is " + index + "; it must lie in [0, " + vertexCount +
                    "), the vertexCount.");
        }

        // Follows the recursion of the native rasterizer: a branch reached with a non-zero half
        // size reads the children whose cubes overlap the window, so all eight of its child
        // indices (16-bit, wrapping) must lie inside nodes. Arithmetic wraps like the native int32.
        static void CheckNodesReached(ReadOnlySpan<uint> nodes, int node, Int3 extent, int windowX, int windowY,
            int windowZ, int nodeX, int nodeY, int nodeZ, int halfSize)
        {
            uint word = nodes[node];
            if (word < 0x10000 || halfSize == 0) return;
            int first = (int)(word >> 16);
            for (int i = 0; i < 8; ++i)
            {
                int child = (first + i) & 0xFFFF;
                if (child >= nodes.Length)
                    throw new ArgumentException("node " + node + " is a branch whose children " + first + " to " +
                        ((first + 7) & 0xFFFF) + " do not all lie inside nodes (length " + nodes.Length + ").",
                        nameof(nodes));
            }
            for (int i = 0; i < 8; ++i)
            {
                int cx = unchecked(nodeX + halfSize * (i >> 2 & 1));
                int cy = unchecked(nodeY + halfSize * (i >> 1 & 1));
                int cz = unchecked(nodeZ + halfSize * (i & 1));
                if (Overlaps(cx, halfSize, windowX, extent.x) && Overlaps(cy, halfSize, windowY, extent.y) &&
                    Overlaps(cz, halfSize, windowZ, extent.z))
                    CheckNodesReached(nodes, (first + i) & 0xFFFF, extent, windowX, windowY, windowZ, cx, cy, cz,
                        halfSize >> 1);
            }
        }

        static bool Overlaps(int corner, int size, int windowStart, int windowExtent)
        {
            return unchecked(corner + size > windowStart && corner <= windowStart + windowExtent - 1);
        }
    }
}
