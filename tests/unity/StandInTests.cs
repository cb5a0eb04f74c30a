using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
using NUnit.Framework;
using Unity.Burst;
using Unity.Collections;
using Unity.Jobs;
using UnityEngine;
using UnityStandIns;

namespace Korvella.WorldNative.SampleChecks
{
    // The stand-ins keep the shapes of Unity's documented API, so that code that compiles
    // against them compiles in Unity and the reverse; and the little behaviour behind them that
    // the sample's tests rely on does what Unity does.
    [TestFixture]
    public class StandInTests
    {
        const BindingFlags Public = BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static;

        // "property get set", "property get", "field": public accessors only.
        static string Kind(Type type, string member)
        {
            PropertyInfo p = type.GetProperty(member, Public);
            if (p != null)
                return "property" + (p.GetGetMethod() != null ? " get" : "") + (p.GetSetMethod() != null ? " set" : "");
            return type.GetField(member, Public) != null ? "field" : "none";
        }

        [Test]
        public void MembersHaveUnitysKindsAndAccessors()
        {
            var rows = new[] {
                new { Type = typeof(Transform), Member = "position", Kind = "property get set" },
                new { Type = typeof(Transform), Member = "localPosition", Kind = "property get set" },
                new { Type = typeof(Transform), Member = "parent", Kind = "property get set" },
                new { Type = typeof(UnityEngine.Object), Member = "name", Kind = "property get set" },
                new { Type = typeof(Component), Member = "gameObject", Kind = "property get" },
                new { Type = typeof(Component), Member = "transform", Kind = "property get" },
                new { Type = typeof(GameObject), Member = "transform", Kind = "property get" },
                new { Type = typeof(Mesh), Member = "indexFormat", Kind = "property get set" },
                new { Type = typeof(Mesh), Member = "subMeshCount", Kind = "property get set" },
                new { Type = typeof(Mesh), Member = "vertices", Kind = "property get set" },
                new { Type = typeof(Mesh), Member = "vertexCount", Kind = "property get" },
                new { Type = typeof(MeshFilter), Member = "sharedMesh", Kind = "property get set" },
                new { Type = typeof(MeshRenderer), Member = "sharedMaterials", Kind = "property get set" },
                new { Type = typeof(NativeArray<int>), Member = "Length", Kind = "property get" },
                new { Type = typeof(NativeArray<int>), Member = "IsCreated", Kind = "property get" },
                new { Type = typeof(JobHandle), Member = "IsCompleted", Kind = "property get" },
                new { Type = typeof(BurstCompileAttribute), Member = "CompileSynchronously", Kind = "property get set" },
                new { Type = typeof(BurstCompileAttribute), Member = "FloatMode", Kind = "property get set" },
                new { Type = typeof(BurstCompileAttribute), Member = "FloatPrecision", Kind = "property get set" },
                new { Type = typeof(UnityEngine.Vector3), Member = "x", Kind = "field" },
                // Not in Unity: the tests' counters live in UnityStandIns.StandIn.
                new { Type = typeof(NativeArray<int>), Member = "Live", Kind = "none" },
                new { Type = typeof(Mesh), Member = "Vertices", Kind = "none" },
                new { Type = typeof(Mesh), Member = "Submeshes", Kind = "none" },
                new { Type = typeof(IJobExtensions), Member = "Runs", Kind = "none" },
                new { Type = typeof(UnityEngine.Object), Member = "Destroyed", Kind = "none" },
            };
            foreach (var row in rows)
                Assert.AreEqual(row.Kind, Kind(row.Type, row.Member), row.Type.Name + "." + row.Member);
        }

        [Test]
        public void TypesHaveUnitysKindsBasesAndInterfaces()
        {
            var rows = new[] {
                new { Type = typeof(Transform), Sealed = false, Struct = false, Base = typeof(Component),
                      Interfaces = new[] { typeof(IEnumerable) } },
                new { Type = typeof(MeshRenderer), Sealed = false, Struct = false, Base = typeof(Renderer),
                      Interfaces = new Type[0] },
                new { Type = typeof(Renderer), Sealed = false, Struct = false, Base = typeof(Component), Interfaces = new Type[0] },
                new { Type = typeof(GameObject), Sealed = true, Struct = false, Base = typeof(UnityEngine.Object),
                      Interfaces = new Type[0] },
                new { Type = typeof(Mesh), Sealed = true, Struct = false, Base = typeof(UnityEngine.Object), Interfaces = new Type[0] },
                new { Type = typeof(MeshFilter), Sealed = true, Struct = false, Base = typeof(Component), Interfaces = new Type[0] },
                new { Type = typeof(Material), Sealed = false, Struct = false, Base = typeof(UnityEngine.Object),
                      Interfaces = new Type[0] },
                new { Type = typeof(Mathf), Sealed = true, Struct = true, Base = typeof(ValueType), Interfaces = new Type[0] },
                new { Type = typeof(NativeArray<int>), Sealed = true, Struct = true, Base = typeof(ValueType),
                      Interfaces = new[] { typeof(IDisposable), typeof(IEnumerable<int>), typeof(IEquatable<NativeArray<int>>) } },
                new { Type = typeof(BurstCompileAttribute), Sealed = false, Struct = false, Base = typeof(Attribute),
                      Interfaces = new Type[0] },
            };
            foreach (var row in rows)
            {
                string what = row.Type.Name;
                Assert.AreEqual(row.Sealed, row.Type.IsSealed, what + " sealed");
                Assert.AreEqual(row.Struct, row.Type.IsValueType, what + " a struct");
                Assert.AreEqual(row.Base, row.Type.BaseType, what + " base");
                foreach (Type i in row.Interfaces)
                    Assert.IsTrue(i.IsAssignableFrom(row.Type), what + " implements " + i.Name);
            }
        }

        [Test]
        public void ConstraintsOperatorsAndConstructorsAreUnitys()
        {
            // GetComponent<T> takes any T (interfaces too); AddComponent<T> a Component.
            var generics = new[] {
                new { Method = typeof(Component).GetMethod("GetComponent", Type.EmptyTypes), Constraints = "" },
                new { Method = typeof(GameObject).GetMethod("GetComponent", Type.EmptyTypes), Constraints = "" },
                new { Method = typeof(GameObject).GetMethod("AddComponent", Type.EmptyTypes), Constraints = "Component" },
            };
            foreach (var g in generics)
            {
                var names = new List<string>();
                foreach (Type c in g.Method.GetGenericArguments()[0].GetGenericParameterConstraints()) names.Add(c.Name);
                Assert.AreEqual(g.Constraints, string.Join(", ", names), g.Method.DeclaringType.Name + "." + g.Method.Name);
            }

            var operators = new[] {
                new { Type = typeof(UnityEngine.Object), Name = "op_Equality", Result = typeof(bool) },
                new { Type = typeof(UnityEngine.Object), Name = "op_Inequality", Result = typeof(bool) },
                new { Type = typeof(UnityEngine.Object), Name = "op_Implicit", Result = typeof(bool) },
                new { Type = typeof(NativeArray<int>), Name = "op_Equality", Result = typeof(bool) },
                new { Type = typeof(NativeArray<int>), Name = "op_Inequality", Result = typeof(bool) },
            };
            foreach (var o in operators)
            {
                MethodInfo m = o.Type.GetMethod(o.Name, BindingFlags.Public | BindingFlags.Static);
                Assert.IsTrue(m != null && m.ReturnType == o.Result, o.Type.Name + " " + o.Name);
            }

            var constructors = new[] {
                new { Type = typeof(BurstCompileAttribute), Parameters = new Type[0], Public = true },
                new { Type = typeof(BurstCompileAttribute), Parameters = new[] { typeof(FloatPrecision), typeof(FloatMode) }, Public = true },
                new { Type = typeof(Material), Parameters = new[] { typeof(Shader) }, Public = true },
                new { Type = typeof(Material), Parameters = new[] { typeof(Material) }, Public = true },
                new { Type = typeof(Material), Parameters = new Type[0], Public = false },
                new { Type = typeof(Transform), Parameters = new Type[0], Public = false },
            };
            foreach (var c in constructors)
                Assert.AreEqual(c.Public, c.Type.GetConstructor(c.Parameters) != null,
                                c.Type.Name + "(" + c.Parameters.Length + " parameters) public");
        }

        [Test]
        public void DestroyedObjectsCompareEqualToNullFromTheEndOfTheFrame()
        {
            var root = new GameObject("root");
            var child = new GameObject("child");
            child.transform.SetParent(root.transform, false);
            var filter = child.AddComponent<MeshFilter>();
            var mesh = new Mesh();

            UnityEngine.Object.Destroy(child);
            UnityEngine.Object.Destroy(mesh);
            Assert.IsTrue(child != null && mesh != null && child && mesh, "alive until the frame ends");
            StandIn.EndFrame();

            Assert.IsTrue(child == null && mesh == null, "== null once destroyed");
            Assert.IsFalse(child, "false as a bool");
            Assert.IsTrue(child.Equals(null), "Equals(null)");
            Assert.IsFalse(ReferenceEquals(child, null), "the reference itself stays");
            Assert.IsTrue(filter == null, "its components go with it");
            Assert.IsTrue(child.GetComponent<MeshFilter>() == null, "and GetComponent finds none");
            int children = 0;
            foreach (Transform t in root.transform) ++children;
            Assert.AreEqual(0, children, "out of its parent's children");
            Assert.IsTrue(root != null && root.transform.parent == null, "the parent stays");
        }

        [Test]
        public void PositionsFollowTheParentAsSetParentSays()
        {
            var rows = new[] {
                new { WorldStays = true, Position = new UnityEngine.Vector3(5, 5, 5), Local = new UnityEngine.Vector3(4, 3, 2) },
                new { WorldStays = false, Position = new UnityEngine.Vector3(6, 7, 8), Local = new UnityEngine.Vector3(5, 5, 5) },
            };
            foreach (var row in rows)
            {
                var parent = new GameObject("parent");
                parent.transform.position = new UnityEngine.Vector3(1, 2, 3);
                var child = new GameObject("child");
                child.transform.position = new UnityEngine.Vector3(5, 5, 5);
                child.transform.SetParent(parent.transform, row.WorldStays);
                string what = "worldPositionStays " + row.WorldStays;
                Assert.AreSame(parent.transform, child.transform.parent, what + ": parent");
                Assert.AreEqual(row.Position, child.transform.position, what + ": position");
                Assert.AreEqual(row.Local, child.transform.localPosition, what + ": localPosition");
                Assert.AreEqual(row.Local, parent.transform.InverseTransformPoint(child.transform.position), what + ": inverse");
            }
        }

        [Test]
        public void NativeArraysAreEqualWhenTheyViewTheSameMemoryAndEnumerateTheirElements()
        {
            int live = StandIn.LiveNativeArrays;
            var a = new NativeArray<int>(3, Allocator.Persistent);
            var b = new NativeArray<int>(3, Allocator.Persistent);
            Assert.AreEqual(live + 2, StandIn.LiveNativeArrays, "allocations counted");
            a.CopyFrom(new[] { 7, 8, 9 });
            b.CopyFrom(new[] { 7, 8, 9 });
            NativeArray<int> copy = a;
            Assert.IsTrue(copy == a && copy.Equals(a) && a.Equals((object)copy), "a copy of the struct views the same memory");
            Assert.IsTrue(a != b && !a.Equals(b), "equal contents elsewhere are another array");
            Assert.AreEqual(new[] { 7, 8, 9 }, new List<int>(a).ToArray(), "enumerated in order");
            a.Dispose();
            b.Dispose();
            Assert.AreEqual(live, StandIn.LiveNativeArrays, "disposals counted");
        }
    }
}
