#include "mesh_io.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "number_text.h"

#if defined(_WIN32)
#    include <process.h>
#    define WN_GETPID _getpid
#else
#    include <unistd.h>
#    define WN_GETPID getpid
#endif

namespace wntool {

namespace {

std::FILE* OpenFile(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Reads little-endian fields of the dump, naming the field and its offset
// when the file ends inside one.
class DumpReader {
public:
    DumpReader(const std::string& name, const std::vector<unsigned char>& bytes) : name_(name), bytes_(bytes) {}

    size_t Offset() const { return offset_; }
    size_t Size() const { return bytes_.size(); }

    void Need(size_t size, const std::string& field) const {
        if (bytes_.size() - offset_ < size)
            throw ToolError(name_ + ": file ends at byte " + std::to_string(bytes_.size()) + " inside " + field +
                            " at offset " + std::to_string(offset_) + " (needs " + std::to_string(size) + " bytes, " +
                            std::to_string(bytes_.size() - offset_) + " left)");
    }
    template <class T>
    T Read(const std::string& field) {
        Need(sizeof(T), field);
        T value;
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return value;
    }
    void Copy(void* out, size_t size) {
        if (size != 0) std::memcpy(out, bytes_.data() + offset_, size);
        offset_ += size;
    }

private:
    const std::string& name_;
    const std::vector<unsigned char>& bytes_;
    size_t offset_ = 0;
};

int32_t ReadCount(DumpReader& in, const std::string& name, const char* field, size_t recordSize, const char* records) {
    const size_t at = in.Offset();
    const int32_t count = in.Read<int32_t>(field);
    if (count < 0)
        throw ToolError(name + ": " + field + " at offset " + std::to_string(at) + " is " + std::to_string(count) +
                        ": a count cannot be negative");
    // Checked before anything is allocated, so an absurd count costs nothing.
    const uint64_t need = static_cast<uint64_t>(count) * recordSize;
    if (need > in.Size() - in.Offset())
        throw ToolError(name + ": " + field + " at offset " + std::to_string(at) + " announces " +
                        std::to_string(count) + " " + records + " (" + std::to_string(need) + " bytes from offset " +
                        std::to_string(in.Offset()) + ") but the file is only " + std::to_string(in.Size()) + " bytes");
    return count;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool ParseFloat(std::string_view word, float& out) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    return ParseFloatText(word, out);
}

bool ParseInt(std::string_view word, int64_t& out) {
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace

std::string MaterialName(const Mesh& mesh, int32_t material) {
    if (!mesh.materialNames.empty() && material >= 0 && static_cast<size_t>(material) < mesh.materialNames.size())
        return mesh.materialNames[material];
    return "material" + std::to_string(material);
}

std::vector<unsigned char> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("cannot read " + Quoted(path) + ": it is a folder");
    std::FILE* file = OpenFile(path, false);
    if (!file) throw ToolError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    std::vector<unsigned char> bytes;
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw ToolError("cannot read " + Quoted(path) + ": " + std::strerror(error));
    return bytes;
}

Mesh ParseDump(const std::string& name, const std::vector<unsigned char>& bytes) {
    DumpReader in(name, bytes);
    Mesh mesh;
    mesh.maxError = in.Read<float>("maxError");
    mesh.regularizerWeight = in.Read<float>("regularizerWeight");
    const int32_t v = ReadCount(in, name, "vertexCount", 13, "vertices");
    in.Need(12 * static_cast<size_t>(v), "the vertex records");
    mesh.vertices.resize(v);
    in.Copy(mesh.vertices.data(), 12 * static_cast<size_t>(v));
    mesh.locked.resize(v);
    in.Copy(mesh.locked.data(), v);
    const size_t triangleCountAt = in.Offset();
    const int32_t t = ReadCount(in, name, "triangleCount", 16, "triangles");
    const size_t trianglesAt = in.Offset();
    mesh.triangles.resize(t);
    in.Copy(mesh.triangles.data(), 16 * static_cast<size_t>(t));
    if (in.Offset() != bytes.size())
        throw ToolError(name + ": " + std::to_string(bytes.size() - in.Offset()) +
                        " trailing bytes after the last triangle (the layout ends at offset " +
                        std::to_string(in.Offset()) + ", triangleCount at offset " + std::to_string(triangleCountAt) +
                        ")");
    for (int32_t k = 0; k < t; ++k) {
        const Triangle& tri = mesh.triangles[k];
        const int32_t corners[3] = {tri.i0, tri.i1, tri.i2};
        for (int c = 0; c < 3; ++c)
            if (corners[c] < 0 || corners[c] >= v)
                throw ToolError(name + ": triangle " + std::to_string(k) + " at offset " +
                                std::to_string(trianglesAt + 16 * static_cast<size_t>(k)) + " has i" +
                                std::to_string(c) + " = " + std::to_string(corners[c]) + ", outside the " +
                                std::to_string(v) + " vertices");
    }
    return mesh;
}

Mesh ReadDump(const std::filesystem::path& path) {
    return ParseDump(path.string(), ReadWholeFile(path));
}

Mesh ParseObj(const std::string& name, const std::string& text) {
    Mesh mesh;
    std::map<std::string, int32_t, std::less<>> materials;
    int32_t material = -1;                              // faces before any usemtl go to "default"
    std::vector<std::pair<int64_t, size_t>> lockLines;  // 1-based index, line
    size_t lineNumber = 0;
    size_t start = 0;
    auto fail = [&](const std::string& why, std::string_view line) {
        std::string shown(line.substr(0, 60));
        if (!shown.empty() && shown.back() == '\r') shown.pop_back();
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';  // keep the message one plain line
        throw ToolError(name + ":" + std::to_string(lineNumber) + ": cannot read '" + shown + "': " + why);
    };
    auto useMaterial = [&](std::string_view materialName) {
        auto it = materials.find(materialName);
        if (it == materials.end()) {
            it = materials.emplace(std::string(materialName), static_cast<int32_t>(mesh.materialNames.size())).first;
            mesh.materialNames.emplace_back(materialName);
        }
        material = it->second;
    };
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.find('\0') != std::string_view::npos) fail("binary data in a text file", line);
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        const std::string_view key = words[0];
        if (key == "#locked") {
            for (size_t i = 1; i < words.size(); ++i) {
                int64_t index;
                if (!ParseInt(words[i], index) || index < 1) fail("a locked vertex must be a positive index", line);
                lockLines.emplace_back(index, lineNumber);
            }
        } else if (key[0] == '#') {
            continue;
        } else if (key == "v") {
            if (words.size() < 4 || words.size() > 7) fail("a vertex needs three coordinates", line);
            Vector3 p;
            if (!ParseFloat(words[1], p.x) || !ParseFloat(words[2], p.y) || !ParseFloat(words[3], p.z))
                fail("a vertex coordinate is not a number", line);
            if (mesh.vertices.size() >= 0x7FFFFFFF) fail("too many vertices", line);
            mesh.vertices.push_back(p);
        } else if (key == "f") {
            if (words.size() < 4) fail("a face needs at least three corners", line);
            std::vector<int32_t> corners;
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string_view corner = words[i].substr(0, words[i].find('/'));
                int64_t index;
                if (!ParseInt(corner, index) || index == 0) fail("a face corner is not a vertex index", line);
                const int64_t count = static_cast<int64_t>(mesh.vertices.size());
                const int64_t resolved = index > 0 ? index - 1 : count + index;
                if (resolved < 0 || resolved >= count)
                    fail("vertex " + std::to_string(index) + " is outside the " + std::to_string(count) +
                             " vertices read so far",
                         line);
                corners.push_back(static_cast<int32_t>(resolved));
            }
            if (material < 0) useMaterial("default");
            for (size_t i = 1; i + 1 < corners.size(); ++i)
                mesh.triangles.push_back({corners[0], corners[i], corners[i + 1], material});
        } else if (key == "usemtl") {
            if (words.size() != 2) fail("usemtl needs one material name", line);
            useMaterial(words[1]);
        } else if (key == "vn" || key == "vt" || key == "vp" || key == "o" || key == "g" || key == "s" ||
                   key == "mtllib" || key == "l" || key == "p") {
            continue;
        } else {
            fail("unknown statement '" + std::string(key.substr(0, 20)) + "'", line);
        }
    }
    mesh.locked.assign(mesh.vertices.size(), 0);
    for (const auto& [index, at] : lockLines) {
        if (index > static_cast<int64_t>(mesh.vertices.size()))
            throw ToolError(name + ":" + std::to_string(at) + ": locked vertex " + std::to_string(index) +
                            " is outside the " + std::to_string(mesh.vertices.size()) + " vertices");
        mesh.locked[index - 1] = 1;
    }
    return mesh;
}

Mesh ReadObj(const std::filesystem::path& path) {
    const std::vector<unsigned char> bytes = ReadWholeFile(path);
    return ParseObj(path.string(), std::string(bytes.begin(), bytes.end()));
}

void WriteFileAtomically(const std::filesystem::path& path, const void* bytes, size_t size) {
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(WN_GETPID());
    std::FILE* file = OpenFile(temp, true);
    if (!file) throw ToolError("cannot create " + Quoted(temp) + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !closed) {
        std::filesystem::remove(temp, ec);
        throw ToolError("cannot write " + Quoted(path) + ": " + std::strerror(error));
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw ToolError("cannot write " + Quoted(path) + ": " + ec.message());
    }
}

std::vector<uint8_t> RimVertices(const Mesh& mesh) {
    std::map<std::pair<int32_t, int32_t>, int> uses;
    for (const Triangle& t : mesh.triangles) {
        const int32_t c[3] = {t.i0, t.i1, t.i2};
        for (int e = 0; e < 3; ++e) {
            const int32_t a = c[e], b = c[(e + 1) % 3];
            if (a == b) continue;
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<uint8_t> rim(mesh.vertices.size(), 0);
    for (const auto& [edge, count] : uses)
        if (count == 1) rim[edge.first] = rim[edge.second] = 1;
    return rim;
}

}  // namespace wntool
