using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // Declarations that are deliberately wrong, to show that the reflection checks catch
    // them. Never called.
    static class BadDeclarations
    {
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "SimplifyMesh")]
        public static extern void FourByteFlags(float maxError, float regularizerWeight, Vector3[] vertices,
            byte[] vertexLocked, ref int vertexCount, Triangle[] triangles, ref int triangleCount, int[] remap,
            bool exhaustiveOnly, [MarshalAs(UnmanagedType.Bool)] bool debug);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "GetTestValue")]
        public static extern bool DefaultBoolResult();

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "StepFluid")]
        public static extern void ExtentBeforeDims(byte[] flags, float[] levels, Int3 extent, Int3 dims, float rate);
    }

    // The records' layout and every DllImport declaration checked by reflection against the
    // C signatures of the exports.
    [TestFixture]
    public class DeclarationTests
    {
        const BindingFlags All =
            BindingFlags.Static | BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.DeclaredOnly;

        static Assembly Bindings => typeof(NativeMethods).Assembly;

        [Test(Description = "records: sequential layout, sizes and offsets")]
        public unsafe void RecordsHaveSequentialLayoutSizesAndOffsets()
        {
            Check.Equal(12, Marshal.SizeOf(typeof(Vector3)), "Marshal.SizeOf(Vector3)");
            Check.Equal(12, Marshal.SizeOf(typeof(Int3)), "Marshal.SizeOf(Int3)");
            Check.Equal(16, Marshal.SizeOf(typeof(Triangle)), "Marshal.SizeOf(Triangle)");
            Check.Equal(12, sizeof(Vector3), "sizeof(Vector3)");
            Check.Equal(12, sizeof(Int3), "sizeof(Int3)");
            Check.Equal(16, sizeof(Triangle), "sizeof(Triangle)");
            var layouts = new[] {
                new { Type = typeof(Vector3), Fields = new[] { "x", "y", "z" }, FieldType = typeof(float) },
                new { Type = typeof(Int3), Fields = new[] { "x", "y", "z" }, FieldType = typeof(int) },
                new { Type = typeof(Triangle), Fields = new[] { "i0", "i1", "i2", "material" }, FieldType = typeof(int) },
            };
            foreach (var layout in layouts)
            {
                Check.Equal(LayoutKind.Sequential, layout.Type.StructLayoutAttribute.Value, layout.Type.Name + " layout");
                FieldInfo[] fields = layout.Type.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
                Check.Equal(layout.Fields.Length, fields.Length, layout.Type.Name + " field count");
                for (int i = 0; i < layout.Fields.Length; ++i)
                {
                    FieldInfo field = layout.Type.GetField(layout.Fields[i]);
                    Check.True(field != null, layout.Type.Name + " has no field " + layout.Fields[i]);
                    Check.Equal(layout.FieldType, field.FieldType, layout.Type.Name + "." + field.Name + " type");
                    Check.Equal(new IntPtr(4 * i), Marshal.OffsetOf(layout.Type, field.Name),
                                layout.Type.Name + "." + field.Name + " offset");
                }
            }
        }

        internal static List<MethodInfo> PInvokes(IEnumerable<Type> types)
        {
            var result = new List<MethodInfo>();
            foreach (Type type in types)
                foreach (MethodInfo method in type.GetMethods(All))
                    if ((method.Attributes & MethodAttributes.PinvokeImpl) != 0) result.Add(method);
            return result;
        }

        static bool IsOneByteBool(ParameterInfo p)
        {
            var marshalAs = (MarshalAsAttribute)Attribute.GetCustomAttribute(p, typeof(MarshalAsAttribute));
            return marshalAs != null && (marshalAs.Value == UnmanagedType.U1 || marshalAs.Value == UnmanagedType.I1);
        }

        // Every bool parameter or result of a DllImport declaration without one-byte marshalling.
        // The default marshals bool as four bytes, which the native one-byte flags do not expect.
        static List<string> FourByteBools(IEnumerable<Type> types)
        {
            var offenders = new List<string>();
            foreach (MethodInfo method in PInvokes(types))
            {
                var parameters = new List<ParameterInfo>(method.GetParameters()) { method.ReturnParameter };
                foreach (ParameterInfo p in parameters)
                {
                    Type type = p.ParameterType.IsByRef ? p.ParameterType.GetElementType() : p.ParameterType;
                    if (type.IsArray || type.IsPointer) type = type.GetElementType();
                    if (type == typeof(bool) && !IsOneByteBool(p))
                        offenders.Add(method.DeclaringType.Name + "." + method.Name + "(" +
                                      (p.Position < 0 ? "result" : p.Name) + ")");
                }
            }
            return offenders;
        }

        [Test(Description = "declarations: every bool is marshalled as one byte")]
        public void EveryBoolIsMarshalledAsOneByte()
        {
            List<MethodInfo> declarations = PInvokes(Bindings.GetTypes());
            Check.True(declarations.Count >= 9, "found only " + declarations.Count + " DllImport declarations");
            int bools = 0;
            foreach (MethodInfo m in declarations)
                foreach (ParameterInfo p in m.GetParameters())
                    if (p.ParameterType == typeof(bool)) ++bools;
            Check.Equal(2, bools, "bool parameters found (the two SimplifyMesh flags)");
            List<string> offenders = FourByteBools(Bindings.GetTypes());
            Check.True(offenders.Count == 0, "bool without one-byte marshalling: " + string.Join(", ", offenders));
        }

        [Test(Description = "declarations: the bool check flags four-byte bools")]
        public void BoolCheckFlagsFourByteBools()
        {
            List<string> offenders = FourByteBools(new[] { typeof(BadDeclarations) });
            offenders.Sort(StringComparer.Ordinal);
            Check.Equal("BadDeclarations.DefaultBoolResult(result), BadDeclarations.FourByteFlags(debug), " +
                        "BadDeclarations.FourByteFlags(exhaustiveOnly)",
                        string.Join(", ", offenders), "offenders");
        }

        // The C signature of each export as plugin/exports.h declares it, one "name:type" token
        // per argument, the result last: "T*" for a pointer (array, out-count, reserved),
        // "flag" for a one-byte bool. Names catch two Int3 or int32 arguments in swapped order.
        internal static readonly Dictionary<string, string> Exports = new Dictionary<string, string> {
            { "RasterizeOctree", "nodes:u32* node:u16 types:u8* densities:u8* extent:Int3 dims:Int3 windowX:i32 " +
                                 "windowY:i32 windowZ:i32 nodeX:i32 nodeY:i32 nodeZ:i32 halfSize:i32 -> void" },
            { "FindExposedFaces", "extent:Int3 types:u8* densities:u8* dims:Int3 faces:u32* capacity:i32 count:i32* -> void" },
            { "StepFluid", "flags:u8* levels:f32* dims:Int3 extent:Int3 rate:f32 -> void" },
            { "SimplifyMesh", "maxError:f32 regularizerWeight:f32 vertices:Vector3* vertexLocked:u8* vertexCount:i32* " +
                              "triangles:Triangle* triangleCount:i32* remap:i32* exhaustiveOnly:flag debug:flag -> void" },
            { "WriteMeshObj", "vertices:Vector3* reserved:void* vertexCount:i32 triangles:Triangle* triangleCount:i32 -> void" },
            { "CountNonZero", "bytes:u8* count:i32 -> i32" },
            { "SumVector3s", "vectors:Vector3* count:i32 -> f32" },
            { "DoubleFloats", "values:f32* count:i32 -> void" },
            { "GetTestValue", "-> f32" },
        };

        internal static string Token(ParameterInfo p, out bool isPointer)
        {
            Type type = p.ParameterType;
            isPointer = type.IsPointer;
            if (type.IsByRef || type.IsArray || type.IsPointer)
                return Scalar(type.GetElementType(), p) + "*";
            if (type == typeof(IntPtr)) return "void*";
            return Scalar(type, p);
        }

        static string Scalar(Type type, ParameterInfo p)
        {
            if (type == typeof(void)) return "void";
            if (type == typeof(byte)) return "u8";
            if (type == typeof(ushort)) return "u16";
            if (type == typeof(int)) return "i32";
            if (type == typeof(long)) return "i64";
            if (type == typeof(uint)) return "u32";
            if (type == typeof(float)) return "f32";
            if (type == typeof(bool)) return IsOneByteBool(p) ? "flag" : "bool32";
            // By name: the records of the package compiled for another platform count too.
            if (type.Namespace == typeof(Int3).Namespace &&
                (type.Name == "Int3" || type.Name == "Vector3" || type.Name == "Triangle"))
                return type.Name;
            return type.FullName;
        }

        // A declaration's signature in the form of the table above: one "name:type" token per
        // argument, "->", the result.
        internal static string Signature(MethodInfo method, string entry)
        {
            var tokens = new List<string>();
            foreach (ParameterInfo p in method.GetParameters())
            {
                bool isPointer;
                string token = Token(p, out isPointer);
                // The pointer overloads pass the flags as plain bytes, 0 or 1.
                if (entry == "SimplifyMesh" && p.ParameterType == typeof(byte)) token = "flag";
                tokens.Add(p.Name + ":" + token);
            }
            tokens.Add("->");
            bool unused;
            tokens.Add(Token(method.ReturnParameter, out unused));
            return string.Join(" ", tokens);
        }

        // The C signature of an export as a declaration over pointers spells it: a record array
        // as a pointer to the record's first field (Vector3* as f32*, Triangle* as i32*), the
        // same address; and each Int3 by value ("value"), as two int64 slots x | y << 32 and z
        // ("split") or as a pointer to a copy of its three ints ("pointer").
        internal static string PointerForm(string entry, string int3Form)
        {
            var tokens = new List<string>();
            foreach (string token in Exports[entry].Split(' '))
            {
                int colon = token.IndexOf(':');
                string name = colon < 0 ? "" : token.Substring(0, colon), type = token.Substring(colon + 1);
                if (type == "Vector3*")
                    tokens.Add(name + ":f32*");
                else if (type == "Triangle*")
                    tokens.Add(name + ":i32*");
                else if (type == "Int3" && int3Form == "split")
                {
                    tokens.Add(name + "XY:i64");
                    tokens.Add(name + "Z:i64");
                }
                else if (type == "Int3" && int3Form == "pointer")
                    tokens.Add(name + ":i32*");
                else
                    tokens.Add(token);
            }
            return string.Join(" ", tokens);
        }

        // Checks every DllImport declaration of `types` against the C signature of the export it
        // binds, over pointers in its pointer form; returns one line per fault. Counts the array
        // and pointer forms per export.
        static List<string> SignatureFaults(IEnumerable<Type> types, Dictionary<string, int> arrayForms,
                                            Dictionary<string, int> pointerForms)
        {
            var faults = new List<string>();
            foreach (MethodInfo method in PInvokes(types))
            {
                var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
                string name = method.DeclaringType.Name + "." + method.Name;
                string entry = import.EntryPoint ?? method.Name;
                if (import.Value != ExpectedLibrary(method)) faults.Add(name + ": library " + import.Value);
                if (import.CallingConvention != CallingConvention.Cdecl)
                    faults.Add(name + ": calling convention " + import.CallingConvention);
                if (!Exports.ContainsKey(entry))
                {
                    faults.Add(name + ": unknown export " + entry);
                    continue;
                }

                bool anyPointer = false;
                foreach (ParameterInfo p in method.GetParameters()) anyPointer |= p.ParameterType.IsPointer;
                string signature = Signature(method, entry);
                string expected = anyPointer ? PointerForm(entry, "value") : Exports[entry];
                if (signature != expected) faults.Add(name + ": " + signature + " instead of " + expected);

                // Pointer overloads take only blittable arguments: no bool, no array, no ref.
                if (anyPointer)
                    foreach (ParameterInfo p in method.GetParameters())
                        if (p.ParameterType == typeof(bool) || p.ParameterType.IsArray || p.ParameterType.IsByRef)
                            faults.Add(name + ": pointer overload with non-blittable parameter " + p.Name);
                Dictionary<string, int> forms = anyPointer ? pointerForms : arrayForms;
                int n;
                forms.TryGetValue(entry, out n);
                forms[entry] = n + 1;
            }
            return faults;
        }

        // The library a declaration must bind: NativeMethods.Library of the package compiled in
        // the form that declares it, or, for these tests' own declarations, of the package they
        // were compiled against. EachFormBindsItsPlatformsLibrary pins what each form names.
        internal static string ExpectedLibrary(MethodInfo method)
        {
            Type native = method.DeclaringType.Assembly.GetType("Korvella.WorldNative.NativeMethods");
            return native != null ? (string)native.GetField("Library").GetRawConstantValue() : NativeMethods.Library;
        }

        // A WebGL player links the plugin into itself, so there every declaration, Burst's
        // included, binds "__Internal"; the desktop forms bind the library by name. The
        // signatures are the same in every form. "" is the form these tests were compiled in.
        [TestCase("", "worldnative")]
        [TestCase("WN_TEST_WINDOWS_FORM", "worldnative")]
        [TestCase("WN_TEST_WEBGL_FORM", "__Internal")]
        [TestCase("WN_TEST_OTHER_PLATFORM_FORM", "worldnative")]
        public void EachFormBindsItsPlatformsLibrary(string variable, string library)
        {
            Assembly form = Bindings;
            if (variable != "")
            {
                string path = Check.FromEnvironment(variable, "the package compiled in another platform's form");
                Check.True(File.Exists(path), "no assembly at " + path);
                form = Assembly.LoadFrom(path);
            }
            List<MethodInfo> declarations = PInvokes(form.GetTypes());
            Check.True(declarations.Count >= 9, "found only " + declarations.Count + " DllImport declarations");
            var wrong = new List<string>();
            foreach (MethodInfo m in declarations)
            {
                var import = (DllImportAttribute)Attribute.GetCustomAttribute(m, typeof(DllImportAttribute));
                if (import.Value != library) wrong.Add(m.DeclaringType.Name + "." + m.Name + " binds " + import.Value);
            }
            Check.True(wrong.Count == 0, "expected " + library + ": " + string.Join("; ", wrong));
            List<string> faults = SignatureFaults(Array.FindAll(form.GetTypes(), t => t.Name != "BurstNativeMethods"),
                                                  new Dictionary<string, int>(), new Dictionary<string, int>());
            Check.True(faults.Count == 0, string.Join("; ", faults));
        }

        [Test(Description = "declarations: every export, exact argument order and types")]
        public void EveryExportIsDeclaredWithExactArgumentOrderAndTypes()
        {
            var arrayForms = new Dictionary<string, int>();
            var pointerForms = new Dictionary<string, int>();
            // The Burst declarations have signatures of their own (BurstTests).
            // By name: platforms without Burst declarations compile no such class.
            Type[] types = Array.FindAll(Bindings.GetTypes(), t => t.Name != "BurstNativeMethods");
            List<string> faults = SignatureFaults(types, arrayForms, pointerForms);
            Check.True(faults.Count == 0, string.Join("; ", faults));
            foreach (string entry in Exports.Keys)
            {
                int arrays, pointers;
                arrayForms.TryGetValue(entry, out arrays);
                pointerForms.TryGetValue(entry, out pointers);
                Check.Equal(1, arrays, entry + ": declarations over managed arrays");
                Check.Equal(entry == "GetTestValue" ? 0 : 1, pointers, entry + ": pointer overloads");
            }
        }

        // The overloads over record pointers are plain methods that pass the records on to the
        // pointer declaration as floats and ints; callers see the records, in the exports' order.
        [Test(Description = "declarations: the record-pointer methods have the exports' signatures")]
        public void RecordPointerMethodsHaveTheExportsSignatures()
        {
            var found = new List<string>();
            foreach (MethodInfo method in typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.Static))
            {
                if ((method.Attributes & MethodAttributes.PinvokeImpl) != 0 || !Exports.ContainsKey(method.Name)) continue;
                found.Add(method.Name);
                string signature = Signature(method, method.Name);
                Check.Equal(Exports[method.Name], signature, "NativeMethods." + method.Name);
            }
            found.Sort(StringComparer.Ordinal);
            Check.Equal("SimplifyMesh, SumVector3s, WriteMeshObj", string.Join(", ", found), "record-pointer methods");
        }

        [Test(Description = "declarations: the pointer form spells records and Int3 as the platform passes them")]
        public void PointerFormSpellsRecordsAndInt3AsThePlatformPassesThem()
        {
            var rows = new[] {
                new { Entry = "SumVector3s", Form = "value", Expected = "vectors:f32* count:i32 -> f32" },
                new { Entry = "WriteMeshObj", Form = "value",
                      Expected = "vertices:f32* reserved:void* vertexCount:i32 triangles:i32* triangleCount:i32 -> void" },
                new { Entry = "StepFluid", Form = "value", Expected = "flags:u8* levels:f32* dims:Int3 extent:Int3 rate:f32 -> void" },
                new { Entry = "StepFluid", Form = "split",
                      Expected = "flags:u8* levels:f32* dimsXY:i64 dimsZ:i64 extentXY:i64 extentZ:i64 rate:f32 -> void" },
                new { Entry = "StepFluid", Form = "pointer", Expected = "flags:u8* levels:f32* dims:i32* extent:i32* rate:f32 -> void" },
                new { Entry = "GetTestValue", Form = "pointer", Expected = "-> f32" },
            };
            foreach (var row in rows)
                Check.Equal(row.Expected, PointerForm(row.Entry, row.Form), row.Entry + ", " + row.Form);
        }

        [Test(Description = "declarations: the signature check flags wrong declarations")]
        public void SignatureCheckFlagsWrongDeclarations()
        {
            List<string> faults = SignatureFaults(new[] { typeof(BadDeclarations) }, new Dictionary<string, int>(),
                                                  new Dictionary<string, int>());
            Check.Equal(3, faults.Count, "faults found (" + string.Join("; ", faults) + ")");
            var names = new[] { "FourByteFlags", "DefaultBoolResult", "ExtentBeforeDims" };
            foreach (string name in names)
                Check.Equal(1, faults.FindAll(f => f.StartsWith("BadDeclarations." + name + ":")).Count, "faults of " + name);
        }

        // DllImport resolves by name; make sure it found the library that CTest built, not
        // some other libworldnative.so on the search path.
        [Test(Description = "declarations: the library loaded is the one under test")]
        public void LoadedLibraryIsTheOneUnderTest()
        {
            string expectedPath = Check.FromEnvironment("WN_TEST_LIBRARY", "the path of the library under test");
            WorldNativeApi.GetTestValue();
            if (!File.Exists("/proc/self/maps")) return;
            var mapped = new List<string>();
            foreach (string line in File.ReadAllLines("/proc/self/maps"))
            {
                int slash = line.IndexOf('/');
                if (slash < 0) continue;
                string path = line.Substring(slash);
                if (System.IO.Path.GetFileName(path) == System.IO.Path.GetFileName(expectedPath) && !mapped.Contains(path))
                    mapped.Add(path);
            }
            Check.Equal(1, mapped.Count, "mapped copies of the library (" + string.Join(", ", mapped) + ")");
            string full = System.IO.Path.GetFullPath(expectedPath);
            // A symlinked build path maps under its target: fall back to comparing contents.
            Check.True(mapped[0] == full || SameContents(mapped[0], full),
                       "loaded " + mapped[0] + ", expected " + full);
        }

        static bool SameContents(string a, string b)
        {
            byte[] x = File.ReadAllBytes(a), y = File.ReadAllBytes(b);
            if (x.Length != y.Length) return false;
            for (int i = 0; i < x.Length; ++i)
                if (x[i] != y[i]) return false;
            return true;
        }
    }
}
