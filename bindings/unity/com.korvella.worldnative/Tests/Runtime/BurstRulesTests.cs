using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    /// <summary>
    /// Reads the IL of a method and of everything it calls inside the given assemblies, and lists
    /// what Burst refuses to compile: managed allocation (newarr, box, newobj of a class other than
    /// an exception), virtual dispatch, try blocks, strings other than exception messages, and calls
    /// out of the assemblies other than native exports, System.Math and the conversions of IntPtr
    /// and UIntPtr (types on Burst's DllImport list).
    /// </summary>
    public sealed class BurstRules
    {
        static readonly Dictionary<ushort, OpCode> Codes = new Dictionary<ushort, OpCode>();

        static BurstRules()
        {
            foreach (FieldInfo f in typeof(OpCodes).GetFields(BindingFlags.Public | BindingFlags.Static))
            {
                var code = (OpCode)f.GetValue(null);
                Codes[(ushort)code.Value] = code;
            }
        }

        readonly HashSet<Assembly> inside;
        readonly HashSet<MethodBase> visited = new HashSet<MethodBase>();
        public readonly List<string> Faults = new List<string>();

        public BurstRules(params Assembly[] inside)
        {
            this.inside = new HashSet<Assembly>(inside);
        }

        struct Instruction
        {
            public int Offset;
            public OpCode Code;
            public int Token;
        }

        static List<Instruction> Decode(byte[] il)
        {
            var result = new List<Instruction>();
            int i = 0;
            while (i < il.Length)
            {
                int offset = i;
                ushort value = il[i++];
                if (value == 0xFE) value = (ushort)(0xFE00 | il[i++]);
                OpCode code = Codes[value];
                int token = 0;
                switch (code.OperandType)
                {
                    case OperandType.InlineNone:
                        break;
                    case OperandType.ShortInlineBrTarget:
                    case OperandType.ShortInlineI:
                    case OperandType.ShortInlineVar:
                        i += 1;
                        break;
                    case OperandType.InlineVar:
                        i += 2;
                        break;
                    case OperandType.InlineI8:
                    case OperandType.InlineR:
                        i += 8;
                        break;
                    case OperandType.InlineSwitch:
                        int cases = BitConverter.ToInt32(il, i);
                        i += 4 + 4 * cases;
                        break;
                    default:
                        token = BitConverter.ToInt32(il, i);
                        i += 4;
                        break;
                }
                result.Add(new Instruction { Offset = offset, Code = code, Token = token });
            }
            return result;
        }

        static bool IsException(Type t) => typeof(Exception).IsAssignableFrom(t);

        static string Name(MethodBase m) => m.DeclaringType.Name + "." + m.Name;

        bool Allowed(MethodBase target)
        {
            if (inside.Contains(target.DeclaringType.Assembly)) return true;
            if (target.IsConstructor && IsException(target.DeclaringType)) return true;
            if (target.DeclaringType == typeof(IntPtr) || target.DeclaringType == typeof(UIntPtr))
                return target.IsConstructor || target.Name.StartsWith("op_") || target.Name == "ToPointer";
            return target.DeclaringType == typeof(Math);
        }

        public void Check(MethodBase method)
        {
            if (!visited.Add(method)) return;
            if ((method.Attributes & MethodAttributes.PinvokeImpl) != 0) return;  // a native export
            MethodBody body = method.GetMethodBody();
            if (body == null)
            {
                Faults.Add(Name(method) + ": no body to check");
                return;
            }
            string where = Name(method);
            if (body.ExceptionHandlingClauses.Count > 0) Faults.Add(where + ": try block");
            Type[] typeArgs = method.DeclaringType.IsGenericType ? method.DeclaringType.GetGenericArguments() : null;
            Type[] methodArgs = method.IsGenericMethod ? method.GetGenericArguments() : null;
            Module module = method.Module;
            List<Instruction> code = Decode(body.GetILAsByteArray());
            var callees = new List<MethodBase>();
            for (int n = 0; n < code.Count; ++n)
            {
                Instruction ins = code[n];
                OpCode op = ins.Code;
                if (op == OpCodes.Newarr)
                    Faults.Add(where + ": allocates an array of " + module.ResolveType(ins.Token, typeArgs, methodArgs).Name);
                else if (op == OpCodes.Box)
                    Faults.Add(where + ": boxes a " + module.ResolveType(ins.Token, typeArgs, methodArgs).Name);
                else if (op == OpCodes.Ldstr && !FeedsException(code, n, module, typeArgs, methodArgs))
                    Faults.Add(where + ": uses a string other than an exception message");
                else if (op == OpCodes.Calli || op == OpCodes.Ldftn || op == OpCodes.Ldvirtftn)
                    Faults.Add(where + ": calls through a function pointer or delegate");
                else if (op == OpCodes.Newobj || op == OpCodes.Call || op == OpCodes.Callvirt)
                {
                    MethodBase target = module.ResolveMethod(ins.Token, typeArgs, methodArgs);
                    if (op == OpCodes.Newobj && !target.DeclaringType.IsValueType && !IsException(target.DeclaringType))
                        Faults.Add(where + ": allocates a " + target.DeclaringType.Name);
                    if (op == OpCodes.Callvirt && (target.DeclaringType.IsInterface || (target.IsVirtual && !target.IsFinal)))
                        Faults.Add(where + ": virtual call to " + Name(target));
                    if (!Allowed(target))
                        Faults.Add(where + ": calls " + Name(target) + " outside the package");
                    else if (inside.Contains(target.DeclaringType.Assembly))
                        callees.Add(target);
                }
            }
            foreach (MethodBase callee in callees) Check(callee);
        }

        // A message string goes straight into an exception's constructor: only loads lie between.
        static bool FeedsException(List<Instruction> code, int n, Module module, Type[] typeArgs, Type[] methodArgs)
        {
            for (int k = n + 1; k < code.Count; ++k)
            {
                OpCode op = code[k].Code;
                if (op == OpCodes.Newobj)
                    return IsException(module.ResolveMethod(code[k].Token, typeArgs, methodArgs).DeclaringType);
                string name = op.Name;
                bool load = name.StartsWith("ldarg") || name.StartsWith("ldloc") || name.StartsWith("ldc.") ||
                            op == OpCodes.Ldstr || op == OpCodes.Ldnull || op == OpCodes.Nop;
                if (!load) return false;
            }
            return false;
        }
    }

    // What the rules must flag, planted where the tests can point the check at it. Never called.
    static class PlantedFaults
    {
        public static int AllocatesArray(int n)
        {
            var scratch = new int[n];
            return scratch.Length;
        }

        public static int Boxes(int value)
        {
            object boxed = value;
            return boxed == null ? 0 : 1;
        }

        public static int AllocatesClass() => new Random(1).Next();

        public static string VirtualCall(object o) => o.ToString();

        public static int TryBlock(int[] values)
        {
            try
            {
                return values[0];
            }
            finally
            {
                values[0] = 0;
            }
        }

        public static int UsesString(string s) => s == "planted" ? 1 : 0;

        public static int CallsOutside() => Environment.TickCount;

        public static string FormatsAPointer(IntPtr p) => p.ToString("X");

        public static int ReachesAFaultThroughACall(int n) => AllocatesArray(n) + 1;

        // Allowed: math, value types, pointer conversions and a thrown exception with its message.
        public static unsafe double Clean(double x, int n, void* p)
        {
            if (n < 0) throw new ArgumentOutOfRangeException("n", "n is negative");
            var v = new Vector3((float)x, 0, 0);
            var address = (IntPtr)p;
            return Math.Sqrt(v.x) + Math.Abs(n) + (address == IntPtr.Zero ? 0 : 1);
        }
    }

    [TestFixture]
    public class BurstRulesTests
    {
        const BindingFlags Public = BindingFlags.Public | BindingFlags.Static | BindingFlags.DeclaredOnly;

        // What the package README's table calls Burst-callable: the pointer overloads of the exports
        // (native, checked by the declaration tests), BurstVoxel and BurstNativeMethods, and the
        // managed cores of the chunk pipeline.
        static IEnumerable<MethodInfo> BurstCallable()
        {
            Assembly package = typeof(NativeMethods).Assembly;
            var types = new List<Type> { typeof(FaceMesh), typeof(MeshLocks) };
            foreach (string name in new[] { "Korvella.WorldNative.BurstVoxel", "Korvella.WorldNative.BurstNativeMethods" })
            {
                Type t = package.GetType(name);
                if (t != null) types.Add(t);
            }
            foreach (Type t in types)
                foreach (MethodInfo m in t.GetMethods(Public))
                    yield return m;
            foreach (MethodInfo m in typeof(NativeMethods).GetMethods(Public))
            {
                bool pointers = m.GetParameters().Length == 0;
                foreach (ParameterInfo p in m.GetParameters()) pointers |= p.ParameterType.IsPointer;
                if (pointers) yield return m;
            }
        }

        [Test]
        public void BurstCallableMethodsKeepBurstsRules()
        {
            var rules = new BurstRules(typeof(NativeMethods).Assembly);
            int roots = 0;
            foreach (MethodInfo m in BurstCallable())
            {
                rules.Check(m);
                ++roots;
            }
            Assert.AreEqual(0, rules.Faults.Count, string.Join("\n", rules.Faults.ToArray()));
            // FaceMesh 3, MeshLocks 3, NativeMethods' pointer overloads 9 (the three over record
            // pointers are managed code, the others native), and with a shipped platform's defines
            // BurstVoxel 3 and BurstNativeMethods 5 (or 3).
            Assert.GreaterOrEqual(roots, 16, "methods checked");
        }

        [Test]
        public void TheBurstFormsOfTheVoxelExportsAreChecked()
        {
            Type voxel = typeof(NativeMethods).Assembly.GetType("Korvella.WorldNative.BurstVoxel");
            if (voxel == null) Assert.Ignore("BurstVoxel is left out on this platform");
            var rules = new BurstRules(typeof(NativeMethods).Assembly);
            rules.Check(voxel.GetMethod("StepFluid"));
            Assert.AreEqual(0, rules.Faults.Count, string.Join("\n", rules.Faults.ToArray()));
        }

        [TestCase("AllocatesArray", "allocates an array of Int32")]
        [TestCase("Boxes", "boxes a Int32")]
        [TestCase("AllocatesClass", "allocates a Random")]
        [TestCase("VirtualCall", "virtual call to Object.ToString")]
        [TestCase("TryBlock", "try block")]
        [TestCase("UsesString", "uses a string other than an exception message")]
        [TestCase("CallsOutside", "calls Environment.get_TickCount outside the package")]
        [TestCase("FormatsAPointer", "calls IntPtr.ToString outside the package")]
        [TestCase("ReachesAFaultThroughACall", "PlantedFaults.AllocatesArray: allocates an array of Int32")]
        public void EachPlantedFaultIsFlagged(string method, string fault)
        {
            var rules = new BurstRules(typeof(PlantedFaults).Assembly, typeof(Vector3).Assembly);
            rules.Check(typeof(PlantedFaults).GetMethod(method));
            string all = string.Join("\n", rules.Faults.ToArray());
            Assert.IsTrue(all.Contains(fault), "expected '" + fault + "' among:\n" + all);
        }

        [Test]
        public void MathValueTypesAndExceptionMessagesPass()
        {
            var rules = new BurstRules(typeof(PlantedFaults).Assembly, typeof(Vector3).Assembly);
            rules.Check(typeof(PlantedFaults).GetMethod("Clean"));
            Assert.AreEqual(0, rules.Faults.Count, string.Join("\n", rules.Faults.ToArray()));
        }
    }
}
