using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Korvella.WorldNative;
using Korvella.WorldNative.Samples.ChunkStreaming;
using NUnit.Framework;
using Unity.Collections;
using Unity.Jobs;
using UnityEngine;
using UnityStandIns;
using WnVector3 = Korvella.WorldNative.Vector3;

namespace Korvella.WorldNative.SampleChecks
{
    // The Chunk Streaming sample run under Mono with the Unity stand-ins, against the library:
    // its job must give what the same steps give through the checked layer, and its streamer
    // must build, rebuild and drop exactly the chunks it should.
    [TestFixture]
    public class ChunkStreamingSampleTests
    {
        const int Edge = 64, Size = 16;
        const float MaxError = 0.25f;

        static void Call(object target, string method) =>
            target.GetType().GetMethod(method, BindingFlags.Instance | BindingFlags.NonPublic).Invoke(target, null);

        static byte[] Bytes<T>(T[] array, int count) where T : struct
        {
            int size = Marshal.SizeOf(typeof(T));
            var bytes = new byte[count * size];
            var handle = GCHandle.Alloc(array, GCHandleType.Pinned);
            try
            {
                Marshal.Copy(handle.AddrOfPinnedObject(), bytes, 0, bytes.Length);
            }
            finally
            {
                handle.Free();
            }
            return bytes;
        }

        // The chunk's steps through WorldNativeApi over managed arrays.
        static void Reference(uint[] nodes, int chunkX, int chunkZ, out WnVector3[] vertices, out Triangle[] triangles)
        {
            var extent = new Int3(Size + 2, Edge + 2, Size + 2);
            var types = new byte[extent.x * extent.y * extent.z];
            var densities = new byte[types.Length];
            WorldNativeApi.RasterizeOctree(nodes, 0, types, densities, extent, extent, chunkX - 1, -1, chunkZ - 1, 0, 0,
                0, Edge / 2);
            var faces = new uint[6 * Size * Size * Edge];
            int faceCount = WorldNativeApi.FindExposedFaces(extent, types, densities, extent, faces);
            Assert.Less(faceCount, faces.Length, "the face list was cut short");
            var allVertices = new WnVector3[FaceMesh.CornerTableLength(extent)];
            var allTriangles = new Triangle[2 * faceCount];
            FaceMeshResult mesh = WorldNativeApi.BuildFaceMesh(new ReadOnlySpan<uint>(faces, 0, faceCount), types, extent,
                extent, allVertices, allTriangles);
            var locked = new byte[allVertices.Length];
            WorldNativeApi.LockBoxRim(new ReadOnlySpan<WnVector3>(allVertices, 0, mesh.VertexCount),
                new WnVector3(1, 1, 1), new WnVector3(Size + 1, Edge + 1, Size + 1),
                new Span<byte>(locked, 0, mesh.VertexCount));
            var remap = new int[allVertices.Length];
            SimplifyResult r = WorldNativeApi.SimplifyMesh(MaxError, 0f, allVertices, locked, mesh.VertexCount,
                allTriangles, allTriangles.Length, remap, false, false);
            vertices = allVertices;
            triangles = allTriangles;
            Array.Resize(ref vertices, r.VertexCount);
            Array.Resize(ref triangles, r.TriangleCount);
        }

        [TestCase(0, 0)]
        [TestCase(16, 32)]
        [TestCase(48, 48)]   // the last chunk: its apron reaches past the world
        [TestCase(64, 0)]    // wholly outside the world: nothing
        public void JobGivesTheCheckedLayersMesh(int chunkX, int chunkZ)
        {
            uint[] octree = Octree.Build(SampleWorld.Hills(Edge), Edge);
            var nodes = new NativeArray<uint>(octree.Length, Allocator.Persistent);
            nodes.CopyFrom(octree);
            ChunkBuffers buffers = ChunkBuffers.Allocate(Size, Edge);
            try
            {
                // Twice over the same buffers: a reused slot must not see the last chunk.
                for (int run = 0; run < 2; ++run)
                {
                    var job = new ChunkJob {
                        Nodes = nodes, RootHalfSize = Edge / 2, Size = Size, Height = Edge, ChunkX = chunkX,
                        ChunkZ = chunkZ, MaxError = MaxError, Buffers = buffers,
                    };
                    job.Schedule().Complete();
                    WnVector3[] vertices;
                    Triangle[] triangles;
                    Reference(octree, chunkX, chunkZ, out vertices, out triangles);
                    Assert.AreEqual(vertices.Length, buffers.Counts[0], "vertex count");
                    Assert.AreEqual(triangles.Length, buffers.Counts[1], "triangle count");
                    var jobVertices = new WnVector3[vertices.Length];
                    var jobTriangles = new Triangle[triangles.Length];
                    for (int i = 0; i < jobVertices.Length; ++i) jobVertices[i] = buffers.Vertices[i];
                    for (int i = 0; i < jobTriangles.Length; ++i) jobTriangles[i] = buffers.Triangles[i];
                    CollectionAssert.AreEqual(Bytes(vertices, vertices.Length), Bytes(jobVertices, jobVertices.Length),
                        "vertices, bit for bit");
                    CollectionAssert.AreEqual(Bytes(triangles, triangles.Length), Bytes(jobTriangles, jobTriangles.Length),
                        "triangles");
                    if (chunkX >= Edge) Assert.AreEqual(0, buffers.Counts[1], "a chunk outside the world is empty");
                    else Assert.Greater(buffers.Counts[1], 0, "a chunk of the hills has a surface");
                }
            }
            finally
            {
                buffers.Dispose();
                nodes.Dispose();
            }
        }

        sealed class Scene : IDisposable
        {
            public readonly GameObject Camera = new GameObject("camera");
            public readonly GameObject Root = new GameObject("world");
            public readonly ChunkStreamer Streamer;
            public readonly SampleWorld World;
            public int Frames;

            public Scene(int viewRadius)
            {
                Streamer = Root.AddComponent<ChunkStreamer>();
                Streamer.Target = Camera.transform;
                Streamer.ViewRadius = viewRadius;
                Streamer.MaxJobsInFlight = 2;
                Streamer.Materials = new[] { new Material(Shader.Find("Standard")), new Material(Shader.Find("Standard")) };
                World = Root.AddComponent<SampleWorld>();
                Call(World, "Start");
            }

            // Frames until no chunk in reach is missing or outdated; each ends as Unity's do, with
            // the objects destroyed during it.
            public void Settle()
            {
                for (int i = 0; i < 100 && (i < 2 || Streamer.Busy); ++i, ++Frames)
                {
                    Call(Streamer, "Update");
                    StandIn.EndFrame();
                }
                Assert.IsFalse(Streamer.Busy, "still busy after 100 frames");
            }

            // The GameObject of the loaded chunk at grid index (x, z); null when it is not loaded.
            public GameObject ChunkObject(int x, int z)
            {
                FieldInfo f = typeof(ChunkStreamer).GetField("chunks", BindingFlags.Instance | BindingFlags.NonPublic);
                foreach (object c in ((System.Collections.IDictionary)f.GetValue(Streamer)).Values)
                    if ((int)c.GetType().GetField("X").GetValue(c) == x && (int)c.GetType().GetField("Z").GetValue(c) == z)
                        return (GameObject)c.GetType().GetField("Object").GetValue(c);
                return null;
            }

            public int ChildrenOfRoot()
            {
                int n = 0;
                foreach (Transform child in Root.transform) ++n;
                return n;
            }

            public void Dispose() => Call(Streamer, "OnDestroy");
        }

        static int[,] Builds(ChunkStreamer s)
        {
            var builds = new int[Edge / Size, Edge / Size];
            for (int x = 0; x < Edge / Size; ++x)
                for (int z = 0; z < Edge / Size; ++z) builds[x, z] = s.BuildsOf(x, z);
            return builds;
        }

        [Test]
        public void StreamerBuildsTheChunksInReachAndRebuildsOnlyThoseThatSeeAChange()
        {
            int liveBefore = StandIn.LiveNativeArrays;
            using (var scene = new Scene(1))
            {
                // The camera over the middle of chunk (0, 0): it and its two neighbours in the world.
                scene.Camera.transform.position = new UnityEngine.Vector3(8, 40, 8);
                scene.Settle();
                Assert.AreEqual(3, scene.Streamer.ChunkCount, "chunks within one chunk of (0, 0)");
                CollectionAssert.AreEqual(new[,] { { 1, 1, -1, -1 }, { 1, -1, -1, -1 }, { -1, -1, -1, -1 }, { -1, -1, -1, -1 } },
                    Builds(scene.Streamer));

                // Inside chunk (0, 0), away from its rim: only it.
                scene.World.Carve(5, 20, 5, 2);
                scene.Settle();
                CollectionAssert.AreEqual(new[,] { { 2, 1, -1, -1 }, { 1, -1, -1, -1 }, { -1, -1, -1, -1 }, { -1, -1, -1, -1 } },
                    Builds(scene.Streamer));

                // Chunk (1, 0)'s first column lies in (0, 0)'s apron: both.
                scene.World.Carve(16, 20, 8, 0);
                scene.Settle();
                CollectionAssert.AreEqual(new[,] { { 3, 1, -1, -1 }, { 2, -1, -1, -1 }, { -1, -1, -1, -1 }, { -1, -1, -1, -1 } },
                    Builds(scene.Streamer));

                Assert.AreEqual(3, scene.ChildrenOfRoot(), "a child of the streamer per chunk");

                // Away from the camera: the chunks left behind go, with their objects and meshes,
                // the new ones come.
                GameObject left = scene.ChunkObject(0, 0);
                Mesh leftMesh = left.GetComponent<MeshFilter>().sharedMesh;
                scene.Camera.transform.position = new UnityEngine.Vector3(56, 40, 56);
                scene.Settle();
                Assert.AreEqual(3, scene.Streamer.ChunkCount, "chunks within one chunk of (3, 3)");
                Assert.AreEqual(-1, scene.Streamer.BuildsOf(0, 0), "(0, 0) dropped");
                Assert.AreEqual(1, scene.Streamer.BuildsOf(3, 3), "(3, 3) built");
                Assert.IsTrue(left == null && leftMesh == null, "the dropped chunk's object and mesh destroyed");
                Assert.AreEqual(3, scene.ChildrenOfRoot(), "a child of the streamer per chunk");
            }
            Assert.AreEqual(liveBefore, StandIn.LiveNativeArrays, "every native array disposed");
        }

        [Test]
        public void StreamerMeshesMatchTheJobAndLieAtTheirBoxes()
        {
            using (var scene = new Scene(0))
            {
                scene.Camera.transform.position = new UnityEngine.Vector3(24, 40, 40);  // chunk (1, 2)
                scene.Settle();
                Assert.AreEqual(1, scene.Streamer.ChunkCount);
                GameObject chunk = scene.ChunkObject(1, 2);
                Assert.IsTrue(chunk != null, "chunk (1, 2) loaded");
                Assert.AreEqual(15f, chunk.transform.localPosition.x, "the box starts one cell before the chunk");
                Assert.AreEqual(-1f, chunk.transform.localPosition.y);
                Assert.AreEqual(31f, chunk.transform.localPosition.z);

                WnVector3[] vertices;
                Triangle[] triangles;
                Reference(Octree.Build(SampleWorld.Hills(Edge), Edge), 16, 32, out vertices, out triangles);
                Mesh mesh = chunk.GetComponent<MeshFilter>().sharedMesh;
                Assert.AreEqual(vertices.Length, mesh.vertexCount);
                UnityEngine.Vector3[] meshVertices = mesh.vertices;
                for (int i = 0; i < vertices.Length; ++i)
                {
                    Assert.AreEqual(vertices[i].x, meshVertices[i].x);
                    Assert.AreEqual(vertices[i].y, meshVertices[i].y);
                    Assert.AreEqual(vertices[i].z, meshVertices[i].z);
                }
                // One submesh per type, in type order, with the type's material.
                Assert.AreEqual(2, mesh.subMeshCount, "stone and grass");
                int corners = 0;
                for (int t = 1, submesh = 0; t <= 2; ++t, ++submesh)
                {
                    var expected = new System.Collections.Generic.List<int>();
                    foreach (Triangle tri in triangles)
                        if (tri.material == t) expected.AddRange(new[] { tri.i0, tri.i1, tri.i2 });
                    CollectionAssert.AreEqual(expected, mesh.GetTriangles(submesh), "submesh " + submesh);
                    corners += expected.Count;
                }
                Assert.AreEqual(3 * triangles.Length, corners, "every triangle in a submesh");
                MeshRenderer renderer = chunk.GetComponent<MeshRenderer>();
                Assert.AreSame(scene.Streamer.Materials[0], renderer.sharedMaterials[0]);
                Assert.AreSame(scene.Streamer.Materials[1], renderer.sharedMaterials[1]);
            }
        }
    }
}
