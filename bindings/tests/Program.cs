using System;

namespace Korvella.WorldNative.Tests
{
    // Usage: mono WorldNativeTests.exe <path of the libworldnative.so under test>
    //        <path of the package compiled in its Windows form>
    static class Program
    {
        static int Main(string[] args)
        {
            var runner = new TestRunner();
            DeclarationTests.Register(runner, args.Length > 0 ? args[0] : null);
            ProbeTests.Register(runner);
            VoxelTests.Register(runner);
            MeshTests.Register(runner);
            ChunkTests.Register(runner);
            BurstTests.Register(runner, args.Length > 1 ? args[1] : null);
            return runner.Run();
        }
    }
}
