#!/usr/bin/env python3
"""Writes the bill of materials of a Windows build as an SPDX 2.3 JSON document.

    scripts/sbom.py --build DIR --agent VeltoPcRepair.exe --gpu velto-gpu.exe --version 1.0.0
                    [--commit ID] [--source-date-epoch N] [--unsigned-agent FILE]
                    [--tool PROGRAM ...] --out FILE

It names every Debian package the two programs took code from, with the exact version
installed on this machine now:

  - what the linker put in: every archive member and object file in the link maps
    (<program>.map beside each program in DIR/bin, written by -Wl,-Map), which covers
    the C and C++ run times, winpthreads, libgcrypt and libgpg-error;
  - what the compiler read: every header in the dependency records ninja keeps for the
    objects of each program (the Boost and JSON headers, the C++ library headers, the
    Windows headers);
  - what built them: the packages of the compiler, the binary tools, CMake, Ninja and
    any --tool given (osslsigncode when the programs are signed), as build tools.

Every file is mapped to its package with dpkg; a file from outside the source and
build trees that no package owns stops the script, since the document would then be
incomplete. The programs are named with their SHA-256 (and SHA-1) as shipped.
The document's time is the source commit's (SOURCE_DATE_EPOCH) when given, so that
a rebuild of the same commit on the same machine writes the same document.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import uuid

SPDX_ID_CHARS = re.compile(r"[^A-Za-z0-9.-]")


def fail(message):
    print(f"sbom: {message}", file=sys.stderr)
    sys.exit(1)


def digest(path, algorithm):
    h = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def linked_files(map_path):
    """The archives that gave members and the object files loaded, from a GNU ld map."""
    files = set()
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("LOAD "):
                # Objects are linked whole; a system archive counts only for the members
                # taken from it (listed at the top of the map).
                path = line[5:].strip()
                if not (path.startswith("/") and path.endswith(".a")):
                    files.add(path)
            elif m := re.match(r"^(/\S+?\.a)\(", line):
                files.add(m.group(1))
    return files


def compiled_headers(build, target):
    """Every file the compiler read for the objects that go into <target>."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", target], capture_output=True, text=True,
                              check=True).stdout
    objects = sorted({m.group(1) for m in re.finditer(r"\s-o\s+(\S+\.obj)\b", commands)})
    if not objects:
        fail(f"ninja lists no object of {target} in {build}")
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps", *objects], capture_output=True, text=True,
                          check=True).stdout
    headers = set()
    for line in deps.splitlines():
        if line.startswith(" "):
            headers.add(line.strip())
        elif "(STALE)" in line or "deps not found" in line:
            fail(f"ninja has no current dependency record for {line.split(':')[0]}: build {target} first")
    return headers


def outside_tree(paths, build, trees):
    out = set()
    for p in paths:
        real = os.path.realpath(os.path.join(build, p))
        if not any(real == t or real.startswith(t + os.sep) for t in trees):
            out.add(real)
    return out


def owners(paths):
    """Maps each path to the Debian package that installed it (dpkg -S), in batches."""
    result = {}
    paths = sorted(paths)
    for i in range(0, len(paths), 400):
        batch = paths[i:i + 400]
        run = subprocess.run(["dpkg-query", "-S", *batch], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            # "pkg[:arch][, pkg2]: /path"; diversions are not used for these files.
            names, _, path = line.partition(": ")
            if path in batch and not names.startswith("diversion "):
                result[path] = names.split(",")[0].strip().split(":")[0]
    missing = [p for p in paths if p not in result]
    if missing:
        fail("not from any Debian package, so the bill of materials would be incomplete:\n  " + "\n  ".join(missing[:20]))
    return result


def package_facts(names):
    fmt = "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Homepage}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fmt, *sorted(names)], capture_output=True, text=True,
                         check=True).stdout
    facts = {}
    for line in out.splitlines():
        name, version, arch, source, source_version, homepage = line.split("\t")
        facts[name] = {"version": version, "arch": arch, "source": source, "sourceVersion": source_version,
                       "homepage": homepage}
    return facts


def tool_packages(programs):
    files = set()
    for program in programs:
        found = shutil.which(program)
        if not found:
            fail(f"build tool {program} is not on PATH")
        files.add(os.path.realpath(found))
    return set(owners(files).values())


def distro():
    fields = {}
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                fields[key] = value.strip('"')
    except OSError:
        pass
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', 'unknown')}"


def spdx_time(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def main():
    ap = argparse.ArgumentParser(description="Writes the SPDX 2.3 bill of materials of a Windows build.")
    ap.add_argument("--build", required=True, help="the build folder (ninja, bin/<program>.map)")
    ap.add_argument("--agent", required=True, help="VeltoPcRepair.exe as shipped")
    ap.add_argument("--gpu", required=True, help="the velto-gpu.exe embedded in it")
    ap.add_argument("--version", required=True)
    ap.add_argument("--commit", default="")
    ap.add_argument("--source-date-epoch", type=int, default=None)
    ap.add_argument("--unsigned-agent", help="the program before it was signed (its SHA-256 goes in a comment)")
    ap.add_argument("--tool", action="append", default=[], help="one more build tool (a program on PATH)")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    build = os.path.realpath(args.build)
    source = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    trees = [build, source]
    programs = {
        "VeltoPcRepair": {"target": "VeltoPcRepair", "file": args.agent, "map": f"{build}/bin/VeltoPcRepair.exe.map"},
        "velto-gpu": {"target": "velto-gpu", "file": args.gpu, "map": f"{build}/bin/velto-gpu.exe.map"},
    }
    for name, p in programs.items():
        for key in ("file", "map"):
            if not os.path.isfile(p[key]):
                fail(f"no {key} of {name}: {p[key]}")
        p["linked"] = outside_tree(linked_files(p["map"]), build, trees)
        p["headers"] = outside_tree(compiled_headers(build, p["target"]), build, trees)

    every_file = set().union(*(p["linked"] | p["headers"] for p in programs.values()))
    owner = owners(every_file)
    tools = tool_packages(["x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-ld",
                           "x86_64-w64-mingw32-windres", "cmake", "ninja", *args.tool])
    facts = package_facts(set(owner.values()) | tools)
    os_name = distro()

    ids = {}

    def deb_id(name):
        if name not in ids:
            base = "SPDXRef-Package-deb-" + SPDX_ID_CHARS.sub("-", name.replace("+", "p"))
            spdx_id, n = base, 2
            while spdx_id in ids.values():
                spdx_id, n = f"{base}-{n}", n + 1
            ids[name] = spdx_id
        return ids[name]

    epoch = args.source_date_epoch if args.source_date_epoch is not None else int(time.time())
    created = spdx_time(epoch)
    packages, relationships = [], []
    for name, p in programs.items():
        spdx_id = f"SPDXRef-Package-{name}"
        entry = {
            "SPDXID": spdx_id,
            "name": name,
            "versionInfo": args.version,
            "packageFileName": os.path.basename(p["file"]),
            "supplier": "Organization: Velto",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": digest(p["file"], "sha256")},
                          {"algorithm": "SHA1", "checksumValue": digest(p["file"], "sha1")}],
            "primaryPackagePurpose": "APPLICATION",
            "builtDate": created,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
        }
        if args.commit:
            entry["sourceInfo"] = f"built from source commit {args.commit}"
        if name == "VeltoPcRepair" and args.unsigned_agent:
            entry["comment"] = ("SHA-256 before signing (what a rebuild of the same commit reproduces, and what "
                                "osslsigncode remove-signature gives back): " + digest(args.unsigned_agent, "sha256"))
        packages.append(entry)
        p["id"] = spdx_id
        used = {}
        for f in sorted(p["linked"] | p["headers"]):
            used.setdefault(owner[f], {"linked": [], "headers": 0})
            if f in p["linked"]:
                used[owner[f]]["linked"].append(os.path.basename(f))
            else:
                used[owner[f]]["headers"] += 1
        for pkg in sorted(used):
            what = []
            if used[pkg]["linked"]:
                what.append("linked in: " + ", ".join(sorted(set(used[pkg]["linked"]))))
            if used[pkg]["headers"]:
                what.append(f"{used[pkg]['headers']} headers compiled in")
            relationships.append({"spdxElementId": spdx_id, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": deb_id(pkg), "comment": "; ".join(what)})
    for pkg in sorted(tools):
        for p in programs.values():
            relationships.append({"spdxElementId": deb_id(pkg), "relationshipType": "BUILD_TOOL_OF",
                                  "relatedSpdxElement": p["id"]})

    for name in sorted(ids, key=lambda n: ids[n]):
        f = facts[name]
        qualifiers = f"arch={f['arch']}&distro={os_name}"
        entry = {
            "SPDXID": ids[name],
            "name": name,
            "versionInfo": f["version"],
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "primaryPackagePurpose": "APPLICATION" if name in tools and name not in owner.values() else "LIBRARY",
            "sourceInfo": f"Debian source package {f['source'] or name} {f['sourceVersion'] or f['version']}",
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": f"pkg:deb/debian/{name}@{f['version']}?{qualifiers}"}],
        }
        if f["homepage"]:
            entry["homepage"] = f["homepage"]
        packages.append(entry)

    agent_sha = packages[0]["checksums"][0]["checksumValue"]
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"VeltoPcRepair-{args.version}",
        # Unique per program: a name-based UUID of the shipped program's hash.
        "documentNamespace": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"VeltoPcRepair.exe sha256 {agent_sha}")),
        "creationInfo": {
            "created": created,
            "creators": [f"Tool: velto-sbom-{args.version}", "Organization: Velto"],
            "comment": (f"Package versions as installed on the build machine ({os_name}) when the programs were "
                        "packaged. The time is the source commit's (SOURCE_DATE_EPOCH)."
                        if args.source_date_epoch is not None else
                        f"Package versions as installed on the build machine ({os_name})."),
        },
        "packages": packages,
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": "SPDXRef-Package-VeltoPcRepair"},
                          {"spdxElementId": "SPDXRef-Package-VeltoPcRepair", "relationshipType": "CONTAINS",
                           "relatedSpdxElement": "SPDXRef-Package-velto-gpu",
                           "comment": "carried inside the program and written out for each graphics test"}]
                         + relationships,
    }
    with open(args.out + ".tmp", "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(args.out + ".tmp", args.out)
    names = sorted(ids)
    print(f"  sbom    {args.out}: {len(names)} Debian packages ({', '.join(names)})")


if __name__ == "__main__":
    main()
