using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // The three ways into most exports: the checked layer, the raw declarations over managed
    // arrays, and the pointer overloads.
    public enum Form
    {
        Checked,
        RawArray,
        Pointer,
    }

    // Exact comparisons that NUnit's Assert does not make: generic equality without numeric
    // conversions, float bit patterns, raw bytes, and an exception's exact type and parameter.
    // Failures go through Assert.Fail, so they read the same in NUnit 2.6 and Unity's NUnit 3.
    static unsafe class Check
    {
        public static readonly string[] FormNames = { "checked", "raw array", "pointer" };

        public static void True(bool condition, string what)
        {
            if (!condition) Assert.Fail(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                Assert.Fail(what + ": expected " + expected + ", got " + actual);
        }

        public static uint Bits(float value) => *(uint*)&value;

        // Exact float results are compared by bit pattern, never with a tolerance.
        public static void SameBits(float expected, float actual, string what)
        {
            if (Bits(expected) != Bits(actual))
                Assert.Fail(what + ": expected " + expected.ToString("R") + " (0x" + Bits(expected).ToString("X8") +
                            "), got " + actual.ToString("R") + " (0x" + Bits(actual).ToString("X8") + ")");
        }

        // Byte-for-byte equality of two arrays of plain records or scalars.
        public static void SameBytes<T>(T[] expected, T[] actual, string what) where T : struct
        {
            ReadOnlySpan<byte> a = MemoryMarshal.AsBytes(new ReadOnlySpan<T>(expected));
            ReadOnlySpan<byte> b = MemoryMarshal.AsBytes(new ReadOnlySpan<T>(actual));
            if (a.Length != b.Length)
                Assert.Fail(what + ": expected " + expected.Length + " elements, got " + actual.Length);
            for (int i = 0; i < a.Length; ++i)
                if (a[i] != b[i])
                {
                    int size = a.Length / Math.Max(1, expected.Length);
                    int element = i / size;
                    Assert.Fail(what + ": element " + element + " differs: expected " + expected[element] + ", got " +
                                actual[element]);
                }
        }

        // Runs `call`, which must throw exactly TException for parameter `paramName`.
        public static TException Throws<TException>(string paramName, Action call, string what)
            where TException : ArgumentException
        {
            Exception thrown = null;
            try
            {
                call();
            }
            catch (Exception e)
            {
                thrown = e;
            }
            if (thrown == null)
                Assert.Fail(what + ": expected " + typeof(TException).Name + " for '" + paramName + "', nothing was thrown");
            if (thrown.GetType() != typeof(TException))
                Assert.Fail(what + ": expected " + typeof(TException).Name + ", got " + thrown);
            var argument = (TException)thrown;
            if (argument.ParamName != paramName)
                Assert.Fail(what + ": expected parameter '" + paramName + "', got '" + argument.ParamName + "' (" +
                            thrown.Message + ")");
            return argument;
        }

        // Throws<ArgumentException> or Throws<ArgumentOutOfRangeException>, chosen by a table row.
        public static ArgumentException Throws(Type exception, string paramName, Action call, string what)
        {
            if (exception == typeof(ArgumentOutOfRangeException))
                return Throws<ArgumentOutOfRangeException>(paramName, call, what);
            Check.Equal(typeof(ArgumentException), exception, what + ": exception type of the row");
            return Throws<ArgumentException>(paramName, call, what);
        }

        public static T[] Fill<T>(int length, T value)
        {
            var array = new T[length];
            for (int i = 0; i < length; ++i) array[i] = value;
            return array;
        }

        // What only the command-line run provides (the path of the library under test, the
        // package compiled for another platform); Unity's Test Runner has neither, so the test
        // is skipped there rather than failed.
        public static string FromEnvironment(string variable, string needs)
        {
            string value = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(value))
                Assert.Ignore(variable + " is not set: this test needs " + needs +
                              ", which only the command-line run of the package's tests provides");
            return value;
        }

        // The rejection tables are run one row per [TestCase(rowName)]: every row must have its
        // test case, so that a row added to a table cannot go unrun.
        public static void EveryRowHasATestCase(Type fixture, string method, IEnumerable<string> rows)
        {
            MethodInfo m = fixture.GetMethod(method);
            Check.True(m != null, fixture.Name + " has no method " + method);
            var cases = new List<string>();
            foreach (object attribute in m.GetCustomAttributes(typeof(TestCaseAttribute), false))
                cases.Add((string)((TestCaseAttribute)attribute).Arguments[0]);
            var missing = new List<string>();
            int count = 0;
            foreach (string row in rows)
            {
                ++count;
                if (!cases.Contains(row)) missing.Add(row);
            }
            Check.True(missing.Count == 0, fixture.Name + "." + method + " lacks [TestCase] for: " + string.Join(", ", missing));
            Check.Equal(count, cases.Count, fixture.Name + "." + method + ": test cases against table rows");
        }

        // The table row of the given name; a test case naming no row fails.
        public static T Row<T>(T[] table, Func<T, string> name, string row)
        {
            foreach (T t in table)
                if (name(t) == row) return t;
            Assert.Fail("no table row named '" + row + "'");
            return default(T);
        }
    }

    // A fresh current directory for tests whose exports write files by relative name.
    sealed class TempWorkDir : IDisposable
    {
        readonly string previous;
        public readonly string Path;

        public TempWorkDir()
        {
            previous = Directory.GetCurrentDirectory();
            Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "wn-tests-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Path);
            Directory.SetCurrentDirectory(Path);
        }

        public void Dispose()
        {
            Directory.SetCurrentDirectory(previous);
            Directory.Delete(Path, true);
        }
    }
}
