// Stand-ins for the few Unity types and members that the package's sample names, so that the
// sample compiles here against the package and its job and streamer run under Mono. Each member
// has the kind Unity's documented API gives it (property or field, its accessors, sealed or not,
// generic constraints, operators), so that what compiles here compiles in Unity and the reverse;
// behind them is the least that lets the sample and its tests run: a NativeArray over unmanaged
// memory, jobs that run when scheduled, a Mesh that keeps what it is given, objects destroyed at
// the end of the frame. What only the tests need (counters, the end of a frame) lives in
// UnityStandIns.StandIn, outside the Unity types. Never shipped.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace UnityStandIns
{
    // The test harness's side of the stand-ins: no Unity type has these.
    public static class StandIn
    {
        // NativeArrays allocated and not yet disposed.
        public static int LiveNativeArrays { get; internal set; }

        internal static readonly List<UnityEngine.Object> PendingDestroy = new List<UnityEngine.Object>();

        // The end of a frame: the objects Destroy was given during it are destroyed now, as
        // Unity destroys them after the current Update loop.
        public static void EndFrame()
        {
            var pending = new List<UnityEngine.Object>(PendingDestroy);
            PendingDestroy.Clear();
            foreach (UnityEngine.Object o in pending) o.DestroyNow();
        }
    }
}

namespace Unity.Burst
{
    public enum FloatMode { Default = 0, Strict = 1, Deterministic = 2, Fast = 3 }

    public enum FloatPrecision { Standard, High, Medium, Low }

    public enum OptimizeFor { Default, Performance, Size, FastCompilation, Balanced }

    [AttributeUsage(AttributeTargets.Assembly | AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Method)]
    public class BurstCompileAttribute : Attribute
    {
        public BurstCompileAttribute() {}

        public BurstCompileAttribute(FloatPrecision floatPrecision, FloatMode floatMode)
        {
            FloatPrecision = floatPrecision;
            FloatMode = floatMode;
        }

        public bool CompileSynchronously { get; set; }
        public bool Debug { get; set; }
        public bool DisableDirectCall { get; set; }
        public bool DisableSafetyChecks { get; set; }
        public FloatMode FloatMode { get; set; }
        public FloatPrecision FloatPrecision { get; set; }
        public OptimizeFor OptimizeFor { get; set; }
    }
}

namespace Unity.Collections
{
    public enum Allocator { Invalid = 0, None = 1, Temp = 2, TempJob = 3, Persistent = 4 }

    public enum NativeArrayOptions { UninitializedMemory = 0, ClearMemory = 1 }

    [AttributeUsage(AttributeTargets.Field | AttributeTargets.Parameter)]
    public sealed class ReadOnlyAttribute : Attribute {}

    public struct NativeArray<T> : IDisposable, IEnumerable<T>, IEquatable<NativeArray<T>> where T : struct
    {
        internal IntPtr buffer;
        int length;
        bool owner;

        public NativeArray(int length, Allocator allocator, NativeArrayOptions options = NativeArrayOptions.ClearMemory)
        {
            if (length < 0) throw new ArgumentOutOfRangeException(nameof(length));
            if (allocator <= Allocator.None) throw new ArgumentException("allocator");
            long bytes = (long)length * Marshal.SizeOf(typeof(T));
            buffer = Marshal.AllocHGlobal(new IntPtr(Math.Max(bytes, 1)));
            this.length = length;
            owner = true;
            // Memory the caller did not ask to clear holds a pattern, not zeros, so that a
            // read before a write shows.
            byte fill = options == NativeArrayOptions.ClearMemory ? (byte)0 : (byte)0xCD;
            unsafe
            {
                var p = (byte*)buffer;
                for (long i = 0; i < bytes; ++i) p[i] = fill;
            }
            ++UnityStandIns.StandIn.LiveNativeArrays;
        }

        public bool IsCreated => buffer != IntPtr.Zero;
        public int Length => length;

        public T this[int index]
        {
            get
            {
                Check(index);
                return (T)Marshal.PtrToStructure(buffer + index * Marshal.SizeOf(typeof(T)), typeof(T));
            }
            set
            {
                Check(index);
                Marshal.StructureToPtr(value, buffer + index * Marshal.SizeOf(typeof(T)), false);
            }
        }

        void Check(int index)
        {
            if (buffer == IntPtr.Zero) throw new ObjectDisposedException("NativeArray");
            if ((uint)index >= (uint)length) throw new IndexOutOfRangeException(index + " of " + length);
        }

        public void CopyFrom(T[] array)
        {
            if (array.Length != length) throw new ArgumentException("length differs");
            for (int i = 0; i < length; ++i) this[i] = array[i];
        }

        public NativeArray<U> Reinterpret<U>() where U : struct
        {
            if (Marshal.SizeOf(typeof(U)) != Marshal.SizeOf(typeof(T))) throw new InvalidOperationException("sizes differ");
            return new NativeArray<U> { buffer = buffer, length = length, owner = false };
        }

        public void Dispose()
        {
            if (buffer == IntPtr.Zero) throw new ObjectDisposedException("NativeArray");
            if (!owner) throw new InvalidOperationException("a reinterpreted view does not own its memory");
            Marshal.FreeHGlobal(buffer);
            buffer = IntPtr.Zero;
            --UnityStandIns.StandIn.LiveNativeArrays;
        }

        // Two arrays are equal when they are views of the same memory with the same length.
        public bool Equals(NativeArray<T> other) => buffer == other.buffer && length == other.length;
        public override bool Equals(object obj) => obj is NativeArray<T> && Equals((NativeArray<T>)obj);
        public override int GetHashCode() => buffer.GetHashCode() * 397 ^ length;
        public static bool operator ==(NativeArray<T> left, NativeArray<T> right) => left.Equals(right);
        public static bool operator !=(NativeArray<T> left, NativeArray<T> right) => !left.Equals(right);

        public Enumerator GetEnumerator() => new Enumerator(ref this);
        IEnumerator<T> IEnumerable<T>.GetEnumerator() => GetEnumerator();
        IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

        public struct Enumerator : IEnumerator<T>
        {
            NativeArray<T> array;
            int index;

            public Enumerator(ref NativeArray<T> array)
            {
                this.array = array;
                index = -1;
            }

            public bool MoveNext() => ++index < array.Length;
            public void Reset() => index = -1;
            public T Current => array[index];
            object IEnumerator.Current => Current;
            public void Dispose() {}
        }
    }
}

namespace Unity.Collections.LowLevel.Unsafe
{
    public static unsafe class NativeArrayUnsafeUtility
    {
        public static void* GetUnsafePtr<T>(this NativeArray<T> nativeArray) where T : struct =>
            (void*)nativeArray.buffer;

        public static void* GetUnsafeReadOnlyPtr<T>(this NativeArray<T> nativeArray) where T : struct =>
            (void*)nativeArray.buffer;
    }

    public static unsafe class UnsafeUtility
    {
        public static void MemClear(void* destination, long size)
        {
            var p = (byte*)destination;
            for (long i = 0; i < size; ++i) p[i] = 0;
        }
    }
}

namespace Unity.Jobs
{
    public interface IJob
    {
        void Execute();
    }

    public struct JobHandle
    {
        public bool IsCompleted => true;
        public void Complete() {}
        public static void ScheduleBatchedJobs() {}
    }

    public static class IJobExtensions
    {
        // Runs the job at once on the calling thread: what the sample sees is the same.
        public static JobHandle Schedule<T>(this T jobData, JobHandle dependsOn = default(JobHandle)) where T : struct, IJob
        {
            jobData.Execute();
            return new JobHandle();
        }

        public static void Run<T>(this T jobData) where T : struct, IJob => jobData.Execute();
    }
}

namespace UnityEngine
{
    public struct Vector3
    {
        public float x, y, z;

        public Vector3(float x, float y, float z)
        {
            this.x = x;
            this.y = y;
            this.z = z;
        }

        public static Vector3 operator +(Vector3 a, Vector3 b) => new Vector3(a.x + b.x, a.y + b.y, a.z + b.z);
        public static Vector3 operator -(Vector3 a, Vector3 b) => new Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
    }

    public struct Mathf
    {
        public static int FloorToInt(float f) => (int)Math.Floor(f);
    }

    public class Object
    {
        bool destroyed;

        public string name { get; set; }

        // Destroyed at the end of the current frame (UnityStandIns.StandIn.EndFrame), as in Unity.
        public static void Destroy(Object obj, float t = 0.0F)
        {
            if (t != 0.0F) throw new NotSupportedException("the stand-in destroys at the end of the frame only");
            if ((object)obj != null && !obj.destroyed) UnityStandIns.StandIn.PendingDestroy.Add(obj);
        }

        internal virtual void DestroyNow() => destroyed = true;

        // A destroyed object compares equal to null, and to any other destroyed object.
        static bool Alive(Object o) => (object)o != null && !o.destroyed;

        public static bool operator ==(Object x, Object y)
        {
            if (!Alive(x) || !Alive(y)) return !Alive(x) && !Alive(y);
            return ReferenceEquals(x, y);
        }

        public static bool operator !=(Object x, Object y) => !(x == y);

        public static implicit operator bool(Object exists) => Alive(exists);

        public override bool Equals(object other) => (other == null || other is Object) && this == (Object)other;

        public override int GetHashCode() => base.GetHashCode();
    }

    public sealed class Shader : Object
    {
        Shader() {}

        // Any name is found: the stand-ins draw nothing.
        public static Shader Find(string name) => new Shader { name = name };
    }

    public class Material : Object
    {
        public Material(Shader shader) {}

        public Material(Material source) {}
    }

    public class Component : Object
    {
        public GameObject gameObject { get; internal set; }
        public Transform transform => gameObject.transform;
        public T GetComponent<T>() => gameObject.GetComponent<T>();
    }

    public class Behaviour : Component {}

    public class MonoBehaviour : Behaviour {}

    // Positions only: the stand-in has no rotation or scale.
    public class Transform : Component, IEnumerable
    {
        readonly List<Transform> children = new List<Transform>();
        Transform parentTransform;
        Vector3 local;

        protected Transform() {}

        internal Transform(GameObject owner)
        {
            gameObject = owner;
        }

        public Vector3 localPosition
        {
            get => local;
            set => local = value;
        }

        public Vector3 position
        {
            get => parentTransform == null ? local : parentTransform.position + local;
            set => local = parentTransform == null ? value : value - parentTransform.position;
        }

        public Transform parent
        {
            get => parentTransform;
            set => SetParent(value, true);
        }

        public void SetParent(Transform p) => SetParent(p, true);

        public void SetParent(Transform p, bool worldPositionStays)
        {
            Vector3 world = position;
            parentTransform?.children.Remove(this);
            parentTransform = p;
            p?.children.Add(this);
            if (worldPositionStays) position = world;
        }

        internal void Detach()
        {
            parentTransform?.children.Remove(this);
            parentTransform = null;
        }

        public Vector3 InverseTransformPoint(Vector3 p) => p - position;

        public IEnumerator GetEnumerator() => new List<Transform>(children).GetEnumerator();
    }

    public sealed class GameObject : Object
    {
        readonly List<Component> components = new List<Component>();

        public GameObject() : this("New Game Object") {}

        public GameObject(string name)
        {
            this.name = name;
            transform = new Transform(this);
            components.Add(transform);
        }

        public Transform transform { get; }

        public T AddComponent<T>() where T : Component
        {
            var c = (T)Activator.CreateInstance(typeof(T));
            c.gameObject = this;
            components.Add(c);
            return c;
        }

        public T GetComponent<T>()
        {
            foreach (Component c in components)
                if (c is T && c) return (T)(object)c;
            return default(T);
        }

        // With its components and its children, and out of its parent's children.
        internal override void DestroyNow()
        {
            base.DestroyNow();
            foreach (Transform child in transform) child.gameObject.DestroyNow();
            foreach (Component c in components) c.DestroyNow();
            transform.Detach();
        }
    }

    public sealed class Mesh : Object
    {
        Vector3[] positions = new Vector3[0];
        readonly List<int[]> submeshes = new List<int[]>();

        public Rendering.IndexFormat indexFormat { get; set; }

        public int vertexCount => positions.Length;

        // A copy, as Unity returns.
        public Vector3[] vertices
        {
            get => (Vector3[])positions.Clone();
            set => positions = (Vector3[])value.Clone();
        }

        public int subMeshCount
        {
            get => submeshes.Count;
            set
            {
                while (submeshes.Count < value) submeshes.Add(new int[0]);
                while (submeshes.Count > value) submeshes.RemoveAt(submeshes.Count - 1);
            }
        }

        public void MarkDynamic() {}

        public void Clear(bool keepVertexLayout = true)
        {
            positions = new Vector3[0];
            submeshes.Clear();
        }

        // Any struct of three floats, as Unity takes.
        public void SetVertices<T>(Unity.Collections.NativeArray<T> inVertices, int start, int length,
                                   Rendering.MeshUpdateFlags flags = Rendering.MeshUpdateFlags.Default) where T : struct
        {
            if (Marshal.SizeOf(typeof(T)) != 12) throw new ArgumentException("vertex positions are 12 bytes");
            if (start < 0 || length < 0 || start + length > inVertices.Length) throw new ArgumentOutOfRangeException(nameof(length));
            positions = new Vector3[length];
            for (int i = 0; i < length; ++i)
                positions[i] = (Vector3)Marshal.PtrToStructure(inVertices.buffer + (start + i) * 12, typeof(Vector3));
        }

        // Unity refuses an index outside the vertices too (it reports it and keeps the old triangles).
        public void SetTriangles(List<int> triangles, int submesh, bool calculateBounds = true, int baseVertex = 0)
        {
            if (submesh < 0 || submesh >= submeshes.Count) throw new ArgumentOutOfRangeException(nameof(submesh));
            if (triangles.Count % 3 != 0) throw new ArgumentException("not a whole number of triangles");
            foreach (int i in triangles)
                if (i + baseVertex < 0 || i + baseVertex >= positions.Length)
                    throw new ArgumentException("index " + i + " outside the vertices");
            submeshes[submesh] = triangles.ToArray();
        }

        public int[] GetTriangles(int submesh)
        {
            if (submesh < 0 || submesh >= submeshes.Count) throw new IndexOutOfRangeException(nameof(submesh));
            return (int[])submeshes[submesh].Clone();
        }

        public void RecalculateNormals() {}
        public void RecalculateNormals(Rendering.MeshUpdateFlags flags) {}
        public void RecalculateBounds(Rendering.MeshUpdateFlags flags = Rendering.MeshUpdateFlags.Default) {}
    }

    public sealed class MeshFilter : Component
    {
        public Mesh sharedMesh { get; set; }
    }

    public class Renderer : Component
    {
        Material[] materials = new Material[0];

        // Copies both ways, as Unity's arrays are.
        public Material[] sharedMaterials
        {
            get => (Material[])materials.Clone();
            set => materials = (Material[])value.Clone();
        }
    }

    public class MeshRenderer : Renderer {}
}

namespace UnityEngine.Rendering
{
    public enum IndexFormat { UInt16 = 0, UInt32 = 1 }

    [Flags]
    public enum MeshUpdateFlags
    {
        Default = 0,
        DontValidateIndices = 1,
        DontResetBoneBounds = 2,
        DontNotifyMeshUsers = 4,
        DontRecalculateBounds = 8,
    }
}
