// worldnative-tool: replays the simplifier's debug dump, simplifies OBJ meshes
// and draws pictures of meshes, calling the library through its exports.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library.h"
#include "mesh_io.h"
#include "render.h"

#if defined(_WIN32)
#    include <fcntl.h>
#    include <io.h>
#    include <process.h>
// One set of names for the descriptor calls of both platforms, so that Progress and StderrToFile
// need a conditional only where the trace file is opened.
#    define WN_DUP _dup
#    define WN_DUP2 _dup2
#    define WN_CLOSE _close
#    define WN_WRITE _write
#    define WN_GETPID _getpid
#else
#    include <fcntl.h>
#    include <unistd.h>
#    define WN_DUP dup
#    define WN_DUP2 dup2
#    define WN_CLOSE close
#    define WN_WRITE write
#    define WN_GETPID getpid
#endif

namespace fs = std::filesystem;
using wntool::Mesh;
using wntool::ToolError;

namespace {

// A mistake in the command line: reported with a pointer to --help, exit 2.
struct UsageError {
    // The bare reason, without the command's name: main puts that in front and adds the hint at
    // --help.
    std::string message;
};

const char* kMainHelp =
    "usage: worldnative-tool COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  info DUMP              parameters, counts, materials, locked vertices and bounds of a dump\n"
    "  replay DUMP [...]      run SimplifyMesh on a dump's input again, write before.obj and after.obj\n"
    "  simplify IN OUT [...]  simplify an OBJ mesh with SimplifyMesh\n"
    "  render MESH... --png F draw one mesh, or several side by side, as a PNG picture\n"
    "\n"
    "DUMP is the \"debugOutputFromUnity.bin\" that SimplifyMesh writes to the current folder when\n"
    "its debug flag is set. The library is loaded from this program's folder (libworldnative.so or\n"
    "worldnative.dll), or from the path in WORLDNATIVE_LIBRARY.\n"
    "`worldnative-tool COMMAND --help` describes each command.\n";

const char* kInfoHelp =
    "usage: worldnative-tool info DUMP\n"
    "\n"
    "Prints the recorded maxError and regularizerWeight, the vertex and triangle counts, the\n"
    "materials with their triangle counts, the locked and unused vertices and the bounds.\n";

// The help texts are plain strings that nothing ties to the parser. An option added or renamed
// here must also change in the lists its command passes to ParseOptions, and the defaults named in
// the text must follow the code.
const char* kReplayHelp =
    "usage: worldnative-tool replay DUMP [--max-error E] [--regularizer W] [--exhaustive-only]\n"
    "                               [--trace] [--out DIR]\n"
    "\n"
    "Runs SimplifyMesh on the recorded input with the recorded maxError and regularizerWeight\n"
    "(or the values given), writes DIR/before.obj and DIR/after.obj (DIR defaults to the current\n"
    "folder) and prints the counts before and after, the share removed and the time taken.\n"
    "The dump does not record exhaustiveOnly: without --exhaustive-only the sampling pass runs\n"
    "first, as in a call whose flag was false; that call's result is reproduced exactly.\n"
    "\n"
    "  --max-error E      collapse edges costing at most E instead of the recorded maxError\n"
    "  --regularizer W    use W as regularizerWeight instead of the recorded one\n"
    "  --exhaustive-only  skip the sampling pass\n"
    "  --trace            write the sampling trace (one drawn slot per line) to DIR/trace.txt\n"
    "  --out DIR          folder for the output files; created when missing\n"
    "\n"
    "OBJ files keep exact coordinates, material ids as usemtl names and locked vertices on\n"
    "\"#locked\" comment lines; render and simplify read them back.\n";

const char* kSimplifyHelp =
    "usage: worldnative-tool simplify IN.obj OUT.obj --max-error E [--lock-rim] [--regularizer W]\n"
    "                                 [--exhaustive-only]\n"
    "\n"
    "Simplifies the triangles of IN.obj with SimplifyMesh and writes OUT.obj. Materials come from\n"
    "the usemtl groups, numbered in order of first use; polygons are split into fans.\n"
    "\n"
    "  --max-error E      collapse edges costing at most E (required)\n"
    "  --lock-rim         lock the vertices of open edges (edges of one triangle), as chunk meshes\n"
    "                     do to keep their seams closed\n"
    "  --regularizer W    regularizerWeight (default 0: none)\n"
    "  --exhaustive-only  skip the sampling pass\n";

const char* kRenderHelp =
    "usage: worldnative-tool render MESH... --png FILE [--width W] [--height H] [--no-edges]\n"
    "\n"
    "Draws each MESH (an .obj file, or a dump) shaded and coloured by material in a panel of its\n"
    "own, side by side at one scale, with locked vertices marked in red and triangle edges\n"
    "darkened. The picture is (number of meshes x W) by H pixels.\n"
    "\n"
    "  --png FILE     the PNG file to write (required)\n"
    "  --width W      width of one panel in pixels (default 640)\n"
    "  --height H     height of one panel in pixels (default 480)\n"
    "  --no-edges     do not darken triangle edges\n";

// Prints a line on stderr once a command has run for a second, and the stage
// it is in from then on. Writes to its own copy of stderr, so it still
// reaches the console while stderr itself is redirected into a trace file.
class Progress {
public:
    explicit Progress(std::string command) : command_(std::move(command)) {
        // Replay builds its Progress before its StderrToFile, so this copy is taken while
        // descriptor 2 still leads to the console. If the copy fails, console_ is negative and the
        // lines are dropped without an error.
        console_ = WN_DUP(2);
        // Started in the body, when every member, including the mutex and the condition variable
        // declared before thread_, has been built and console_ is set; Run uses them at once.
        thread_ = std::thread([this] { Run(); });
    }
    ~Progress() {
        {
            // Run tests done_ under this mutex before it sleeps. Setting the flag under the same
            // mutex keeps the notification from falling between that test and the sleep, which
            // would leave the join waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // The join comes before the close, since Run may still be writing to console_. It also
        // ends the thread before the members it uses are destroyed.
        thread_.join();
        if (console_ >= 0) WN_CLOSE(console_);
    }
    void Stage(std::string stage) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stage_ = std::move(stage);
            ++changes_;
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only done_ ends this wait early; a new stage wakes the thread but leaves it waiting for
        // the rest of the second. A command that ends within that second therefore prints no
        // progress at all.
        if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
        int printed = -1;
        while (!done_) {
            if (printed != changes_ && !stage_.empty()) {
                const std::string line = "worldnative-tool " + command_ + ": " + stage_ + "...\n";
                // Written straight to the descriptor, as the stderr stream would follow descriptor
                // 2 into the trace file. The mutex is held meanwhile, so a Stage call waits until
                // the line is out. The odd cast with the negation discards the result without an
                // unused-result warning.
                if (console_ >= 0) (void)!WN_WRITE(console_, line.data(), static_cast<unsigned>(line.size()));
                printed = changes_;
            }
            wake_.wait(lock, [&] { return done_ || printed != changes_; });
        }
    }

    std::string command_;
    std::string stage_;
    // Counts the Stage calls; Run compares it with the count it last printed. Stages that follow
    // each other quickly collapse into the latest: if calls 2 and 3 both come before Run gets the
    // mutex, only the text of call 3 is printed and printed becomes 3.
    int changes_ = 0;
    bool done_ = false;
    int console_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Sends everything written to the process's stderr (file descriptor 2, which
// the C runtime's stderr stream and the library's trace lines use) to a file
// for as long as it lives. On Windows the file is opened in text mode, as a
// console's stderr is, so its lines end in CR LF as the game's would.
class StderrToFile {
public:
    explicit StderrToFile(const fs::path& path) {
        // Text still buffered in the stream belongs to the old target and must leave before
        // descriptor 2 changes.
        std::fflush(stderr);
#if defined(_WIN32)
        const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0644);
#else
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
#endif
        // Thrown before descriptor 2 is touched. The destructor does not run for an object whose
        // constructor threw, so there is nothing to put back.
        if (fd < 0) throw ToolError("cannot create '" + path.string() + "': " + std::strerror(errno));
        saved_ = WN_DUP(2);
        WN_DUP2(fd, 2);
        // Descriptor 2 now refers to the same open file, so the first descriptor is no longer
        // needed; the file stays open until the destructor points 2 elsewhere.
        WN_CLOSE(fd);
    }
    ~StderrToFile() {
        // The reverse of the constructor's flush: what the stream still holds belongs in the file,
        // and after the next line it would go to the console.
        std::fflush(stderr);
        WN_DUP2(saved_, 2);
        WN_CLOSE(saved_);
    }

private:
    int saved_ = -1;
};

// Changes the working directory for as long as it lives.
class WorkingDirectory {
public:
    // previous_ is initialized before the change of folder, so it holds the folder to return to.
    // Relative paths used while the object lives resolve against the new folder, which is why
    // Replay makes its output paths absolute first.
    explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() {
        std::error_code ignored;
        // The error_code form does not throw on a failed change: an exception leaving a
        // destructor, above all while another one unwinds the stack, would end the program.
        fs::current_path(previous_, ignored);
    }

private:
    fs::path previous_;
};

// What ParseOptions found. Options are keyed by their full spelling with the dashes, such as
// "--out", and a key exists only if the option was given, so commands test for presence with
// count().
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

// Parses ARGS against the options a command knows: `withValue` take one
// argument, `switches` none. "--help" is handled by the caller.
Options ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                     const std::vector<std::string>& switches) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An argument that starts with a dash followed by a digit or a point is taken as a number
        // and becomes positional, as is a lone "-". So "-5" and "-.5" are positional, while "-x"
        // has to be a known option.
        if (a.size() > 1 && a[0] == '-' &&
            !(a.size() > 1 && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.'))) {
            if (std::find(withValue.begin(), withValue.end(), a) != withValue.end()) {
                if (i + 1 >= args.size()) throw UsageError{"option " + a + " needs a value"};
                // Takes the next argument whatever it looks like and skips it in the loop, so
                // "--regularizer -1" stores "-1" and "--out --trace" stores a folder named
                // "--trace". When an option is repeated, the last value wins.
                o.values[a] = args[++i];
            } else if (std::find(switches.begin(), switches.end(), a) != switches.end()) {
                o.flags[a] = true;
            } else {
                throw UsageError{"unknown option '" + a + "'"};
            }
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

float ParseFiniteFloat(const std::string& option, const std::string& text) {
    float value = 0;
    // from_chars ignores the locale and accepts neither leading blanks nor a plus sign. The end
    // test refuses trailing text, as in "0.5x"; "inf" and "nan" do parse and are refused by
    // isfinite.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw UsageError{"option " + option + " needs a finite number, not '" + text + "'"};
    return value;
}

int ParseSize(const std::string& option, const std::string& text) {
    int value = 0;
    // As for floats, the whole text must be used: "640" passes, "640px" stops at the p and is
    // refused. The limits 16 and 8192 are themselves allowed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 16 || value > 8192)
        throw UsageError{"option " + option + " needs a size from 16 to 8192 pixels, not '" + text + "'"};
    return value;
}

std::string Percent(int64_t before, int64_t after) {
    // An empty mesh has nothing to remove, and the division below would be by zero. Otherwise the
    // share is relative to the old count: 200 before and 50 after give 100 * 150 / 200 = "75.0%".
    if (before <= 0) return "0.0%";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f%%", 100.0 * static_cast<double>(before - after) / before);
    return buffer;
}

// The mesh after the call and the time spent inside SimplifyMesh alone, without copying, loading
// or writing.
struct Simplified {
    Mesh after;
    double milliseconds = 0;
};

// Runs SimplifyMesh on a copy of `before`; the locked vertices of the result
// are those the input locked, under their new indices.
Simplified Simplify(const Mesh& before, float maxError, float weight, bool exhaustiveOnly, bool debug) {
    // Loads the library on the first use, before the clock starts, so loading is not part of the
    // measured time.
    const wntool::Exports& exports = wntool::LoadExports();
    Simplified s;
    // SimplifyMesh works in place on this copy, while `before` stays as it was for the summary and
    // for before.obj. The copy also carries the material names over to the result.
    s.after = before;
    Mesh& m = s.after;
    // Both counts go in as the input sizes and come back as the output sizes, by which the arrays
    // are cut after the call.
    int32_t vertexCount = static_cast<int32_t>(m.vertices.size());
    int32_t triangleCount = static_cast<int32_t>(m.triangles.size());
    // One entry per input vertex, read below as its index in the result.
    std::vector<int32_t> remap(m.vertices.size());
    const auto start = std::chrono::steady_clock::now();
    exports.SimplifyMesh(maxError, weight, m.vertices.data(), before.locked.data(), &vertexCount, m.triangles.data(),
                         &triangleCount, remap.data(), exhaustiveOnly, debug);
    s.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.vertices.resize(vertexCount);
    m.triangles.resize(triangleCount);
    m.locked.assign(vertexCount, 0);
    // The loop runs over old indices and writes at new ones: with vertex 5 locked and remap[5]
    // equal to 2, m.locked[2] becomes 1. Entries that are negative or not below the new count have
    // no vertex in the result and are passed over. Several old vertices may share one new index,
    // which is locked if any of them was.
    for (size_t v = 0; v < before.locked.size(); ++v)
        if (before.locked[v] != 0 && remap[v] >= 0 && remap[v] < vertexCount) m.locked[remap[v]] = 1;
    return s;
}

void PrintSummary(const Mesh& before, const Simplified& s) {
    const int64_t t0 = static_cast<int64_t>(before.triangles.size()),
                  t1 = static_cast<int64_t>(s.after.triangles.size());
    const int64_t v0 = static_cast<int64_t>(before.vertices.size()), v1 = static_cast<int64_t>(s.after.vertices.size());
    std::printf("triangles %lld -> %lld (%s removed)\n", static_cast<long long>(t0), static_cast<long long>(t1),
                Percent(t0, t1).c_str());
    std::printf("vertices  %lld -> %lld (%s removed)\n", static_cast<long long>(v0), static_cast<long long>(v1),
                Percent(v0, v1).c_str());
    std::printf("time      %.1f ms in SimplifyMesh\n", s.milliseconds);
}

bool IsObjPath(const std::string& path) {
    // The extension is compared without regard to case, so "A.OBJ" counts as an OBJ file. Render
    // reads a file with any other extension, or none, as a dump.
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".obj";
}

int Info(const std::vector<std::string>& args) {
    // Both lists are empty, so any option is reported as unknown; main has already dealt with
    // --help.
    const Options o = ParseOptions(args, {}, {});
    if (o.positional.size() != 1) throw UsageError{"info takes one dump file"};
    const std::string& path = o.positional[0];
    const Mesh m = wntool::ReadDump(path);
    // One mark per vertex, set when a triangle names it; the marks still 0 after the loop are the
    // unused vertices.
    std::vector<uint8_t> used(m.vertices.size(), 0);
    // A map, so that the materials are printed in ascending order of id however the triangles are
    // ordered.
    std::map<int32_t, int64_t> materials;
    for (const Triangle& t : m.triangles) {
        used[t.i0] = used[t.i1] = used[t.i2] = 1;
        ++materials[t.material];
    }
    const int64_t locked = std::count_if(m.locked.begin(), m.locked.end(), [](uint8_t b) { return b != 0; });
    const int64_t unused = std::count(used.begin(), used.end(), uint8_t{0});
    std::printf("%s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(fs::file_size(path)));
    std::printf("  maxError           %s\n", wntool::FormatFloat(m.maxError).c_str());
    std::printf("  regularizerWeight  %s\n", wntool::FormatFloat(m.regularizerWeight).c_str());
    std::printf("  vertices           %zu (%lld locked, %lld used by no triangle)\n", m.vertices.size(),
                static_cast<long long>(locked), static_cast<long long>(unused));
    std::printf("  triangles          %zu\n", m.triangles.size());
    std::printf("  materials          %zu", materials.size());
    const char* separator = ": ";
    for (const auto& [id, count] : materials) {
        std::printf("%s%d (%lld triangles)", separator, id, static_cast<long long>(count));
        separator = ", ";
    }
    std::printf("\n");
    if (!m.vertices.empty()) {
        // Starting from the first vertex needs no extreme starting values, but it does need at
        // least one vertex, hence the test above. Vertices that no triangle uses count towards the
        // bounds too.
        Vector3 lo = m.vertices[0], hi = m.vertices[0];
        for (const Vector3& p : m.vertices) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        using wntool::FormatFloat;
        std::printf("  bounds             (%s, %s, %s) .. (%s, %s, %s)\n", FormatFloat(lo.x).c_str(),
                    FormatFloat(lo.y).c_str(), FormatFloat(lo.z).c_str(), FormatFloat(hi.x).c_str(),
                    FormatFloat(hi.y).c_str(), FormatFloat(hi.z).c_str());
    }
    return 0;
}

int Replay(const std::vector<std::string>& args) {
    const Options o = ParseOptions(args, {"--max-error", "--regularizer", "--out"}, {"--exhaustive-only", "--trace"});
    if (o.positional.size() != 1) throw UsageError{"replay takes one dump file"};
    float maxError = 0, weight = 0;
    // Remembers whether a value was given at all, since 0 is a valid value and cannot stand for
    // "use the recorded one". The numbers are parsed here, before the dump is read, so that a
    // mistyped one is reported at once.
    const bool overrideError = o.values.count("--max-error") != 0,
               overrideWeight = o.values.count("--regularizer") != 0;
    if (overrideError) maxError = ParseFiniteFloat("--max-error", o.values.at("--max-error"));
    if (overrideWeight) weight = ParseFiniteFloat("--regularizer", o.values.at("--regularizer"));
    const bool exhaustiveOnly = o.flags.count("--exhaustive-only") != 0;
    const bool trace = o.flags.count("--trace") != 0;
    // Absolute, since the working folder changes during a traced call; shown as given.
    const fs::path shown = o.values.count("--out") ? fs::path(o.values.at("--out")) : fs::path();
    const fs::path out = fs::absolute(shown.empty() ? fs::path(".") : shown);

    Progress progress("replay");
    progress.Stage("reading " + o.positional[0]);
    const Mesh before = wntool::ReadDump(o.positional[0]);
    if (!overrideError) maxError = before.maxError;
    if (!overrideWeight) weight = before.regularizerWeight;
    // Loaded here although Simplify would do it: a relative WORLDNATIVE_LIBRARY must be resolved
    // before the traced call changes the working folder, and a library that cannot be loaded is
    // then reported before any folder is created. Simplify gets the table already filled.
    wntool::LoadExports();

    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw ToolError("cannot create the folder '" + out.string() + "': " + ec.message());

    progress.Stage("simplifying " + std::to_string(before.triangles.size()) + " triangles");
    Simplified s;
    const fs::path traceFile = out / "trace.txt";
    fs::path traceTemp = traceFile;
    // += appends to the file name without a separator: process 123 writes "trace.txt.tmp-123". The
    // temporary file lies in the output folder itself, so the later rename does not have to cross
    // file systems, and an older trace.txt stays whole until then.
    traceTemp += ".tmp-" + std::to_string(WN_GETPID());
    if (trace) {
        // The debug flag also makes SimplifyMesh write its dump to the working
        // folder: a scratch folder keeps it from replacing the user's file.
        const fs::path scratch = out / (".worldnative-tool-" + std::to_string(WN_GETPID()));
        fs::create_directories(scratch, ec);
        if (ec) throw ToolError("cannot create the folder '" + scratch.string() + "': " + ec.message());
        try {
            // These two are undone in reverse order at the end of the block: stderr first, then
            // the working folder. Both must be back before the scratch folder is removed, since
            // Windows does not remove a folder that is some process's working folder.
            WorkingDirectory inScratch(scratch);
            StderrToFile capture(traceTemp);
            s = Simplify(before, maxError, weight, exhaustiveOnly, true);
        } catch (...) {
            // Unwinding has already restored stderr and the working folder when the handler
            // starts, so the trace file is closed and the scratch folder left. The error_code
            // forms keep a failed clean-up from replacing the exception passed on below.
            fs::remove_all(scratch, ec);
            fs::remove(traceTemp, ec);
            throw;
        }
        fs::remove_all(scratch, ec);
    } else {
        s = Simplify(before, maxError, weight, exhaustiveOnly, false);
    }

    progress.Stage("writing the OBJ files");
    try {
        // The trace gets its final name last, after both meshes are written, so a failure in
        // either of them leaves an earlier trace.txt in place.
        wntool::WriteFileAtomically(out / "before.obj", wntool::FormatObj(before));
        wntool::WriteFileAtomically(out / "after.obj", wntool::FormatObj(s.after));
        if (trace) {
            fs::rename(traceTemp, traceFile, ec);
            if (ec) throw ToolError("cannot write '" + traceFile.string() + "': " + ec.message());
        }
    } catch (...) {
        // Without --trace there is no such file, and removing a missing file is not an error.
        fs::remove(traceTemp, ec);
        throw;
    }

    std::printf("replayed %s: maxError %s, regularizerWeight %s, %s\n", o.positional[0].c_str(),
                wntool::FormatFloat(maxError).c_str(), wntool::FormatFloat(weight).c_str(),
                exhaustiveOnly ? "exhaustive pass only" : "sampling pass, then exhaustive pass");
    PrintSummary(before, s);
    // Uses the folder as the user gave it. Without --out it is empty, so the line names plain
    // "before.obj" rather than an absolute path.
    std::printf("wrote     %s, %s%s%s\n", (shown / "before.obj").string().c_str(),
                (shown / "after.obj").string().c_str(), trace ? ", " : "",
                trace ? (shown / "trace.txt").string().c_str() : "");
    return 0;
}

int SimplifyObj(const std::vector<std::string>& args) {
    const Options o = ParseOptions(args, {"--max-error", "--regularizer"}, {"--lock-rim", "--exhaustive-only"});
    if (o.positional.size() != 2) throw UsageError{"simplify takes an input and an output OBJ file"};
    // Unlike replay, this command has no recorded value to fall back on, so the limit has to be
    // given.
    if (!o.values.count("--max-error")) throw UsageError{"simplify needs --max-error"};
    const float maxError = ParseFiniteFloat("--max-error", o.values.at("--max-error"));
    const float weight =
        o.values.count("--regularizer") ? ParseFiniteFloat("--regularizer", o.values.at("--regularizer")) : 0.0f;
    Progress progress("simplify");
    progress.Stage("reading " + o.positional[0]);
    Mesh before = wntool::ReadObj(o.positional[0]);
    if (o.flags.count("--lock-rim")) {
        const std::vector<uint8_t> rim = wntool::RimVertices(before);
        // Adds the rim to the locks the file itself brought along instead of replacing them. This
        // must happen before Simplify, which passes before.locked to the library and derives the
        // locks of the result from it.
        for (size_t v = 0; v < rim.size(); ++v) before.locked[v] |= rim[v];
    }
    progress.Stage("simplifying " + std::to_string(before.triangles.size()) + " triangles");
    // The debug flag is false here, so no scratch folder or redirected stderr is needed.
    const Simplified s = Simplify(before, maxError, weight, o.flags.count("--exhaustive-only") != 0, false);
    progress.Stage("writing " + o.positional[1]);
    wntool::WriteFileAtomically(o.positional[1], wntool::FormatObj(s.after));
    // Counted on the input, so the number includes the vertices that --lock-rim added.
    const int64_t locked = std::count_if(before.locked.begin(), before.locked.end(), [](uint8_t b) { return b != 0; });
    std::printf("simplified %s: maxError %s, %lld locked vertices, %zu materials\n", o.positional[0].c_str(),
                wntool::FormatFloat(maxError).c_str(), static_cast<long long>(locked), before.materialNames.size());
    PrintSummary(before, s);
    std::printf("wrote     %s\n", o.positional[1].c_str());
    return 0;
}

int Render(const std::vector<std::string>& args) {
    const Options o = ParseOptions(args, {"--png", "--width", "--height"}, {"--no-edges"});
    if (o.positional.empty()) throw UsageError{"render needs at least one mesh"};
    if (!o.values.count("--png")) throw UsageError{"render needs --png FILE"};
    wntool::RenderOptions options;
    if (o.values.count("--width")) options.panelWidth = ParseSize("--width", o.values.at("--width"));
    if (o.values.count("--height")) options.panelHeight = ParseSize("--height", o.values.at("--height"));
    options.edges = o.flags.count("--no-edges") == 0;
    // Multiplied in 64 bits, so that a long list of meshes cannot overflow int. Five panels of
    // 8192 pixels make 40960 and are refused, four make exactly 32768 and pass. Checked before any
    // mesh is read.
    if (static_cast<int64_t>(options.panelWidth) * static_cast<int64_t>(o.positional.size()) > 32768)
        throw UsageError{"the picture would be wider than 32768 pixels"};

    Progress progress("render");
    // Filled completely before the loop below takes pointers into its elements; a later push_back
    // could move the meshes and leave the panels pointing at freed memory.
    std::vector<Mesh> meshes;
    for (const std::string& path : o.positional) {
        progress.Stage("reading " + path);
        meshes.push_back(IsObjPath(path) ? wntool::ReadObj(path) : wntool::ReadDump(path));
    }
    // Colours follow material names in order of first appearance over all
    // meshes, so a material looks the same in every panel.
    std::map<std::string, wntool::Rgb> colours;
    std::vector<wntool::RenderMesh> panels;
    int64_t triangles = 0;
    for (const Mesh& m : meshes) {
        wntool::RenderMesh r;
        r.vertices = &m.vertices;
        r.triangles = &m.triangles;
        r.locked = &m.locked;
        // Ids have a meaning only within one mesh: simplify numbers materials in order of first
        // use, so id 0 can be a different material in each file. The shared key is the name, and
        // this map saves looking it up again for every triangle.
        std::map<int32_t, wntool::Rgb> byId;
        for (const Triangle& t : m.triangles) {
            auto it = byId.find(t.material);
            if (it == byId.end()) {
                const std::string name = wntool::MaterialName(m, t.material);
                auto c = colours.find(name);
                // The palette index is the number of names known so far, read before the new one
                // goes in: the first name gets colour 0, the second colour 1.
                if (c == colours.end()) c = colours.emplace(name, wntool::PaletteColour(colours.size())).first;
                it = byId.emplace(t.material, c->second).first;
            }
            // One entry per triangle in the same order, so the colour at index i belongs to
            // triangle i.
            r.triangleColours.push_back(it->second);
        }
        triangles += static_cast<int64_t>(m.triangles.size());
        panels.push_back(std::move(r));
    }
    progress.Stage("drawing " + std::to_string(triangles) + " triangles");
    wntool::Image image = wntool::RenderPanels(panels, options);
    // Panels stand in the order of the command line, each panelWidth wide, so with a width of 640
    // the label of the second mesh starts at x = 1 * 640 + 8 = 648.
    for (size_t p = 0; p < meshes.size(); ++p)
        wntool::DrawText(image, static_cast<int>(p) * options.panelWidth + 8, 8,
                         fs::path(o.positional[p]).filename().string() + ": " +
                             std::to_string(meshes[p].triangles.size()) + " triangles",
                         {60, 60, 60});
    progress.Stage("writing " + o.values.at("--png"));
    wntool::WritePng(o.values.at("--png"), image);
    std::printf("wrote %s: %dx%d pixels, %zu panel%s, %lld triangles\n", o.values.at("--png").c_str(), image.width,
                image.height, panels.size(), panels.size() == 1 ? "" : "s", static_cast<long long>(triangles));
    return 0;
}

}  // namespace

// Picks the command by name, answers requests for help itself and turns exceptions into a message
// on stderr and an exit code: 0 for success, 1 when a command fails, 2 for a mistake in the
// command line.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // Help that was asked for is a normal result and goes to stdout with exit 0; a call with
        // no arguments is a usage mistake and gets the same text on stderr with exit 2.
        std::fputs(kMainHelp, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    // Drops the command's name, so that the commands see only their own options and files.
    args.erase(args.begin());
    struct Command {
        const char* name;
        const char* help;
        int (*run)(const std::vector<std::string>&);
    };
    // Adding a command takes a row here, its function and help text, and a line in kMainHelp,
    // which is not built from this table.
    static const Command kCommands[] = {{"info", kInfoHelp, Info},
                                        {"replay", kReplayHelp, Replay},
                                        {"simplify", kSimplifyHelp, SimplifyObj},
                                        {"render", kRenderHelp, Render}};
    for (const Command& c : kCommands) {
        if (command != c.name) continue;
        // Looked for anywhere among the arguments and before they are parsed, so help appears even
        // when the rest of the line is wrong or incomplete.
        if (std::find(args.begin(), args.end(), "--help") != args.end() ||
            std::find(args.begin(), args.end(), "-h") != args.end()) {
            std::fputs(c.help, stdout);
            return 0;
        }
        try {
            // A command's local objects are destroyed before a handler below runs, so the progress
            // thread has ended and stderr leads to the console again when the message is printed.
            return c.run(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "worldnative-tool %s: %s (see worldnative-tool %s --help)\n", c.name,
                         e.message.c_str(), c.name);
            return 2;
        } catch (const ToolError& e) {
            std::fprintf(stderr, "worldnative-tool %s: %s\n", c.name, e.what());
            return 1;
        } catch (const std::bad_alloc&) {
            // bad_alloc derives from std::exception, so its handler must stand before the general
            // one to be reached. That last one also takes what the standard library throws, such
            // as a filesystem error from fs::file_size in Info.
            std::fprintf(stderr, "worldnative-tool %s: out of memory\n", c.name);
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "worldnative-tool %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    // Reached only when no row of the table matched, since a matching row returns on each of its
    // paths.
    std::fprintf(stderr, "worldnative-tool: unknown command '%s' (see worldnative-tool --help)\n", command.c_str());
    return 2;
}
