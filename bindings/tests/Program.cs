using System;

namespace Korvella.WorldNative.Tests
{
    // Usage: mono WorldNativeTests.exe <path of the libworldnative.so under test>
    static class Program
    {
        static int Main(string[] args)
        {
            var runner = new TestRunner();
            DeclarationTests.Register(runner, args.Length > 0 ? args[0] : null);
            ProbeTests.Register(runner);
            VoxelTests.Register(runner);
            MeshTests.Register(runner);
            return runner.Run();
        }
    }
}
