// Stand-ins for the few Unity types and members that the package's sample names, so that the
// sample compiles here against the package and its job and streamer run under Mono. They
// follow the documented signatures; behind them is the least that lets the sample run: a
// NativeArray over unmanaged memory, jobs that run when scheduled, a Mesh that keeps what it
// is given. Never shipped.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Unity.Burst
{
    [AttributeUsage(AttributeTargets.Struct | AttributeTargets.Class | AttributeTargets.Method)]
    public sealed class BurstCompileAttribute : Attribute {}
}

namespace Unity.Collections
{
    public enum Allocator { Invalid = 0, None = 1, Temp = 2, TempJob = 3, Persistent = 4 }

    public enum NativeArrayOptions { UninitializedMemory = 0, ClearMemory = 1 }

    [AttributeUsage(AttributeTargets.Field | AttributeTargets.Parameter)]
    public sealed class ReadOnlyAttribute : Attribute {}

    public struct NativeArray<T> : IDisposable where T : struct
    {
        internal IntPtr buffer;
        int length;
        bool owner;

        public static int Live;  // arrays allocated and not yet disposed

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
            ++Live;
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
            --Live;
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
        internal bool scheduled;
        public bool IsCompleted => true;
        public void Complete() {}
        public static void ScheduleBatchedJobs() {}
    }

    public static class IJobExtensions
    {
        public static int Runs;

        // Runs the job at once on the calling thread: what the sample sees is the same.
        public static JobHandle Schedule<T>(this T jobData, JobHandle dependsOn = default(JobHandle)) where T : struct, IJob
        {
            ++Runs;
            jobData.Execute();
            return new JobHandle { scheduled = true };
        }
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
        public static Vector3 operator -(Vector3 a, Vector3 b) => new Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
    }

    public static class Mathf
    {
        public static int FloorToInt(float f) => (int)Math.Floor(f);
    }

    public class Object
    {
        public string name;
        public bool Destroyed;
        public static void Destroy(Object obj)
        {
            if (obj != null) obj.Destroyed = true;
        }
    }

    public class Material : Object {}

    public class Component : Object
    {
        public GameObject gameObject;
        public Transform transform => gameObject.transform;
        public T GetComponent<T>() where T : Component => gameObject.GetComponent<T>();
    }

    public class Behaviour : Component {}

    public class MonoBehaviour : Behaviour {}

    public sealed class Transform : Component
    {
        public Vector3 position, localPosition;
        public Transform parent;
        public void SetParent(Transform p, bool worldPositionStays) => parent = p;
        // The stand-in has no rotation or scale.
        public Vector3 InverseTransformPoint(Vector3 p) => p - position;
    }

    public sealed class GameObject : Object
    {
        readonly List<Component> components = new List<Component>();
        public Transform transform { get; }

        public GameObject(string name)
        {
            this.name = name;
            transform = new Transform { gameObject = this };
        }

        public T AddComponent<T>() where T : Component
        {
            var c = (T)Activator.CreateInstance(typeof(T));
            c.gameObject = this;
            components.Add(c);
            return c;
        }

        public T GetComponent<T>() where T : Component
        {
            foreach (Component c in components)
                if (c is T t) return t;
            return null;
        }
    }

    public sealed class Mesh : Object
    {
        public Rendering.IndexFormat indexFormat;
        public readonly List<Vector3> Vertices = new List<Vector3>();
        public readonly List<List<int>> Submeshes = new List<List<int>>();
        public int subMeshCount
        {
            get => Submeshes.Count;
            set
            {
                while (Submeshes.Count < value) Submeshes.Add(new List<int>());
                while (Submeshes.Count > value) Submeshes.RemoveAt(Submeshes.Count - 1);
            }
        }

        public void MarkDynamic() {}
        public void Clear()
        {
            Vertices.Clear();
            Submeshes.Clear();
        }

        public void SetVertices<T>(Unity.Collections.NativeArray<T> inVertices, int start, int length) where T : struct
        {
            if (typeof(T) != typeof(Vector3)) throw new ArgumentException("the stand-in takes Vector3 only");
            Vertices.Clear();
            for (int i = start; i < start + length; ++i) Vertices.Add((Vector3)(object)inVertices[i]);
        }

        public void SetTriangles(List<int> triangles, int submesh)
        {
            if (submesh >= Submeshes.Count) throw new ArgumentOutOfRangeException(nameof(submesh));
            foreach (int i in triangles)
                if (i < 0 || i >= Vertices.Count) throw new ArgumentException("index " + i + " outside the vertices");
            Submeshes[submesh] = new List<int>(triangles);
        }

        public void RecalculateNormals() {}
        public void RecalculateBounds() {}
    }

    public sealed class MeshFilter : Component
    {
        public Mesh sharedMesh;
    }

    public sealed class MeshRenderer : Component
    {
        public Material[] sharedMaterials = new Material[0];
    }
}

namespace UnityEngine.Rendering
{
    public enum IndexFormat { UInt16 = 0, UInt32 = 1 }
}
