using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Korvella.WorldNative.Tests
{
    // A minimal test runner: named cases, the first failed check ends a case, and a
    // closing "N passed, M failed" line. No test framework is available under Mono here.
    sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) {}
    }

    sealed class TestRunner
    {
        sealed class Case
        {
            public string Name;
            public Action Body;
        }

        readonly List<Case> cases = new List<Case>();

        public void Add(string name, Action body) => cases.Add(new Case { Name = name, Body = body });

        public int Run()
        {
            int passed = 0, failed = 0;
            foreach (Case c in cases)
            {
                try
                {
                    c.Body();
                    Console.WriteLine("PASS " + c.Name);
                    ++passed;
                }
                catch (CheckFailed e)
                {
                    Console.WriteLine("FAIL " + c.Name + "\n     " + e.Message);
                    ++failed;
                }
                catch (Exception e)
                {
                    Console.WriteLine("FAIL " + c.Name + "\n     unexpected " + e);
                    ++failed;
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }

    static unsafe class Check
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected " + expected + ", got " + actual);
        }

        public static uint Bits(float value) => *(uint*)&value;

        // Exact float results are compared by bit pattern, never with a tolerance.
        public static void SameBits(float expected, float actual, string what)
        {
            if (Bits(expected) != Bits(actual))
                throw new CheckFailed(what + ": expected " + expected.ToString("R") + " (0x" + Bits(expected).ToString("X8") +
                                      "), got " + actual.ToString("R") + " (0x" + Bits(actual).ToString("X8") + ")");
        }

        // Byte-for-byte equality of two arrays of plain records or scalars.
        public static void SameBytes<T>(T[] expected, T[] actual, string what) where T : struct
        {
            ReadOnlySpan<byte> a = MemoryMarshal.AsBytes(new ReadOnlySpan<T>(expected));
            ReadOnlySpan<byte> b = MemoryMarshal.AsBytes(new ReadOnlySpan<T>(actual));
            if (a.Length != b.Length)
                throw new CheckFailed(what + ": expected " + expected.Length + " elements, got " + actual.Length);
            for (int i = 0; i < a.Length; ++i)
                if (a[i] != b[i])
                {
                    int size = a.Length / Math.Max(1, expected.Length);
                    int element = i / size;
                    throw new CheckFailed(what + ": element " + element + " differs: expected " + expected[element] +
                                          ", got " + actual[element]);
                }
        }

        // Runs `call`, which must throw exactly TException for parameter `paramName`.
        public static TException Throws<TException>(string paramName, Action call, string what)
            where TException : ArgumentException
        {
            try
            {
                call();
            }
            catch (Exception e)
            {
                if (e.GetType() != typeof(TException))
                    throw new CheckFailed(what + ": expected " + typeof(TException).Name + ", got " + e);
                var argument = (TException)e;
                if (argument.ParamName != paramName)
                    throw new CheckFailed(what + ": expected parameter '" + paramName + "', got '" + argument.ParamName +
                                          "' (" + e.Message + ")");
                return argument;
            }
            throw new CheckFailed(what + ": expected " + typeof(TException).Name + " for '" + paramName +
                                  "', nothing was thrown");
        }

        public static T[] Fill<T>(int length, T value)
        {
            var array = new T[length];
            for (int i = 0; i < length; ++i) array[i] = value;
            return array;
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
            Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "wn-mono-" + Guid.NewGuid().ToString("N"));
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
