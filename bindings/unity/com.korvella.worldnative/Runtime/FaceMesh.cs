namespace Korvella.WorldNative
{
    /// <summary>
    /// Face codes of FindExposedFaces to a welded mesh, without allocation, over pointers, so a
    /// Burst job can run it between FindExposedFaces and SimplifyMesh. Nothing is checked here;
    /// <see cref="WorldNativeApi.BuildFaceMesh"/> checks everything first.
    ///
    /// Positions are in cell units of the box: cell (x, y, z) spans [x, x + 1] x [y, y + 1] x
    /// [z, z + 1]. Each distinct lattice corner is one vertex, shared by every face that touches
    /// it whatever its material, numbered in order of first use. Face f gives triangles 2f and
    /// 2f + 1, (c0, c1, c2) and (c0, c2, c3) over its corners c0-c3, ordered so that
    /// (p1 - p0) x (p2 - p0) points out of the solid cell, along the face's direction: in Unity
    /// they are front faces and Mesh.RecalculateNormals points outward. Their material is the
    /// solid cell's type byte.
    ///
    /// The caller guarantees: 1 &lt;= extent &lt;= 256 on each axis (codes wrap at 256); every
    /// code has a direction of 0 to 5 and a cell inside the box; types holds the box in the
    /// dense layout of dims; cornerTable holds <see cref="CornerTableLength"/> ints; vertices
    /// holds the count <see cref="CountVertices"/> gives (never more than 4 per face, nor more
    /// than CornerTableLength) and triangles 2 per face.
    /// </summary>
    public static unsafe class FaceMesh
    {
        /// <summary>Ints of scratch that Build and CountVertices take: one per lattice corner of
        /// the box, (extent.x + 1)(extent.y + 1)(extent.z + 1); 4 bytes each (148 KB for a
        /// 32 x 34 x 32 box).</summary>
        public static int CornerTableLength(Int3 extent) => (extent.x + 1) * (extent.y + 1) * (extent.z + 1);

        /// <summary>How many vertices Build writes for these faces.</summary>
        public static int CountVertices(uint* faces, int faceCount, Int3 extent, int* cornerTable)
        {
            return Weld(faces, faceCount, null, default(Int3), extent, cornerTable, null, null);
        }

        /// <summary>Writes the welded vertices and 2 * faceCount triangles; returns the vertex count.</summary>
        public static int Build(uint* faces, int faceCount, byte* types, Int3 dims, Int3 extent, int* cornerTable,
            Vector3* vertices, Triangle* triangles)
        {
            return Weld(faces, faceCount, types, dims, extent, cornerTable, vertices, triangles);
        }

        // The four corners of a face of direction d as offsets from the cell's low corner,
        // three bits each (x, y << 1, z << 2), in the order that makes the normal point out.
        static int Corners(int direction)
        {
            switch (direction)
            {
                case 0: return 2 | 6 << 3 | 7 << 6 | 3 << 9;  // +y
                case 1: return 0 | 1 << 3 | 5 << 6 | 4 << 9;  // -y
                case 2: return 1 | 3 << 3 | 7 << 6 | 5 << 9;  // +x
                case 3: return 0 | 4 << 3 | 6 << 6 | 2 << 9;  // -x
                case 4: return 0 | 2 << 3 | 3 << 6 | 1 << 9;  // -z
                default: return 4 | 5 << 3 | 7 << 6 | 6 << 9;  // +z
            }
        }

        // With null vertices only counts: the corner table still numbers the corners.
        static int Weld(uint* faces, int faceCount, byte* types, Int3 dims, Int3 extent, int* cornerTable,
            Vector3* vertices, Triangle* triangles)
        {
            int tableLength = CornerTableLength(extent);
            for (int i = 0; i < tableLength; ++i) cornerTable[i] = -1;
            int strideY = extent.z + 1, strideX = (extent.y + 1) * strideY;
            int vertexCount = 0;
            for (int f = 0; f < faceCount; ++f)
            {
                uint code = faces[f];
                int x = (int)(code & 0xFF), y = (int)(code >> 8 & 0xFF), z = (int)(code >> 16 & 0xFF);
                int corners = Corners((int)(code >> 24));
                int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
                for (int k = 0; k < 4; ++k)
                {
                    int o = corners >> 3 * k & 7;
                    int cx = x + (o & 1), cy = y + (o >> 1 & 1), cz = z + (o >> 2);
                    int* slot = cornerTable + (cx * strideX + cy * strideY + cz);
                    if (*slot < 0)
                    {
                        if (vertices != null) vertices[vertexCount] = new Vector3(cx, cy, cz);
                        *slot = vertexCount++;
                    }
                    if (k == 0) c0 = *slot;
                    else if (k == 1) c1 = *slot;
                    else if (k == 2) c2 = *slot;
                    else c3 = *slot;
                }
                if (triangles == null) continue;
                int material = types[z + (y + (long)x * dims.y) * dims.z];
                triangles[2 * f] = new Triangle(c0, c1, c2, material);
                triangles[2 * f + 1] = new Triangle(c0, c2, c3, material);
            }
            return vertexCount;
        }
    }
}
