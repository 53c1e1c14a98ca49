#!/usr/bin/env python3
"""Checks a bill of materials of the Windows build (scripts/sbom.py) against SPDX 2.3 and this machine.

    check_sbom.py SBOM.json --agent VeltoPcRepair.exe --gpu velto-gpu.exe
    check_sbom.py --generate BUILD_DIR        (writes one for BUILD_DIR first, then checks it)

The shape follows the SPDX 2.3 JSON schema: the document's required members and no
others, the package and relationship members it allows, SPDX identifiers of letters,
digits, "." and "-" that are unique and resolve, the time format, the checksum
algorithms and lower-case hex of the right length, and relationship types from its
list. The facts are checked against sources other than the generator: each program's
SHA-256 and SHA-1 against the file, each Debian package's version against dpkg, and
the components that must be there against the packages dpkg names for files the
programs are known to take code from (the C and C++ run times, winpthreads,
libgcrypt, libgpg-error, Boost, nlohmann/json).
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DOCUMENT_REQUIRED = {"SPDXID", "creationInfo", "dataLicense", "name", "spdxVersion", "documentNamespace"}
DOCUMENT_ALLOWED = DOCUMENT_REQUIRED | {"$schema", "annotations", "comment", "externalDocumentRefs",
                                        "hasExtractedLicensingInfos", "revieweds", "documentDescribes", "packages",
                                        "files", "snippets", "relationships"}
PACKAGE_REQUIRED = {"SPDXID", "downloadLocation", "name"}
PACKAGE_ALLOWED = PACKAGE_REQUIRED | {
    "annotations", "attributionTexts", "builtDate", "checksums", "comment", "copyrightText", "description",
    "externalRefs", "filesAnalyzed", "hasFiles", "homepage", "licenseComments", "licenseConcluded", "licenseDeclared",
    "licenseInfoFromFiles", "originator", "packageFileName", "packageVerificationCode", "primaryPackagePurpose",
    "releaseDate", "sourceInfo", "summary", "supplier", "validUntilDate", "versionInfo"}
PURPOSES = {"OTHER", "INSTALL", "ARCHIVE", "FIRMWARE", "APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "SOURCE",
            "DEVICE", "OPERATING-SYSTEM", "FILE"}
RELATIONSHIPS = {
    "VARIANT_OF", "COPY_OF", "PATCH_FOR", "TEST_DEPENDENCY_OF", "CONTAINED_BY", "DATA_FILE_OF",
    "OPTIONAL_COMPONENT_OF", "ANCESTOR_OF", "GENERATES", "CONTAINS", "OPTIONAL_DEPENDENCY_OF", "FILE_ADDED",
    "REQUIREMENT_DESCRIPTION_FOR", "DEV_DEPENDENCY_OF", "DEPENDENCY_OF", "BUILD_DEPENDENCY_OF", "DESCRIBES",
    "PREREQUISITE_FOR", "HAS_PREREQUISITE", "PROVIDED_DEPENDENCY_OF", "DYNAMIC_LINK", "DESCRIBED_BY", "METAFILE_OF",
    "DEPENDENCY_MANIFEST_OF", "PATCH_APPLIED", "RUNTIME_DEPENDENCY_OF", "TEST_OF", "TEST_TOOL_OF", "DEPENDS_ON",
    "SPECIFICATION_FOR", "FILE_MODIFIED", "DISTRIBUTION_ARTIFACT", "AMENDS", "DOCUMENTATION_OF", "GENERATED_FROM",
    "STATIC_LINK", "OTHER", "BUILD_TOOL_OF", "TEST_CASE_OF", "PACKAGE_OF", "DESCENDANT_OF", "FILE_DELETED",
    "EXPANDED_FROM_ARCHIVE", "DEV_TOOL_OF", "EXAMPLE_OF"}
HEX_LENGTHS = {"SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128, "MD5": 32}
TIME = re.compile(r"^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]|23:59:60)Z$")
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
AGENT = re.compile(r"^(Person|Organization|Tool): \S")

# Files the programs are known to take code from; dpkg says which package each is in.
KNOWN_COMPONENTS = {
    "the C run time": "/usr/x86_64-w64-mingw32/lib/libmsvcrt.a",
    "the mingw-w64 start-up code": "/usr/x86_64-w64-mingw32/lib/crt2.o",
    "winpthreads": "/usr/x86_64-w64-mingw32/lib/libpthread.a",
    "the C++ library": "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a",
    "the GCC run time": "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc.a",
    "libgcrypt": "/usr/x86_64-w64-mingw32/lib/libgcrypt.a",
    "libgpg-error": "/usr/x86_64-w64-mingw32/lib/libgpg-error.a",
    "Boost": "/usr/include/boost/asio.hpp",
    "nlohmann/json": "/usr/include/nlohmann/json.hpp",
    "the Windows headers": "/usr/share/mingw-w64/include/windows.h",
}

failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what)
    if not ok:
        failures.append(what)


def digest(path, algorithm):
    with open(path, "rb") as f:
        return hashlib.new(algorithm, f.read()).hexdigest()


def dpkg_owner(path):
    out = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True).stdout
    return out.split(":")[0].split(",")[0].strip() if out else None


def dpkg_version(name):
    run = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
    return run.stdout if run.returncode == 0 else None


def check_shape(doc):
    check(isinstance(doc, dict), "the document is a JSON object")
    check(DOCUMENT_REQUIRED <= doc.keys(), "the document has " + ", ".join(sorted(DOCUMENT_REQUIRED)))
    check(doc.keys() <= DOCUMENT_ALLOWED, f"no member outside SPDX 2.3: {sorted(doc.keys() - DOCUMENT_ALLOWED)}")
    check(doc.get("spdxVersion") == "SPDX-2.3", "spdxVersion is SPDX-2.3")
    check(doc.get("dataLicense") == "CC0-1.0", "dataLicense is CC0-1.0")
    check(doc.get("SPDXID") == "SPDXRef-DOCUMENT", "the document is SPDXRef-DOCUMENT")
    ns = doc.get("documentNamespace", "")
    check(re.match(r"^[a-z][a-z0-9+.-]*:\S+$", ns) is not None and "#" not in ns,
          f"documentNamespace is a URI without '#': {ns}")
    info = doc.get("creationInfo", {})
    check({"created", "creators"} <= info.keys() and info.keys() <= {"created", "creators", "comment",
                                                                      "licenseListVersion"},
          "creationInfo has created and creators, nothing SPDX lacks")
    check(TIME.match(info.get("created", "")) is not None, f"created is UTC date and time: {info.get('created')}")
    creators = info.get("creators", [])
    check(bool(creators) and all(AGENT.match(c) for c in creators), f"creators are Person/Organization/Tool: {creators}")

    ids = ["SPDXRef-DOCUMENT"]
    for p in doc.get("packages", []):
        name = p.get("name", "?")
        check(PACKAGE_REQUIRED <= p.keys(), f"package {name} has SPDXID, downloadLocation and name")
        check(p.keys() <= PACKAGE_ALLOWED, f"package {name}: no member outside SPDX 2.3 {sorted(p.keys() - PACKAGE_ALLOWED)}")
        check(SPDX_ID.match(p.get("SPDXID", "")) is not None, f"package {name}'s SPDXID {p.get('SPDXID')} is well formed")
        ids.append(p.get("SPDXID"))
        if "primaryPackagePurpose" in p:
            check(p["primaryPackagePurpose"] in PURPOSES, f"package {name}'s purpose {p['primaryPackagePurpose']}")
        if p.get("filesAnalyzed") is False:
            check("packageVerificationCode" not in p and "hasFiles" not in p,
                  f"package {name}: no files nor verification code when its files were not analysed")
        for key in ("supplier", "originator"):
            if key in p and p[key] != "NOASSERTION":
                check(AGENT.match(p[key]) is not None, f"package {name}'s {key} {p[key]!r}")
        for key in ("builtDate", "releaseDate", "validUntilDate"):
            if key in p:
                check(TIME.match(p[key]) is not None, f"package {name}'s {key} {p[key]}")
        for c in p.get("checksums", []):
            n = HEX_LENGTHS.get(c.get("algorithm"))
            check(n is not None and re.fullmatch(f"[0-9a-f]{{{n}}}", c.get("checksumValue", "")) is not None,
                  f"package {name}: {c.get('algorithm')} checksum is {n} lower-case hex digits")
        for ref in p.get("externalRefs", []):
            check(ref.keys() >= {"referenceCategory", "referenceLocator", "referenceType"} and
                  ref.get("referenceCategory") in {"OTHER", "PERSISTENT-ID", "PERSISTENT_ID", "SECURITY",
                                                   "PACKAGE-MANAGER", "PACKAGE_MANAGER"} and
                  " " not in ref.get("referenceLocator", " "), f"package {name}: external reference {ref.get('referenceLocator')}")
    check(len(ids) == len(set(ids)), "every SPDXID is unique")
    known = set(ids)
    relationships = doc.get("relationships", [])
    for r in relationships:
        check(r.keys() >= {"spdxElementId", "relatedSpdxElement", "relationshipType"} and
              r.keys() <= {"spdxElementId", "relatedSpdxElement", "relationshipType", "comment"},
              f"relationship {r.get('spdxElementId')} {r.get('relationshipType')} {r.get('relatedSpdxElement')} has the SPDX members")
        check(r.get("relationshipType") in RELATIONSHIPS, f"relationship type {r.get('relationshipType')} is SPDX 2.3's")
        check(r.get("spdxElementId") in known and r.get("relatedSpdxElement") in known,
              f"relationship {r.get('spdxElementId')} -> {r.get('relatedSpdxElement')} names elements of the document")
    return relationships


def check_facts(doc, relationships, agent, gpu):
    by_id = {p["SPDXID"]: p for p in doc.get("packages", [])}
    described = [r["relatedSpdxElement"] for r in relationships
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"]
    check(described == ["SPDXRef-Package-VeltoPcRepair"], f"the document describes the agent program: {described}")
    for spdx_id, path in (("SPDXRef-Package-VeltoPcRepair", agent), ("SPDXRef-Package-velto-gpu", gpu)):
        p = by_id.get(spdx_id, {})
        sums = {c["algorithm"]: c["checksumValue"] for c in p.get("checksums", [])}
        check(sums.get("SHA256") == digest(path, "sha256"), f"{spdx_id} carries the SHA-256 of {path}")
        check(sums.get("SHA1") == digest(path, "sha1"), f"{spdx_id} carries the SHA-1 of {path}")
    check(any(r["spdxElementId"] == "SPDXRef-Package-VeltoPcRepair" and r["relationshipType"] == "CONTAINS" and
              r["relatedSpdxElement"] == "SPDXRef-Package-velto-gpu" for r in relationships),
          "the agent contains velto-gpu")

    debian = {p["name"]: p for p in by_id.values() if p["SPDXID"].startswith("SPDXRef-Package-deb-")}
    for name, p in sorted(debian.items()):
        installed = dpkg_version(name)
        check(installed is not None and p.get("versionInfo") == installed,
              f"{name} {p.get('versionInfo')} is the version dpkg has installed ({installed})")
        purls = [r["referenceLocator"] for r in p.get("externalRefs", []) if r.get("referenceType") == "purl"]
        check(any(u.startswith(f"pkg:deb/debian/{name}@{installed}?") for u in purls), f"{name} has its Debian purl")
    linked = {(r["spdxElementId"], by_id.get(r["relatedSpdxElement"], {}).get("name"))
              for r in relationships if r["relationshipType"] == "STATIC_LINK"}
    for what, path in KNOWN_COMPONENTS.items():
        owner = dpkg_owner(path)
        check(owner is not None and ("SPDXRef-Package-VeltoPcRepair", owner) in linked,
              f"{what} ({path}) comes from {owner}, which the agent is linked with")
    gpu_links = {name for (element, name) in linked if element == "SPDXRef-Package-velto-gpu"}
    check({dpkg_owner(KNOWN_COMPONENTS["the C++ library"]), dpkg_owner(KNOWN_COMPONENTS["the C run time"])} <= gpu_links,
          f"velto-gpu is linked with the C and C++ run times: {sorted(gpu_links)}")
    check(dpkg_owner(KNOWN_COMPONENTS["libgcrypt"]) not in gpu_links, "velto-gpu is not linked with libgcrypt")
    tools = {by_id[r["spdxElementId"]]["name"] for r in relationships if r["relationshipType"] == "BUILD_TOOL_OF"}
    compiler = subprocess.run(["sh", "-c", "command -v x86_64-w64-mingw32-g++-posix"], capture_output=True,
                              text=True).stdout.strip()
    check(dpkg_owner(os.path.realpath(compiler)) in tools, f"the compiler's package is a build tool: {sorted(tools)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sbom", nargs="?")
    ap.add_argument("--agent")
    ap.add_argument("--gpu")
    ap.add_argument("--generate", metavar="BUILD_DIR")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.generate:
            bin_dir = os.path.join(args.generate, "bin")
            args.agent = os.path.join(bin_dir, "VeltoPcRepair.exe")
            args.gpu = os.path.join(bin_dir, "velto-gpu.exe")
            args.sbom = os.path.join(tmp, "VeltoPcRepair.spdx.json")
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "sbom.py"), "--build", args.generate,
                            "--agent", args.agent, "--gpu", args.gpu, "--version", "1.0.0", "--commit", "0" * 40,
                            "--source-date-epoch", "1767225600", "--out", args.sbom], check=True)
        if not (args.sbom and args.agent and args.gpu):
            ap.error("give SBOM, --agent and --gpu, or --generate BUILD_DIR")
        with open(args.sbom, encoding="utf-8") as f:
            doc = json.load(f)
        relationships = check_shape(doc)
        check_facts(doc, relationships, args.agent, args.gpu)
    if failures:
        print(f"{len(failures)} checks of {args.sbom} failed")
        sys.exit(1)
    print("the bill of materials has the SPDX 2.3 shape and this machine's facts")


if __name__ == "__main__":
    main()
