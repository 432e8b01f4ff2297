#!/usr/bin/env python3
"""Run once (the output is committed): python3 tests/fuzz/make_zip_seeds.py

Writes the seeds of zip_extraction_fuzz: small archives with the shapes the
extractor must handle, harmless and hostile (the cases of the installer
preparation tests), stored and deflated, with Unix links and folders.
"""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "zip_extraction_fuzz")

FILE, FOLDER, LINK = "file", "folder", "link"

CASES = {
    "installer": [(FOLDER, "docs/", ""), (FILE, "docs/readme.txt", "read me"), (FILE, "setup.exe", "MZ x")],
    "two-installers": [(FILE, "a.msi", "msi"), (FILE, "b.exe", "exe"), (FILE, "c.txt", "text")],
    "folder-named-exe": [(FOLDER, "tools.exe/", ""), (FILE, "tools.exe/x.txt", "x"), (FILE, "setup.msi", "m")],
    "link-inside": [(FILE, "payload/setup.bin", "MZ"), (LINK, "setup.exe", "payload/setup.bin")],
    "parent-path": [(FILE, "setup.exe", "MZ"), (FILE, "../evil.exe", "MZ")],
    "parent-path-inside": [(FILE, "a/../../evil.exe", "MZ")],
    "backslash-parent": [(FILE, "..\\evil.exe", "MZ")],
    "absolute": [(FILE, "/evil.exe", "MZ")],
    "drive-letter": [(FILE, "C:evil.exe", "MZ")],
    "link-to-parent": [(LINK, "evil.exe", "../evil-target")],
    "link-absolute": [(LINK, "setup.exe", "/etc/hostname")],
    "link-deep-parent": [(FOLDER, "a/", ""), (LINK, "a/up", "../../..")],
    "link-chain": [(FOLDER, "a/b/", ""), (LINK, "a/b/c", "../.."), (LINK, "a/b/c/up", ".."),
                   (FILE, "a/b/c/up/evil.exe", "MZ")],
    "link-bends-later": [(FOLDER, "a/b/", ""), (LINK, "a/b/c", "../.."), (LINK, "a/b/c/d", "../x.exe")],
    "file-through-link": [(FOLDER, "in/", ""), (LINK, "l", "in"), (LINK, "l2", "l/../..")],
    "write-through-link": [(LINK, "out", "../sibling"), (FILE, "out/o4.txt", "changed")],
    "link-replaced-by-file": [(LINK, "x", "y"), (FILE, "x", "data")],
    "dot-names": [(FOLDER, "./", ""), (FILE, "./a/./b.txt", "b"), (FILE, "a//c.txt", "c")],
    "same-name-twice": [(FILE, "setup.exe", "one"), (FILE, "setup.exe", "two")],
    "file-then-folder": [(FILE, "x", "data"), (FOLDER, "x/", "")],
}


def add(archive, kind, name, data, compress):
    info = zipfile.ZipInfo(name)
    info.create_system = 3  # Unix, so the link and folder bits count
    info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    mode = {FILE: 0o100644, FOLDER: 0o040755, LINK: 0o120777}[kind]
    info.external_attr = mode << 16
    archive.writestr(info, data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.unlink(os.path.join(OUT, name))
    import warnings
    warnings.simplefilter("ignore")  # duplicate names are wanted here
    for case, entries in CASES.items():
        for compress in (False, True):
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w") as archive:
                for kind, name, data in entries:
                    add(archive, kind, name, data, compress)
            suffix = "-deflated" if compress else ""
            with open(os.path.join(OUT, case + suffix + ".zip"), "wb") as f:
                f.write(buffer.getvalue())
    with open(os.path.join(OUT, "empty.zip"), "wb") as f:
        f.write(b"PK\x05\x06" + b"\0" * 18)
    print(len(os.listdir(OUT)), "seeds")


if __name__ == "__main__":
    main()
