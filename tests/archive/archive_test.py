#!/usr/bin/env python3
"""Zipped models through the real program, judged by readers that are not the program's own:
the archives given to it are made by Python's zipfile, and the archives it makes are read back
by zipfile and tested by Info-ZIP's unzip. Every rescaled model must be byte for byte what the
program makes of the same model unpacked; every other member must come out exactly as it was
stored. Refused archives must leave an existing file of the new name as it was.
Usage: archive_test.py [--wine] quendivar   (exits 77, skipped, without unzip)"""
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

SKIPPED = 77
MODEL = (b"# a small table\r\nModelBegin\nClumpBegin\nVertex -0.5 0.75 -0.25 UV 0 0\n"
         b"Vertex 0.5 0.75 0.25 UV 1 1\nVertex 0.5 0 0.25\nQuad 1 2 3 4\nClumpEnd\nModelEnd\n")
OTHER_MODEL = b"ModelBegin\nVertex 1 2 3\nTriangle 1 2 3\nModelEnd"
TEXTURE = bytes(range(256)) * 40
NOTE = b"made by hand\n" * 20
EARLIER = b"an earlier model\n"
FACTORS = ["2", "-1", "0.5"]
OLD_TIME = (2001, 2, 3, 4, 5, 6)


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so that it writes data descriptors."""

    def __init__(self, path):
        self.file = open(path, "wb")

    def writable(self):
        return True

    def write(self, data):
        return self.file.write(data)

    def close(self):
        self.file.close()
        super().close()


def member(name, data, method=zipfile.ZIP_DEFLATED, zip64=False):
    return (name, data, method, zip64)


def make_zip(path, members, comment=b"", descriptors=False):
    target = Unseekable(path) if descriptors else path
    with zipfile.ZipFile(target, "w") as archive:
        for name, data, method, zip64 in members:
            info = zipfile.ZipInfo(name, OLD_TIME)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            with archive.open(info, "w", force_zip64=zip64) as out:
                out.write(data)
        archive.comment = comment
    if descriptors:
        target.close()


class Runner:
    def __init__(self, program, wine):
        self.program = program
        self.wine = wine

    def run(self, folder, answers):
        command = [self.wine, self.program] if self.wine else [self.program]
        env = dict(os.environ, WINEDEBUG="-all")
        done = subprocess.run(command, cwd=folder, input=answers.encode("utf-8"),
                              stdout=subprocess.PIPE, env=env, timeout=300)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def rescale(self, folder, original, new, answers=FACTORS):
        return self.run(folder, f"{original}\ny\n{new}\ny\n" + "\n".join(answers) + "\n")

    def plain_run(self, data, answers=FACTORS):
        """What the program makes of a model unpacked, and what it says doing it."""
        folder = tempfile.mkdtemp(prefix="quendivar-plain-")
        try:
            with open(os.path.join(folder, "m.rwx"), "wb") as model:
                model.write(data)
            status, printed = self.rescale(folder, "m.rwx", "n.rwx", answers)
            assert status == 0, printed
            with open(os.path.join(folder, "n.rwx"), "rb") as model:
                return model.read(), printed.replace("m.rwx", "").replace("n.rwx", "")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def plain(self, data):
        """What the program makes of a model unpacked: the judge of every rescaled member."""
        return self.plain_run(data)[0]


def raw_member(path, info):
    """A member's local header and data as stored."""
    with open(path, "rb") as archive:
        archive.seek(info.header_offset)
        header = archive.read(30)
        names = struct.unpack("<HH", header[26:30])
        return header + archive.read(names[0] + names[1] + info.compress_size)


def unzip_test(path):
    done = subprocess.run(["unzip", "-tq", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode == 0, done.stdout.decode("utf-8", "replace")


def check_archive(runner, original, made, renamed, failures, what):
    """The new archive against the original: members in order, models rescaled, the rest as
    stored, the comment kept; renamed maps a member's old name to its new one."""
    passed, said = unzip_test(made)
    if not passed:
        failures.append(f"{what}: unzip -t: {said}")
    with zipfile.ZipFile(original) as before, zipfile.ZipFile(made) as after:
        if after.testzip() is not None:
            failures.append(f"{what}: zipfile finds {after.testzip()} damaged")
        if after.comment != before.comment:
            failures.append(f"{what}: comment {after.comment!r}")
        old, new = before.infolist(), after.infolist()
        expected_names = [renamed.get(info.filename, info.filename) for info in old]
        if [info.filename for info in new] != expected_names:
            failures.append(f"{what}: members {[i.filename for i in new]}, not {expected_names}")
            return
        for was, now in zip(old, new):
            if was.filename.lower().endswith(".rwx"):
                wanted = runner.plain(before.read(was))
                if after.read(now) != wanted:
                    failures.append(f"{what}: {now.filename} is not the model rescaled")
                if now.compress_type != was.compress_type:
                    failures.append(f"{what}: {now.filename} method {now.compress_type}")
                if now.date_time == was.date_time:
                    failures.append(f"{what}: {now.filename} kept its old time")
                if now.external_attr != was.external_attr:
                    failures.append(f"{what}: {now.filename} attributes changed")
            elif raw_member(made, now) != raw_member(original, was) or (
                    now.CRC, now.compress_size, now.file_size, now.date_time, now.extra,
                    now.external_attr, now.comment) != (
                    was.CRC, was.compress_size, was.file_size, was.date_time, was.extra,
                    was.external_attr, was.comment):
                failures.append(f"{what}: {now.filename} was not copied as stored")


def archive_cases(runner, folder, failures):
    """Archives in, archives or models out."""
    cases = [
        # what, original, members, comment, descriptors, new name, renamed members
        ("the model named after the archive, a texture and a note",
         "Chair.zip", [member("Chair.RWX", MODEL), member("tex/wood.jpg", TEXTURE, zipfile.ZIP_STORED),
                       member("note.txt", NOTE)], b"an archive comment", False,
         "bigchair.zip", {"Chair.RWX": "bigchair.RWX"}),
        ("a stored model", "stool.zip", [member("stool.rwx", MODEL, zipfile.ZIP_STORED)], b"",
         False, "tall.zip", {"stool.rwx": "tall.rwx"}),
        ("two models keep their names", "pair.zip",
         [member("a.rwx", MODEL), member("b.rwx", OTHER_MODEL, zipfile.ZIP_STORED)], b"", False,
         "pair2.zip", {}),
        ("a model in a folder", "shelf.zip", [member("models/shelf.rwx", MODEL)], b"", False,
         "wide.zip", {"models/shelf.rwx": "models/wide.rwx"}),
        ("a model not named after the archive", "box.zip", [member("lid.rwx", MODEL)], b"", False,
         "big.zip", {}),
        ("data descriptors", "streamed.zip",
         [member("streamed.rwx", MODEL), member("note.txt", NOTE)], b"", True, "s2.zip",
         {"streamed.rwx": "s2.rwx"}),
        ("ZIP64 fields", "large.zip", [member("large.rwx", MODEL, zip64=True),
                                       member("note.txt", NOTE, zip64=True)], b"", False,
         "larger.zip", {"large.rwx": "larger.rwx"}),
        ("a new name in another script", "seat.zip", [member("seat.rwx", MODEL)], b"", False,
         "st\u00fchl.zip", {"seat.rwx": "st\u00fchl.rwx"}),
    ]
    for what, original, members, comment, descriptors, new, renamed in cases:
        path = os.path.join(folder, original)
        make_zip(path, members, comment, descriptors)
        status, printed = runner.rescale(folder, original, new)
        if status != 0:
            failures.append(f"{what}: exit status {status}: {printed[-300:]!r}")
            continue
        check_archive(runner, path, os.path.join(folder, new), renamed, failures, what)
        if renamed and "\u00fc" in new:
            with zipfile.ZipFile(os.path.join(folder, new)) as made:
                if not made.infolist()[0].flag_bits & 0x800:
                    failures.append(f"{what}: the name is not marked as UTF-8")

    # The archive's one model, unpacked; and a plain model packed.
    make_zip(os.path.join(folder, "one.zip"), [member("one.rwx", MODEL), member("n.txt", NOTE)])
    status, printed = runner.rescale(folder, "one.zip", "one-big.RWX")
    with open(os.path.join(folder, "one-big.RWX"), "rb") as made:
        if status != 0 or made.read() != runner.plain(MODEL):
            failures.append(f"archive to a plain model: {status} {printed[-200:]!r}")
    with open(os.path.join(folder, "plain.rwx"), "wb") as model:
        model.write(MODEL)
    status, printed = runner.rescale(folder, "plain.rwx", "packed.ZIP")
    if status != 0:
        failures.append(f"a plain model packed: {status} {printed[-200:]!r}")
    else:
        made = os.path.join(folder, "packed.ZIP")
        passed, said = unzip_test(made)
        with zipfile.ZipFile(made) as packed:
            infos = packed.infolist()
            if (not passed or [i.filename for i in infos] != ["packed.rwx"] or
                    infos[0].compress_type != zipfile.ZIP_DEFLATED or
                    packed.read("packed.rwx") != runner.plain(MODEL)):
                failures.append(f"a plain model packed: {[i.filename for i in infos]} {said}")


SIZES = ["=1", "=-2", "=0,5"]
UNUSABLE = "Uh....sorry, that number can't be used, change has been set to 1, or no change. :-P"


def size_cases(runner, folder, failures):
    """Sizes asked for a model in an archive: its one model is measured as it would be
    unpacked, and comes out as it would; an archive of several models has no one size."""
    wanted, said = runner.plain_run(MODEL, SIZES)
    if said.count("The model is") != 3:
        failures.append(f"a plain model given sizes says {said!r}")
    make_zip(os.path.join(folder, "sized.zip"), [member("sized.rwx", MODEL),
                                                 member("n.txt", NOTE)])
    with open(os.path.join(folder, "sized.rwx"), "wb") as model:
        model.write(MODEL)
    for what, original, new in [("zip to zip", "sized.zip", "sized-new.zip"),
                                ("zip to a plain model", "sized.zip", "sized-new.rwx"),
                                ("a plain model packed", "sized.rwx", "sized-packed.zip")]:
        status, printed = runner.rescale(folder, original, new, SIZES)
        made = os.path.join(folder, new)
        model = None
        if status == 0 and new.endswith(".zip"):
            with zipfile.ZipFile(made) as archive:
                model = archive.read(archive.infolist()[0])
        elif status == 0:
            with open(made, "rb") as plain:
                model = plain.read()
        printed = printed.replace(original, "").replace(new, "")
        if status != 0 or model != wanted or printed != said:
            failures.append(f"sizes, {what}: status {status}, the model as unpacked "
                            f"{model == wanted}, printed {printed[-400:]!r}")

    make_zip(os.path.join(folder, "pair.zip"), [member("a.rwx", MODEL), member("b.rwx", MODEL)])
    status, printed = runner.rescale(folder, "pair.zip", "pair-new.zip", SIZES)
    unchanged = runner.plain_run(MODEL, ["1", "1", "1"])[0]
    with zipfile.ZipFile(os.path.join(folder, "pair-new.zip")) as made:
        models = [made.read(name) for name in ("a.rwx", "b.rwx")]
    if status != 0 or printed.count(UNUSABLE) != 3 or models != [unchanged, unchanged]:
        failures.append(f"sizes, several models: status {status}, printed {printed[-400:]!r}")


def patched(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


def refusal_cases(runner, folder, failures):
    """What is refused at the open, and a model found damaged while it is unpacked: each leaves
    an existing new model as it was, with no record in the run log."""
    good = io.BytesIO()
    with zipfile.ZipFile(good, "w") as archive:
        archive.writestr("m.rwx", MODEL, compress_type=zipfile.ZIP_STORED)
    good = good.getvalue()
    central = good.index(b"PK\x01\x02")
    end = good.index(b"PK\x05\x06")
    notes = io.BytesIO()
    with zipfile.ZipFile(notes, "w") as archive:
        archive.writestr("readme.txt", NOTE)
    pair = io.BytesIO()
    with zipfile.ZipFile(pair, "w") as archive:
        archive.writestr("a.rwx", MODEL)
        archive.writestr("b.rwx", MODEL)
    bzip2 = io.BytesIO()
    with zipfile.ZipFile(bzip2, "w") as archive:
        archive.writestr("m.rwx", MODEL, compress_type=zipfile.ZIP_BZIP2)
    # The password flag set in both headers.
    encrypted = patched(patched(good, 6, b"\x01"), central + 8, b"\x01")
    data_start = 30 + len("m.rwx")
    damaged_hint = "It is a damaged ZIP archive; get it again and retry\n"
    cases = [
        # what, bytes, new name, the name reported, action, hint
        ("no model", notes.getvalue(), "new.zip", "x.zip", "open",
         "It is a ZIP archive with no .rwx model in it; check the file and retry\n"),
        ("a model with a password", encrypted, "new.zip", "x.zip", "open",
         "Its model is protected by a password; unpack it with its password first and retry\n"),
        ("a model compressed with bzip2", bzip2.getvalue(), "new.zip", "x.zip", "open",
         "Its model is compressed in a way this program cannot read; unpack it first and retry\n"),
        ("no end record", good[:end], "new.zip", "x.zip", "open", damaged_hint),
        ("a bad central signature", patched(good, central, b"PK\x01\x03"), "new.zip", "x.zip",
         "open", damaged_hint),
        ("an offset past the end", patched(good, end + 16, struct.pack("<I", 10 ** 8)),
         "new.zip", "x.zip", "open", damaged_hint),
        ("local and central names that disagree", patched(good, 30, b"n"), "new.zip", "x.zip",
         "open", damaged_hint),
        ("a split archive", patched(good, end + 4, b"\x01\x00"), "new.zip", "x.zip", "open",
         "It is one part of a split ZIP archive; join the parts into one archive and retry\n"),
        ("a gzip-compressed model", gzip.compress(MODEL),
         "new.rwx", "x.zip", "open", "It is compressed, not a model; unpack it first and retry\n"),
        ("several models for one .rwx", pair.getvalue(), "new.rwx", "new.rwx", "open",
         "The archive holds several models and one .rwx file holds one; name the new file .zip "
         "and retry\n"),
        ("a CRC that disagrees", patched(good, data_start + 3, b"#"), "new.zip", "x.zip", "read",
         "Its model m.rwx is damaged; get the archive again and retry\n"),
    ]
    for what, data, new, reported, action, hint in cases:
        case = tempfile.mkdtemp(prefix="case-", dir=folder)
        with open(os.path.join(case, "x.zip"), "wb") as archive:
            archive.write(data)
        with open(os.path.join(case, new), "wb") as earlier:
            earlier.write(EARLIER)
        status, printed = runner.rescale(case, "x.zip", new)
        report = (f"\nUnable to {action} {reported}\n\n{hint}\nPress Enter to exit\n\n")
        with open(os.path.join(case, new), "rb") as kept:
            kept = kept.read()
        log = os.path.join(case, "QuendivarLog.txt")
        logged = os.path.exists(log) and os.path.getsize(log) > 0
        hidden = [name for name in os.listdir(case) if name.startswith(".")]
        if status != 1 or not printed.endswith(report) or kept != EARLIER or logged or hidden:
            failures.append(f"{what}: status {status}, kept {kept == EARLIER}, logged {logged}, "
                            f"left {hidden}, printed {printed[-300:]!r}")
        if action == "open" and "How do you want to change" in printed:
            failures.append(f"{what}: refused only after the factors were asked")


def main():
    args = sys.argv[1:]
    wine = None
    if args and args[0] == "--wine":
        wine = shutil.which("wine") or shutil.which("wine64")
        args = args[1:]
        if wine is None:
            print("skipped: Wine is not installed")
            return SKIPPED
    if shutil.which("unzip") is None:
        print("skipped: Info-ZIP's unzip is not installed")
        return SKIPPED
    runner = Runner(os.path.abspath(args[0]), wine)
    failures = []
    folder = tempfile.mkdtemp(prefix="quendivar-archive-")
    try:
        archive_cases(runner, folder, failures)
        size_cases(runner, folder, failures)
        refusal_cases(runner, folder, failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("every archive case came out as it should")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
