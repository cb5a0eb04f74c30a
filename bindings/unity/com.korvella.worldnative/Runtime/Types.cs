using System.Runtime.InteropServices;

namespace Korvella.WorldNative
{
    // The records that cross the native boundary. Field order and sizes match
    // plugin/exports.h exactly, so arrays of them are passed without copying.

    /// <summary>Three float32 components, 12 bytes. Same layout as UnityEngine.Vector3.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Vector3
    {
        public float x, y, z;

        public Vector3(float x, float y, float z)
        {
            this.x = x;
            this.y = y;
            this.z = z;
        }

        public override string ToString() => "(" + x.ToString("R") + ", " + y.ToString("R") + ", " + z.ToString("R") + ")";
    }

    /// <summary>Three int32 components, 12 bytes, passed to the voxel exports by value.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Int3
    {
        public int x, y, z;

        public Int3(int x, int y, int z)
        {
            this.x = x;
            this.y = y;
            this.z = z;
        }

        public override string ToString() => "(" + x + ", " + y + ", " + z + ")";
    }

    /// <summary>Corner indices into a Vector3 array and an opaque material id, 16 bytes.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Triangle
    {
        public int i0, i1, i2;
        public int material;

        public Triangle(int i0, int i1, int i2, int material)
        {
            this.i0 = i0;
            this.i1 = i1;
            this.i2 = i2;
            this.material = material;
        }

        public override string ToString() => "(" + i0 + ", " + i1 + ", " + i2 + "; material " + material + ")";
    }

    /// <summary>The counts that SimplifyMesh writes back: the first VertexCount vertices and
    /// TriangleCount triangles of the caller's arrays are the simplified mesh.</summary>
    public struct SimplifyResult
    {
        public readonly int VertexCount;
        public readonly int TriangleCount;

        public SimplifyResult(int vertexCount, int triangleCount)
        {
            VertexCount = vertexCount;
            TriangleCount = triangleCount;
        }

        public override string ToString() => VertexCount + " vertices, " + TriangleCount + " triangles";
    }

    /// <summary>The counts that BuildFaceMesh wrote: the first VertexCount vertices and
    /// TriangleCount triangles (two per face) of the caller's arrays are the mesh.</summary>
    public struct FaceMeshResult
    {
        public readonly int VertexCount;
        public readonly int TriangleCount;

        public FaceMeshResult(int vertexCount, int triangleCount)
        {
            VertexCount = vertexCount;
            TriangleCount = triangleCount;
        }

        public override string ToString() => VertexCount + " vertices, " + TriangleCount + " triangles";
    }
}
