#!/usr/bin/python3
"""Operator's command of the update server.

    publish.py init DATA_DIR [--port PORT]
    publish.py keygen KEY_FILE
    publish.py adduser DATA_DIR USER [--password-file FILE]
    publish.py publish DATA_DIR CONTENT_DIR --key KEY_FILE [--message TEXT] [--no-packages]
                       [--program-version A.B.C.D]
    publish.py sign DATA_DIR [REVISION] --key KEY_FILE [--program-version A.B.C.D]
    publish.py show DATA_DIR [REVISION]
    publish.py build-package DATA_DIR FROM TO

A content folder holds the next revision as it should be installed:

    CONTENT_DIR/pack/...     entries of the launcher's pack (type 1), names like img\\a.swf
    CONTENT_DIR/files/...    files beside the program (type 2), names like plugins\\x.dll
    CONTENT_DIR/program/X    the program itself (type 0), at most one file, signed on publish
"""

import argparse
import getpass
import json
import os
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # keep the served source folder free of caches
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import store as st  # noqa: E402
from store import Failure  # noqa: E402

FOLDER_TYPES = (("pack", st.TYPE_PACK_ENTRY), ("files", st.TYPE_FILE),
                ("program", st.TYPE_PROGRAM))


def content_files(content, encoding):
    """(type, name bytes, path) of every file of a content folder."""
    found = []
    content = Path(content)
    if not content.is_dir():
        raise Failure(2, f"content folder '{content}' does not exist")
    unknown = [p.name for p in content.iterdir() if p.name not in dict(FOLDER_TYPES)]
    if unknown:
        raise Failure(2, f"content folder holds {', '.join(sorted(unknown))}; expected only "
                         "pack/, files/ and program/")
    for folder, type_ in FOLDER_TYPES:
        root = content / folder
        if not root.is_dir():
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for filename in sorted(filenames):
                path = Path(dirpath, filename)
                relative = path.relative_to(root)
                if "\\" in str(relative):
                    raise Failure(2, f"'{path}': a backslash in a file name would read as a "
                                     "folder step")
                try:
                    name = "\\".join(relative.parts).encode(encoding)
                except UnicodeEncodeError:
                    raise Failure(2, f"'{path}': name cannot be written in {encoding}") from None
                reason = st.unsafe_name_reason(name, type_)
                if reason:
                    raise Failure(2, f"'{path}': {reason}")
                if path.is_symlink() or not path.is_file():
                    raise Failure(2, f"'{path}': not a regular file")
                if path.stat().st_size == 0:
                    # number 0 means "deleted" to the launcher
                    print(f"warning: '{path}' is empty and is left out", file=sys.stderr)
                    continue
                found.append((type_, name, path))
    programs = [f for f in found if f[0] == st.TYPE_PROGRAM]
    if len(programs) > 1:
        raise Failure(2, "program/ must hold one file at most")
    if programs:
        sig_name = programs[0][1].lower() + b".sig"
        if any(n.lower() == sig_name for _, n, _ in found):
            raise Failure(2, f"'{st.name_to_text(sig_name)}' is the program's signature name")
    return found


def check_key(data, key):
    key = Path(key).resolve()
    if not key.is_file():
        raise Failure(2, f"signing key '{key}' does not exist")
    if data.path("www") in key.parents:
        raise Failure(2, "the signing key must not lie in the served folder")
    pem = st.public_key_pem(key)
    st.raw_public_key(pem)  # an Ed25519 key, nothing else
    pub = data.path("publisher.pub")
    if pub.exists():
        if pub.read_text() != pem:
            raise Failure(2, f"the key does not match {pub}; replace that file on purpose "
                             "to change the publisher key")
    else:
        st.atomic_write(pub, pem.encode())
    return key


def program_version(data, program, base, given):
    """The version of a changed program: --program-version, else the one its bytes carry.
    It must be newer than the published program's: launchers refuse older ones."""
    if given:
        version = st.version_text(st.parse_version(given))
    else:
        with open(data.object_path(program.object), "rb") as f:
            version = st.version_in_program(f.read())
    if version is None:
        print("warning: the program carries no version and --program-version was not given; "
              "launchers will not install it", file=sys.stderr)
        return None
    if base.program_version and \
            st.parse_version(version) <= st.parse_version(base.program_version):
        raise Failure(2, f"the program's version {version} is not newer than the published "
                         f"{base.program_version}")
    return version


def manifest_signer(key):
    if key is None:
        return None
    return lambda manifest, signature: st.sign_with_openssl(key, manifest, signature)


def sign(data, key, res):
    with tempfile.TemporaryDirectory() as tmp:
        signature = Path(tmp, "program.sig")
        program = data.object_path(res.object)
        st.sign_with_openssl(key, program, signature)
        if not st.verify_with_openssl(data.path("publisher.pub"), program, signature):
            raise Failure(2, "the new signature does not verify")
        res.signature = data.add_object_bytes(signature.read_bytes())[1]


def publish(args):
    data = st.Store(args.data)
    data.init()
    files = content_files(args.content, args.name_encoding)
    with data.publish_lock():
        current = data.current_revision()
        base = data.manifest(current)
        if base is None:
            raise Failure(2, f"revision {current} is missing from {data.root}")
        changes = {}
        seen = set()
        for type_, name, path in files:
            seen.add((type_, name))
            old = base.resources.get((type_, name))
            with open(path, "rb") as f:
                size, digest, parts = st.hash_stream(f)
            if old is not None and old.object == digest:
                continue
            size, digest, parts = data.add_object_file(path)
            changes[(type_, name)] = st.Resource(type_, name, 0, size, parts, digest)
        for key in base.resources:
            if key not in seen:
                changes[key] = None
        program = next((r for (t, _), r in changes.items() if t == st.TYPE_PROGRAM and r), None)
        if not changes:
            print(f"nothing changed; revision stays {current}")
            return 0
        key = check_key(data, args.key) if args.key else None
        version = None
        if program is not None:
            if key is None:
                raise Failure(2, "the program changed: --key is needed to sign it")
            version = program_version(data, program, base, args.program_version)
            sign(data, key, program)
        elif args.program_version:
            raise Failure(2, "--program-version given, but the program did not change")
        if key is None:
            print("warning: without --key the revision gets no signed manifest; launchers "
                  "refuse it unless they allow unsigned servers", file=sys.stderr)
        revision = data.publish(changes, args.message or "", not args.no_packages,
                                manifest_signer(key), version)
    manifest = data.manifest(revision)
    print(f"published revision {revision}: {len(manifest.changes['changed'])} changed, "
          f"{len(manifest.changes['removed'])} removed, {len(manifest.resources)} resources")
    for name in manifest.changes["changed"]:
        print(f"  changed {name}")
    for name in manifest.changes["removed"]:
        print(f"  removed {name}")
    return 0


def keygen(args):
    key = Path(args.key)
    if key.exists():
        raise Failure(2, f"'{key}' exists; not overwriting a key")
    old = os.umask(0o077)
    try:
        st.subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(key)],
                          check=True, stdin=st.subprocess.DEVNULL)
    finally:
        os.umask(old)
    pem = st.public_key_pem(key)
    raw = st.raw_public_key(pem)
    import base64
    print(pem, end="")
    print(f"raw public key (base64): {base64.b64encode(raw).decode()}")
    print(f"raw public key (hex):    {raw.hex()}")
    return 0


def adduser(args):
    data = st.Store(args.data)
    data.init()
    if args.password_file:
        password = Path(args.password_file).read_text().rstrip("\r\n")
    else:
        password = getpass.getpass(f"password for {args.user}: ")
    if not password:
        raise Failure(2, "an empty password is not accepted")
    data.add_publisher(args.user, password)
    print(f"publisher '{args.user}' saved")
    return 0


def show(args):
    data = st.Store(args.data)
    revision = args.revision if args.revision is not None else data.current_revision()
    manifest = data.manifest(revision)
    if manifest is None:
        raise Failure(2, f"revision {revision} is not published")
    print(f"revision {manifest.revision} (current {data.current_revision()})"
          f"{': ' + manifest.message if manifest.message else ''}")
    signed = all(p.exists() for p in data.signed_manifest_paths(manifest.revision))
    print(f"  manifest {'signed' if signed else 'NOT signed (launchers refuse this revision)'}"
          f"{', program version ' + manifest.program_version if manifest.program_version else ''}")
    for res in manifest.resources.values():
        sig = " signed" if res.signature else ""
        print(f"  type {res.type} rev {res.revision:>4} {res.number:>12} "
              f"{st.name_to_text(res.name)}{sig}")
    return 0


def sign_revision(args):
    """Signs the manifest of a revision that was published without one (a commit over
    HTTP, or a publish without --key)."""
    data = st.Store(args.data)
    key = check_key(data, args.key)
    with data.publish_lock():
        revision = args.revision if args.revision is not None else data.current_revision()
        manifest = data.manifest(revision)
        if manifest is None or revision == 0:
            raise Failure(2, f"revision {revision} is not published")
        if args.program_version:
            if manifest.program_resource() is None:
                raise Failure(2, f"revision {revision} has no program")
            manifest.program_version = st.version_text(st.parse_version(args.program_version))
            st.atomic_write(data.path("revisions", f"{revision}.json"),
                            json.dumps(manifest.to_json(), indent=1).encode())
        data.write_signed_manifest(manifest, manifest_signer(key))
    print(f"signed the manifest of revision {revision}")
    return 0


def build_package(args):
    st.Store(args.data).run_package_build(args.start, args.target)
    return 0


def init(args):
    st.Store(args.data).init(args.port)
    print(f"data folder {Path(args.data).resolve()} ready")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description="Publish revisions for the update server.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("init", help="create a data folder")
    p.add_argument("data")
    p.add_argument("--port", type=int, help="write updateurl.ini for this port")
    p.set_defaults(run=init)
    p = sub.add_parser("keygen", help="create an Ed25519 signing key")
    p.add_argument("key")
    p.set_defaults(run=keygen)
    p = sub.add_parser("adduser", help="allow a user the publishing commands")
    p.add_argument("data")
    p.add_argument("user")
    p.add_argument("--password-file")
    p.set_defaults(run=adduser)
    p = sub.add_parser("publish", help="make the next revision from a content folder")
    p.add_argument("data")
    p.add_argument("content")
    p.add_argument("--key", help="Ed25519 private key that signs the program")
    p.add_argument("--message", default="")
    p.add_argument("--no-packages", action="store_true",
                   help="build no packages now; they are built when first asked for")
    p.add_argument("--name-encoding", default=st.NAME_ENCODING,
                   help="code page of resource names on the launcher's side")
    p.add_argument("--program-version",
                   help="version of a changed program (default: read from its bytes)")
    p.set_defaults(run=publish)
    p = sub.add_parser("sign", help="sign the manifest of a published revision")
    p.add_argument("data")
    p.add_argument("revision", nargs="?", type=int)
    p.add_argument("--key", required=True, help="Ed25519 private key of the publisher")
    p.add_argument("--program-version", help="record this version for the revision's program")
    p.set_defaults(run=sign_revision)
    p = sub.add_parser("show", help="list a revision")
    p.add_argument("data")
    p.add_argument("revision", nargs="?", type=int)
    p.set_defaults(run=show)
    p = sub.add_parser("build-package", help="build one package now (used by the server)")
    p.add_argument("data")
    p.add_argument("start", type=int)
    p.add_argument("target", type=int)
    p.set_defaults(run=build_package)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except Failure as e:
        print(f"error: {e.text}", file=sys.stderr)
        return 2 if e.status == 2 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
