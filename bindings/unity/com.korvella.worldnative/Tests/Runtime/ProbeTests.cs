using System;
using NUnit.Framework;

namespace Korvella.WorldNative.Tests
{
    // The interop probes through every declaration: values, byte arrays, record arrays and
    // in-place float arrays must cross the boundary intact.
    [TestFixture]
    public unsafe class ProbeTests
    {
        [Test(Description = "GetTestValue: the float32 nearest 123.456")]
        public void GetTestValueIsTheFloatNearest123456()
        {
            Check.Equal(0x42F6E979u, Check.Bits(WorldNativeApi.GetTestValue()), "checked");
            Check.Equal(0x42F6E979u, Check.Bits(NativeMethods.GetTestValue()), "raw");
            Check.Equal("123.456001", ((double)WorldNativeApi.GetTestValue()).ToString("F6"), "six decimals");
        }

        [Test(Description = "CountNonZero: counts the bytes of the span only")]
        public void CountNonZeroCountsTheBytesOfTheSpanOnly()
        {
            byte[] bytes = { 0, 1, 0, 255, 7 };
            Check.Equal(3, WorldNativeApi.CountNonZero(bytes), "checked, array");
            Check.Equal(1, WorldNativeApi.CountNonZero(new ReadOnlySpan<byte>(bytes, 0, 2)), "checked, first two");
            Check.Equal(0, WorldNativeApi.CountNonZero(ReadOnlySpan<byte>.Empty), "checked, empty");
            Check.Equal(3, NativeMethods.CountNonZero(bytes, 5), "raw array");
            Check.Equal(0, NativeMethods.CountNonZero((byte[])null, 0), "raw array, null with count 0");
            fixed (byte* p = bytes)
                Check.Equal(1, NativeMethods.CountNonZero(p, 2), "pointer");
        }

        [Test(Description = "SumVector3s: rounds record by record")]
        public void SumVector3sRoundsRecordByRecord()
        {
            var cases = new[] {
                new { Records = new[] { new Vector3(1, 2, 3) }, Expected = 6.0f },
                // (y + z) first would give 100000008
                new { Records = new[] { new Vector3(100000000f, 4, 4) }, Expected = 100000000f },
                new { Records = new[] { new Vector3(100000000f, 0, 0), new Vector3(4, 0, 0), new Vector3(4, 0, 0) },
                      Expected = 100000000f },
                // the running sum starts at +0.0
                new { Records = new[] { new Vector3(-0.0f, -0.0f, -0.0f) }, Expected = 0.0f },
                new { Records = new Vector3[0], Expected = 0.0f },
            };
            foreach (var c in cases)
            {
                string what = c.Records.Length + " records starting " + (c.Records.Length > 0 ? c.Records[0].ToString() : "-");
                Check.SameBits(c.Expected, WorldNativeApi.SumVector3s(c.Records), "checked, " + what);
                Check.SameBits(c.Expected, NativeMethods.SumVector3s(c.Records, c.Records.Length), "raw array, " + what);
                fixed (Vector3* p = c.Records)
                    Check.SameBits(c.Expected, NativeMethods.SumVector3s(p, c.Records.Length), "pointer, " + what);
            }
        }

        [Test(Description = "DoubleFloats: doubles the span in place")]
        public void DoubleFloatsDoublesTheSpanInPlace()
        {
            float[] values = { 1.5f, -0.0f, 3.0e38f, float.NaN };
            WorldNativeApi.DoubleFloats(values);
            Check.SameBits(3.0f, values[0], "1.5");
            Check.SameBits(-0.0f, values[1], "-0.0");
            Check.SameBits(float.PositiveInfinity, values[2], "3e38");
            Check.True(float.IsNaN(values[3]), "NaN stays NaN");

            // 17 of 18 values through each declaration: the 18th is left alone.
            for (int form = 0; form < 3; ++form)
            {
                var v = new float[18];
                for (int i = 0; i < v.Length; ++i) v[i] = i + 0.5f;
                if (form == 0) WorldNativeApi.DoubleFloats(new Span<float>(v, 0, 17));
                if (form == 1) NativeMethods.DoubleFloats(v, 17);
                if (form == 2)
                    fixed (float* p = v) NativeMethods.DoubleFloats(p, 17);
                for (int i = 0; i < 17; ++i) Check.SameBits(2.0f * (i + 0.5f), v[i], "form " + form + ", value " + i);
                Check.SameBits(17.5f, v[17], "form " + form + ", value 17");
            }
        }
    }
}
