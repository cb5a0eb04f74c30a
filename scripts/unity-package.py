#!/usr/bin/python3
"""The Unity package's .meta files and its validation.

  unity-package.py metas PACKAGE
      writes a .meta, with a new random GUID, beside every asset of PACKAGE that
      has none (run it after adding a file or folder, and commit the result);
      never changes an existing one.
  unity-package.py validate PACKAGE [--staged DIR --tarball FILE]
      checks the package as Unity's package validation would: .meta files,
      native plugin settings, package.json and CHANGELOG.md; with --staged and
      --tarball also the staged copy and the tarball packed from it.
  unity-package.py self-test PACKAGE --staged DIR --tarball FILE
      plants one fault at a time in copies and checks that validate reports it.

Unity ignores every file without a .meta in a package it cannot write to (one
installed from a tarball, a git URL or a registry), so the metas are committed
and their GUIDs never change. Folders ending in "~" and dot files are hidden
from Unity and have none; the contents of Samples~ do, since importing a sample
copies them into the project.
"""
import argparse
import io
import json
import os
import re
import secrets
import shutil
import sys
import tarfile
import tempfile

# The native libraries are built, not committed, but their metas are. The WebGL
# plugin is a static library of WebAssembly objects that Unity links into the
# player; it serves no editor.
NATIVE_LIBRARIES = {
    "Runtime/Plugins/x86_64/worldnative.dll": "Windows",
    "Runtime/Plugins/x86_64/libworldnative.so": "Linux",
    "Runtime/Plugins/WebGL/libworldnative.a": "WebGL",
}

TRAILER = "  userData: \n  assetBundleName: \n  assetBundleVariant: \n"
SIMPLE = "{importer}:\n  externalObjects: {{}}\n" + TRAILER
TEMPLATES = {
    "folder": "folderAsset: yes\n" + SIMPLE.format(importer="DefaultImporter"),
    "script": ("MonoImporter:\n  externalObjects: {}\n  serializedVersion: 2\n  defaultReferences: []\n"
               "  executionOrder: 0\n  icon: {instanceID: 0}\n" + TRAILER),
    "asmdef": SIMPLE.format(importer="AssemblyDefinitionImporter"),
    "manifest": SIMPLE.format(importer="PackageManifestImporter"),
    "text": SIMPLE.format(importer="TextScriptImporter"),
    "default": SIMPLE.format(importer="DefaultImporter"),
}
IMPORTERS = {
    "folder": "DefaultImporter", "script": "MonoImporter", "asmdef": "AssemblyDefinitionImporter",
    "manifest": "PackageManifestImporter", "text": "TextScriptImporter", "default": "DefaultImporter",
    "plugin": "PluginImporter",
}

# Unity's build targets for the desktop players; a native library is enabled for
# exactly one of them and for the editor on the same OS, never for Any Platform.
PLAYERS = {"Windows": "Win64", "Linux": "Linux64"}
STANDALONE = ["Linux64", "OSXUniversal", "Win", "Win64"]


def plugin_head(excluded):
    """A PluginImporter's lines up to its editor entry: the Any Platform entries, off, with `excluded`."""
    out = ["PluginImporter:", "  externalObjects: {}", "  serializedVersion: 2", "  iconMap: {}",
           "  executionOrder: {}", "  defineConstraints: []", "  isPreloaded: 0", "  isOverridable: 1",
           "  isExplicitlyReferenced: 0", "  validateReferences: 1", "  platformData:",
           "  - first:", "      '': Any", "    second:", "      enabled: 0", "      settings:"]
    out += ["        Exclude %s: %d" % (k, excluded[k]) for k in sorted(excluded)]
    return out + ["  - first:", "      Any: ", "    second:", "      enabled: 0", "      settings: {}"]


def webgl_plugin_meta():
    """The WebGL plugin's PluginImporter settings: the WebGL player only, no editor, no desktop player."""
    out = plugin_head({"Editor": 1, "Linux64": 1, "OSXUniversal": 1, "WebGL": 0, "Win": 1, "Win64": 1})
    out += ["  - first:", "      Editor: Editor", "    second:", "      enabled: 0", "      settings:",
            "        CPU: AnyCPU", "        DefaultValueInitialized: true", "        OS: AnyOS"]
    for target in STANDALONE:
        out += ["  - first:", "      Standalone: %s" % target, "    second:", "      enabled: 0",
                "      settings:", "        CPU: None"]
    out += ["  - first:", "      WebGL: WebGL", "    second:", "      enabled: 1", "      settings: {}"]
    return "\n".join(out) + "\n" + TRAILER


def plugin_meta(os_name):
    """A native library's PluginImporter settings, laid out as Unity 2021.3 and later write them.

    isOverridable 1, as in Unity's own packages: a library of the same name in the project
    overrides the package's instead of clashing with it. The Any Platform entry's key is the
    empty string, written quoted ('') as Unity writes it; bare (": Any") it is not YAML.
    """
    if os_name == "WebGL":
        return webgl_plugin_meta()
    player = PLAYERS[os_name]
    out = plugin_head({"Editor": 0, "Linux64": int(player != "Linux64"), "OSXUniversal": 1, "Win": 1,
                       "Win64": int(player != "Win64")})
    out += ["  - first:", "      Editor: Editor", "    second:", "      enabled: 1", "      settings:",
            "        CPU: x86_64", "        DefaultValueInitialized: true", "        OS: %s" % os_name]
    for target in STANDALONE:
        on = target == player
        out += ["  - first:", "      Standalone: %s" % target, "    second:", "      enabled: %d" % on,
                "      settings:", "        CPU: %s" % ("x86_64" if on else "None")]
    return "\n".join(out) + "\n" + TRAILER


def kind(rel, is_dir):
    if is_dir:
        return "folder"
    if rel in NATIVE_LIBRARIES:
        return "plugin"
    name = os.path.basename(rel)
    ext = os.path.splitext(name)[1].lower()
    if name == "package.json" and "/" not in rel:
        return "manifest"
    if ext == ".cs":
        return "script"
    if ext == ".asmdef":
        return "asmdef"
    if ext in (".md", ".txt", ".json", ".xml", ".html", ".yaml", ".csv"):
        return "text"
    return "default"


def hidden(name):
    return name.startswith(".")


def assets(package, expect_libraries):
    """Every path under the package that Unity imports, relative, with whether it is a folder."""
    found = {}
    for root, dirs, files in os.walk(package):
        rel_root = os.path.relpath(root, package)
        rel_root = "" if rel_root == "." else rel_root + "/"
        keep = []
        for d in sorted(dirs):
            if hidden(d):
                continue
            if d.endswith("~"):
                # Only Samples~ at the top is copied into projects, and so needs metas inside.
                if not (rel_root == "" and d == "Samples~"):
                    continue
            else:
                found[rel_root + d] = True
            keep.append(d)
        dirs[:] = keep
        for f in sorted(files):
            if hidden(f) or f.endswith(".meta"):
                continue
            found[rel_root + f] = False
    for lib in NATIVE_LIBRARIES:
        # In the source tree a library's meta stands for the file that the build copies in.
        if expect_libraries or os.path.exists(os.path.join(package, lib + ".meta")):
            found.setdefault(lib, False)
    return found


def meta_text(rel, is_dir):
    k = kind(rel, is_dir)
    body = plugin_meta(NATIVE_LIBRARIES[rel]) if k == "plugin" else TEMPLATES[k]
    return "fileFormatVersion: 2\nguid: %s\n%s" % (secrets.token_hex(16), body)


def write_metas(package):
    written = 0
    for rel, is_dir in assets(package, expect_libraries=True).items():
        meta = os.path.join(package, rel + ".meta")
        if not os.path.exists(meta):
            with open(meta, "w", newline="\n") as f:
                f.write(meta_text(rel, is_dir))
            print("wrote", os.path.relpath(meta))
            written += 1
    print("%d .meta file(s) written" % written)


def plugin_platforms(text):
    """Parses the platformData list of a PluginImporter meta: {(first key, value): (enabled, settings)}."""
    result = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i] == "  - first:":
            key = lines[i + 1].strip()
            k, _, v = key.partition(":")
            if k == "''":
                k = ""
            enabled = None
            settings = {}
            j = i + 2
            while j < len(lines) and lines[j].startswith("    "):
                line = lines[j].strip()
                if line.startswith("enabled:"):
                    enabled = int(line.split(":")[1])
                elif lines[j].startswith("        "):
                    sk, _, sv = line.partition(":")
                    settings[sk.strip()] = sv.strip()
                j += 1
            result[(k.strip(), v.strip())] = (enabled, settings)
            i = j
        else:
            i += 1
    return result


def check_plugin(rel, text, faults):
    os_name = NATIVE_LIBRARIES[rel]
    platforms = plugin_platforms(text)
    want_player = PLAYERS.get(os_name)

    def entry(key):
        if key not in platforms:
            faults.append("%s.meta: no platform entry %s: %s" % (rel, key[0], key[1]))
            return (None, {})
        return platforms[key]

    if entry(("Any", ""))[0] != 0 or entry(("", "Any"))[0] != 0:
        faults.append("%s.meta: enabled for Any Platform" % rel)
    lines = text.split("\n")
    if "      : Any" in lines:
        faults.append("%s.meta: the Any Platform entry's empty key is bare (': Any'), not quoted ('': Any)" % rel)
    if "  isOverridable: 1" not in lines:
        faults.append("%s.meta: isOverridable is not 1, so a library of the same name in the project would "
                      "clash with the package's instead of overriding it" % rel)
    # Everything after the guid is what `metas` writes: the settings live in one place.
    want = plugin_meta(os_name).split("\n")
    for n, (got, expected) in enumerate(zip(lines[2:], want), start=3):
        if got != expected:
            faults.append("%s.meta: line %d is %r; `metas` writes %r" % (rel, n, got, expected))
            break
    else:
        if len(lines) - 2 != len(want):
            faults.append("%s.meta: %d lines after the guid; `metas` writes %d" % (rel, len(lines) - 2, len(want)))
    enabled, settings = entry(("Editor", "Editor"))
    if want_player is None:
        # The WebGL plugin: for the WebGL player alone; no editor can load WebAssembly objects.
        if enabled != 0:
            faults.append("%s.meta: the WebGL plugin must not be enabled for the editor" % rel)
        if entry(("WebGL", "WebGL"))[0] != 1:
            faults.append("%s.meta: must be enabled for the WebGL player" % rel)
    elif enabled != 1 or settings.get("OS") != os_name or settings.get("CPU") != "x86_64":
        faults.append("%s.meta: the editor entry must be enabled for OS %s, CPU x86_64 (got enabled %s, %s)"
                      % (rel, os_name, enabled, settings))
    for target in STANDALONE:
        enabled, settings = entry(("Standalone", target))
        if target == want_player:
            if enabled != 1 or settings.get("CPU") != "x86_64":
                faults.append("%s.meta: must be enabled for the %s player, CPU x86_64" % (rel, target))
        elif enabled != 0 or settings.get("CPU", "None") != "None":
            faults.append("%s.meta: must not be enabled for the %s player" % (rel, target))
    allowed = (("WebGL", "WebGL"),) if want_player is None else (("Editor", "Editor"), ("Standalone", want_player))
    for key, (enabled, _) in platforms.items():
        if enabled and key not in allowed:
            faults.append("%s.meta: enabled for %s: %s" % (rel, key[0], key[1]))


def check_metas(package, faults, expect_libraries, label):
    found = assets(package, expect_libraries)
    guids = {}
    for rel, is_dir in sorted(found.items()):
        meta = os.path.join(package, rel + ".meta")
        if not os.path.isfile(meta):
            faults.append("%s: %s has no .meta" % (label, rel))
            continue
        with open(meta, newline="") as f:
            text = f.read()
        if "\r" in text:
            faults.append("%s: %s.meta has CR line ends" % (label, rel))
        lines = text.split("\n")
        if lines[0] != "fileFormatVersion: 2":
            faults.append("%s: %s.meta does not start with fileFormatVersion: 2" % (label, rel))
        m = re.fullmatch(r"guid: ([0-9a-f]{32})", lines[1] if len(lines) > 1 else "")
        if not m:
            faults.append("%s: %s.meta has no 32-hex guid on its second line" % (label, rel))
            continue
        guid = m.group(1)
        if guid in guids:
            faults.append("%s: %s.meta and %s.meta share the guid %s" % (label, rel, guids[guid], guid))
        guids[guid] = rel
        k = kind(rel, is_dir)
        if is_dir and "folderAsset: yes" not in lines:
            faults.append("%s: %s.meta lacks folderAsset: yes" % (label, rel))
        importer = IMPORTERS[k] + ":"
        if importer not in lines:
            faults.append("%s: %s.meta should use %s" % (label, rel, IMPORTERS[k]))
        if k == "plugin":
            check_plugin(rel, text, faults)
    # A meta whose asset is gone would leave Unity a dangling GUID.
    for root, dirs, files in os.walk(package):
        dirs[:] = [d for d in dirs if not hidden(d)]
        for f in files:
            if f.endswith(".meta"):
                rel = os.path.relpath(os.path.join(root, f[:-5]), package)
                if rel not in found:
                    faults.append("%s: %s has no asset (or its asset is hidden from Unity)" % (label, rel + ".meta"))
    return guids


SEMVER = re.compile(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?")


def check_manifest(package, faults):
    try:
        with open(os.path.join(package, "package.json")) as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        faults.append("package.json: %s" % e)
        return None
    name = manifest.get("name", "")
    if not re.fullmatch(r"com\.[a-z0-9][a-z0-9-]*\.[a-z0-9][a-z0-9.-]*", name) or len(name) > 214:
        faults.append("package.json: name %r is not a lower-case reverse-domain name" % name)
    if os.path.basename(os.path.normpath(package)) != name:
        faults.append("package.json: name %r differs from the folder's" % name)
    version = manifest.get("version", "")
    if not SEMVER.fullmatch(version):
        faults.append("package.json: version %r is not semver" % version)
    for field in ("displayName", "description"):
        if not isinstance(manifest.get(field), str) or not manifest[field].strip():
            faults.append("package.json: %s is missing or empty" % field)
    if not re.fullmatch(r"\d{4}\.[1-4]", str(manifest.get("unity", ""))):
        faults.append("package.json: unity %r is not a Unity version such as 2021.3" % manifest.get("unity"))
    samples = manifest.get("samples")
    if not isinstance(samples, list) or not samples:
        faults.append("package.json: no samples")
        samples = []
    for sample in samples:
        for field in ("displayName", "description", "path"):
            if not isinstance(sample.get(field), str) or not sample[field].strip():
                faults.append("package.json: a sample lacks %s" % field)
        path = sample.get("path", "")
        if not path.startswith("Samples~/") or not os.path.isdir(os.path.join(package, path)):
            faults.append("package.json: sample path %r is not a folder under Samples~" % path)
    try:
        with open(os.path.join(package, "CHANGELOG.md")) as f:
            changelog = f.read()
        if not re.search(r"^## \[%s\]" % re.escape(version), changelog, re.M):
            faults.append("CHANGELOG.md: no '## [%s]' section for the package's version" % version)
    except OSError:
        faults.append("CHANGELOG.md is missing")
    return manifest


def files_under(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            out[os.path.relpath(path, folder)] = path
    return out


def check_tarball(staged, tarball, manifest, faults):
    try:
        archive = tarfile.open(tarball, "r:gz")
    except (OSError, tarfile.TarError) as e:
        faults.append("tarball: %s" % e)
        return
    with archive:
        packed = {}
        for member in archive.getmembers():
            if not (member.name == "package" or member.name.startswith("package/")):
                faults.append("tarball: %s lies outside package/" % member.name)
                continue
            if member.isfile():
                packed[member.name[len("package/"):]] = archive.extractfile(member).read()
            elif not member.isdir():
                faults.append("tarball: %s is neither a file nor a folder" % member.name)
    on_disk = files_under(staged)
    for rel in sorted(set(on_disk) - set(packed)):
        faults.append("tarball: lacks %s" % rel)
    for rel in sorted(set(packed) - set(on_disk)):
        faults.append("tarball: holds %s, which the staged folder does not" % rel)
    for rel in sorted(set(packed) & set(on_disk)):
        with open(on_disk[rel], "rb") as f:
            if f.read() != packed[rel]:
                faults.append("tarball: %s differs from the staged file" % rel)
    if manifest:
        want = "%s-%s.tgz" % (manifest.get("name"), manifest.get("version"))
        if os.path.basename(tarball) != want:
            faults.append("tarball: named %s, expected %s" % (os.path.basename(tarball), want))


def validate(package, staged=None, tarball=None):
    faults = []
    source_guids = check_metas(package, faults, expect_libraries=False, label="package")
    manifest = check_manifest(package, faults)
    if staged:
        staged_guids = check_metas(staged, faults, expect_libraries=True, label="staged")
        if staged_guids != source_guids:
            faults.append("staged: its metas differ from the package's")
        for lib in NATIVE_LIBRARIES:
            if not os.path.isfile(os.path.join(staged, lib)):
                faults.append("staged: %s is missing" % lib)
        for rel in files_under(staged):
            if os.path.basename(rel).startswith("."):
                faults.append("staged: dot file %s" % rel)
        check_manifest(staged, faults)
    if tarball:
        check_tarball(staged, tarball, manifest, faults)
    return faults


def self_test(package, staged, tarball):
    """Each planted fault must be reported; the untouched copies must pass."""
    def meta_of(root, rel):
        return os.path.join(root, rel + ".meta")

    def set_line(path, old, new):
        with open(path) as f:
            text = f.read()
        assert old in text, (path, old)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))

    def first_script(root):
        return sorted(r for r, d in assets(root, False).items() if r.endswith(".cs"))[0]

    def repack(root, target, extra=None, drop=None):
        with tarfile.open(target, "w:gz") as out:
            for rel, path in sorted(files_under(root).items()):
                if rel == drop:
                    continue
                out.add(path, "package/" + rel)
            if extra:
                info = tarfile.TarInfo("package/" + extra)
                out.addfile(info, io.BytesIO(b""))

    dll = "Runtime/Plugins/x86_64/worldnative.dll"
    so = "Runtime/Plugins/x86_64/libworldnative.so"
    webgl = "Runtime/Plugins/WebGL/libworldnative.a"
    plants = [
        ("a script's meta removed", lambda p, s, t: os.remove(meta_of(s, first_script(s))), "has no .meta"),
        ("a folder's meta removed", lambda p, s, t: os.remove(meta_of(s, "Runtime")), "Runtime has no .meta"),
        ("a sample file's meta removed",
         lambda p, s, t: os.remove(meta_of(s, sorted(r for r in assets(s, False) if r.startswith("Samples~/")
                                                     and r.endswith(".cs"))[0])), "has no .meta"),
        ("an orphan meta", lambda p, s, t: open(os.path.join(s, "Gone.cs.meta"), "w").write(
            "fileFormatVersion: 2\nguid: %s\n" % secrets.token_hex(16)), "has no asset"),
        ("two metas with one guid", lambda p, s, t: shutil.copy(meta_of(s, "Runtime"), meta_of(s, "Tests")),
         "share the guid"),
        ("the DLL enabled for Any Platform",
         lambda p, s, t: set_line(meta_of(s, dll), "      '': Any\n    second:\n      enabled: 0",
                                  "      '': Any\n    second:\n      enabled: 1"), "Any Platform"),
        ("the .so's Any Platform key bare",
         lambda p, s, t: set_line(meta_of(s, so), "      '': Any", "      : Any"), "not quoted"),
        ("the DLL not overridable",
         lambda p, s, t: set_line(meta_of(s, dll), "isOverridable: 1", "isOverridable: 0"), "isOverridable"),
        ("the .so preloaded",
         lambda p, s, t: set_line(meta_of(s, so), "isPreloaded: 0", "isPreloaded: 1"), "`metas` writes"),
        ("the .so offered to the Windows player",
         lambda p, s, t: set_line(meta_of(s, so), "Standalone: Win64\n    second:\n      enabled: 0",
                                  "Standalone: Win64\n    second:\n      enabled: 1"), "Win64"),
        ("the DLL given to the Linux editor",
         lambda p, s, t: set_line(meta_of(s, dll), "OS: Windows", "OS: Linux"), "editor entry"),
        ("the WebGL plugin given to the editor",
         lambda p, s, t: set_line(meta_of(s, webgl), "Editor: Editor\n    second:\n      enabled: 0",
                                  "Editor: Editor\n    second:\n      enabled: 1"), "must not be enabled for the editor"),
        ("the WebGL plugin kept from the WebGL player",
         lambda p, s, t: set_line(meta_of(s, webgl), "WebGL: WebGL\n    second:\n      enabled: 1",
                                  "WebGL: WebGL\n    second:\n      enabled: 0"), "enabled for the WebGL player"),
        ("the WebGL plugin offered to the Linux player",
         lambda p, s, t: set_line(meta_of(s, webgl), "Standalone: Linux64\n    second:\n      enabled: 0",
                                  "Standalone: Linux64\n    second:\n      enabled: 1"), "Linux64"),
        ("a script given the text importer",
         lambda p, s, t: set_line(meta_of(s, first_script(s)), "MonoImporter:", "TextScriptImporter:"),
         "should use MonoImporter"),
        ("a version that is not semver",
         lambda p, s, t: set_line(os.path.join(s, "package.json"), '"version": "', '"version": "v'), "semver"),
        ("a changelog without the version",
         lambda p, s, t: open(os.path.join(s, "CHANGELOG.md"), "w").write("# Changelog\n"), "CHANGELOG.md"),
        ("a file left out of the tarball", lambda p, s, t: repack(s, t, drop="package.json"), "tarball: lacks"),
        ("a file only in the tarball", lambda p, s, t: repack(s, t, extra="Runtime/Extra.cs"), "tarball: holds"),
        ("a staged library missing", lambda p, s, t: os.remove(os.path.join(s, so)), "is missing"),
        ("the staged WebGL plugin missing", lambda p, s, t: os.remove(os.path.join(s, webgl)), "is missing"),
    ]
    failures = 0
    work = tempfile.mkdtemp(prefix="wn-unity-selftest-")
    try:
        for what, plant, expect in [("nothing planted", lambda p, s, t: None, None)] + plants:
            case = os.path.join(work, "case")
            shutil.rmtree(case, ignore_errors=True)
            s = os.path.join(case, os.path.basename(os.path.normpath(staged)))
            shutil.copytree(staged, s)
            t = os.path.join(case, os.path.basename(tarball))
            shutil.copy(tarball, t)
            plant(package, s, t)
            faults = validate(s, s, t)
            if expect is None:
                ok = not faults
            else:
                ok = any(expect in fault for fault in faults)
            print("%s: %s%s" % ("ok  " if ok else "FAIL", what,
                                "" if ok else " (reported: %s)" % ("; ".join(faults) or "nothing")))
            failures += not ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["metas", "validate", "self-test"])
    parser.add_argument("package")
    parser.add_argument("--staged")
    parser.add_argument("--tarball")
    args = parser.parse_args()
    if args.command == "metas":
        write_metas(args.package)
        return 0
    if args.command == "self-test":
        failures = self_test(args.package, args.staged, args.tarball)
        print("%d planted fault(s) missed" % failures)
        return 1 if failures else 0
    if bool(args.staged) != bool(args.tarball):
        parser.error("--staged and --tarball go together")
    for path in [args.package] + ([args.staged, args.tarball] if args.staged else []):
        if not os.path.exists(path):
            print("unity-package: %s is missing (run make dist first)" % path, file=sys.stderr)
            return 1
    faults = validate(args.package, args.staged, args.tarball)
    for fault in faults:
        print("FAULT", fault)
    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
