#!/usr/bin/env python3
"""Zipped models through the real program, judged by readers that are not the program's own:
the archives given to it are made by Python's zipfile, and the archives it makes are read back
by zipfile and tested by Info-ZIP's unzip. Every rescaled model must be byte for byte what the
program makes of the same model unpacked; every other member must come out exactly as it was
stored. Refused archives must leave an existing file of the new name as it was. Archives no zipper
would write (overlapping members, sizes that lie, padding) are written here byte by byte, and
unzip is asked what it makes of them too.
Usage: archive_test.py [--wine] quendivar   (exits 77, skipped, without unzip and zip)"""
import gzip
import io
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

SKIPPED = 77
MODEL = (b"# a small table\r\nModelBegin\nClumpBegin\nVertex -0.5 0.75 -0.25 UV 0 0\n"
         b"Vertex 0.5 0.75 0.25 UV 1 1\nVertex 0.5 0 0.25\nQuad 1 2 3 4\nClumpEnd\nModelEnd\n")
OTHER_MODEL = b"ModelBegin\nVertex 1 2 3\nTriangle 1 2 3\nModelEnd"
TEXTURE = bytes(range(256)) * 40
NOTE = b"made by hand\n" * 20
EARLIER = b"an earlier model\n"
FACTORS = ["2", "-1", "0.5"]
OLD_TIME = (2001, 2, 3, 4, 5, 6)


def big_model(megabytes):
    """A model big enough for the program's threads (4 MiB and more): many blocks deflated side
    by side."""
    lines = []
    size = 0
    vertex = 0
    while size < megabytes * 2 ** 20:
        vertex += 1
        line = f"Vertex {vertex % 97 * 0.25} {vertex % 13 - 6.5} {vertex * 0.001:.3f} UV 0 1\n"
        if vertex % 4 == 0:
            line += f"Quad {vertex - 3} {vertex - 2} {vertex - 1} {vertex}\n"
        lines.append(line)
        size += len(line)
    return ("ModelBegin\n" + "".join(lines) + "ModelEnd\n").encode()


BIG_MODEL = big_model(6)


def prototype_model():
    """Prototypes placed over and over, through a model longer than the pieces a member is read
    in, so that measuring a zipped one goes back in it to each prototype, more often and to
    more places than the program keeps: turned placements read a prototype's lines again."""
    lines = ["ModelBegin\n"]
    for p in range(40):
        lines.append(f"ProtoBegin p{p}\nVertex {p} 0 0\nVertex 0 {p * 0.5} -{p}\n"
                     "Triangle 1 2 1\nProtoEnd\n")
    for i in range(6000):
        lines.append(f"TransformBegin\nTranslate {i % 7} {i % 11 * 0.1} 0\n"
                     f"Rotate 0 1 0 {i % 3 * 10}\n"
                     f"ProtoInstance p{i * 7 % 40}\nTransformEnd\n# filler {i} " + "x" * 60 + "\n")
    lines.append("ClumpBegin\nVertex 0.25 0.5 0.75\nTriangle 1 1 1\nClumpEnd\nModelEnd\n")
    return "".join(lines).encode()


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

    def run(self, folder, answers, file_limit=None):
        """Runs the program; with file_limit, no file it writes can grow past that many bytes
        (a write past it fails, as on a full disk)."""
        command = [self.wine, self.program] if self.wine else [self.program]
        env = dict(os.environ, WINEDEBUG="-all")

        def limit_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))

        done = subprocess.run(command, cwd=folder, input=answers.encode("utf-8"),
                              stdout=subprocess.PIPE, env=env, timeout=300,
                              preexec_fn=limit_files if file_limit else None)
        return done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def rescale(self, folder, original, new, answers=FACTORS, file_limit=None):
        return self.run(folder, f"{original}\ny\n{new}\ny\n" + "\n".join(answers) + "\n",
                        file_limit)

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


def each_extra_field(extra):
    """The extra fields of a header in their order, each as its id and its bytes."""
    at = 0
    while at + 4 <= len(extra):
        field_id, size = struct.unpack("<HH", extra[at:at + 4])
        yield field_id, extra[at:at + 4 + size]
        at += 4 + size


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
                    now.CRC, now.compress_size, now.file_size, now.date_time,
                    now.extra, now.external_attr, now.comment) != (
                    was.CRC, was.compress_size, was.file_size, was.date_time,
                    was.extra, was.external_attr, was.comment):
                failures.append(f"{what}: {now.filename} was not copied as stored")


def rescale_and_check(runner, case, original, new, renamed, failures, what):
    """Rescales the archive original, in the folder case, into new and checks the new archive
    against it; returns the new archive's path, or None when the run failed."""
    status, printed = runner.rescale(case, original, new)
    if status != 0:
        failures.append(f"{what}: exit status {status}: {printed[-300:]!r}")
        return None
    made = os.path.join(case, new)
    check_archive(runner, os.path.join(case, original), made, renamed, failures, what)
    return made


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
        ("a model of many blocks deflated by threads, and a stored one", "many.zip",
         [member("many.rwx", BIG_MODEL), member("many-stored.rwx", BIG_MODEL, zipfile.ZIP_STORED),
          member("note.txt", NOTE)], b"", False, "many2.zip", {}),
    ]
    for what, original, members, comment, descriptors, new, renamed in cases:
        make_zip(os.path.join(folder, original), members, comment, descriptors)
        made = rescale_and_check(runner, folder, original, new, renamed, failures, what)
        if made and "\u00fc" in new:
            with zipfile.ZipFile(made) as written:
                if not written.infolist()[0].flag_bits & 0x800:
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
SEVERAL_MODELS = ("That size needs one model, and the archive holds several, each with a size "
                  "of its own.")


def size_cases(runner, folder, failures):
    """Sizes asked for a model in an archive: its one model is measured as it would be
    unpacked, and comes out as it would, prototypes read again where they are placed, stored
    or deflated; an archive of several models has no one size."""
    for what_model, data, method in [("", MODEL, zipfile.ZIP_DEFLATED),
                                     (", prototypes", prototype_model(), zipfile.ZIP_DEFLATED),
                                     (", prototypes stored", prototype_model(),
                                      zipfile.ZIP_STORED)]:
        wanted, said = runner.plain_run(data, SIZES)
        if said.count("The model is") != 3:
            failures.append(f"a plain model given sizes{what_model} says {said!r}")
        make_zip(os.path.join(folder, "sized.zip"), [member("sized.rwx", data, method),
                                                     member("n.txt", NOTE)])
        with open(os.path.join(folder, "sized.rwx"), "wb") as model:
            model.write(data)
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
                failures.append(f"sizes, {what}{what_model}: status {status}, the model as "
                                f"unpacked {model == wanted}, printed {printed[-400:]!r}")

    make_zip(os.path.join(folder, "pair.zip"), [member("a.rwx", MODEL), member("b.rwx", MODEL)])
    status, printed = runner.rescale(folder, "pair.zip", "pair-new.zip", SIZES)
    unchanged = runner.plain_run(MODEL, ["1", "1", "1"])[0]
    with zipfile.ZipFile(os.path.join(folder, "pair-new.zip")) as made:
        models = [made.read(name) for name in ("a.rwx", "b.rwx")]
    if (status != 0 or printed.count(UNUSABLE + "\n" + SEVERAL_MODELS + "\n") != 3 or
            models != [unchanged, unchanged]):
        failures.append(f"sizes, several models: status {status}, printed {printed[-400:]!r}")


def patched(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


def deflated(data):
    packer = zlib.compressobj(wbits=-15)
    return packer.compress(data) + packer.flush()


def local_header(name, stored_length, method, crc, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x2821, crc, stored_length,
                       size, len(name), 0) + name


def member_record(name, data, method=zipfile.ZIP_DEFLATED, declared=None, padding=b""):
    """A member's local header and data as stored, and its fields for the central header:
    declared is the size its headers give (its own by default); padding follows the deflated
    stream, inside the compressed size."""
    stored = (deflated(data) if method == zipfile.ZIP_DEFLATED else data) + padding
    fields = (name.encode(), len(stored), method, zlib.crc32(data),
              len(data) if declared is None else declared)
    return local_header(*fields) + stored, fields


def hand_made_zip(records, directory):
    """An archive of the records one after the other, and a central directory of (fields,
    offset of a local header) entries, which may point at any record, or inside one."""
    body = b"".join(records)
    central = b""
    for (name, stored_length, method, crc, size), offset in directory:
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x2821, crc,
                               stored_length, size, len(name), 0, 0, 0, 0, 0o644 << 16,
                               offset) + name
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(directory),
                                        len(directory), len(central), len(body), 0)


def info_zip(folder, archive, files, options=()):
    """An archive made by Info-ZIP's zip from files (name, content), each dated OLD_TIME."""
    old = time.mktime(OLD_TIME + (0, 0, -1))
    for name, data in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (old, old))
    subprocess.run(["zip", "-q", *options, archive] + [name for name, _ in files], cwd=folder,
                   check=True)
    return os.path.join(folder, archive)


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
        ("a gzip-compressed model", gzip.compress(MODEL), "new.rwx", "x.zip", "open",
         "It is a file compressed with gzip, not a model; unpack it first and retry\n"),
        ("a damaged first header, the archive found by its end record",
         patched(good, 0, b"PK\x03\x05"), "new.zip", "x.zip", "open", damaged_hint),
        ("several models for one .rwx", pair.getvalue(), "new.rwx", "new.rwx", "open",
         "The archive holds several models and one .rwx file holds one; name the new file .zip "
         "and retry\n"),
        ("a CRC that disagrees", patched(good, data_start + 3, b"#"), "new.zip", "x.zip", "read",
         "Its model m.rwx is damaged; get the archive again and retry\n"),
    ]
    # Damage that reads as a number no model can hold is the damage all the same, rewritten
    # into an archive or unpacked: found early in a model longer than what is read at a time,
    # before its end shows the CRC that disagrees.
    long_model = io.BytesIO()
    with zipfile.ZipFile(long_model, "w") as archive:
        archive.writestr("m.rwx", MODEL + b"Vertex 1 2 3\n" * 200000,
                         compress_type=zipfile.ZIP_STORED)
    too_large = patched(long_model.getvalue(), data_start + MODEL.index(b"0.75 0.25"), b"9e99")
    cases += [(f"damage that reads as a number no model can hold, into {new}", too_large, new,
               "x.zip", "read", "Its model m.rwx is damaged; get the archive again and retry\n")
              for new in ("new.zip", "new.rwx")]
    cases += overlapping_cases(damaged_hint) + split_cases(folder)
    # A model declaring 1000 bytes that inflates to 64 MiB, rescaled with no file allowed past
    # 1 MiB: the run must stop it, and so drop its scratch file, before that limit. Were it let
    # on, the limit would end the run as a full disk would, with another report.
    record, fields = member_record("m.rwx", MODEL * (64 * 2 ** 20 // len(MODEL)), declared=1000)
    cases.append(("a model longer than it says, the run's files limited to 1 MiB",
                  hand_made_zip([record], [(fields, 0)]), "new.zip", "x.zip", "read",
                  "Its model m.rwx is damaged; get the archive again and retry\n", 2 ** 20))
    cases.append(("a model of 128 MiB whose local header has no room for a ZIP64 field",
                  full_header_zip()[0], "new.zip", "x.zip", "open",
                  "It is a ZIP archive this program cannot rewrite: its model is 128 MiB or more "
                  "and its header has no room left for the sizes of a model that long; name the "
                  "new file .rwx, or zip the model again, and retry\n"))
    for what, data, new, reported, action, hint, *file_limit in cases:
        case = tempfile.mkdtemp(prefix="case-", dir=folder)
        with open(os.path.join(case, "x.zip"), "wb") as archive:
            archive.write(data)
        with open(os.path.join(case, new), "wb") as earlier:
            earlier.write(EARLIER)
        status, printed = runner.rescale(case, "x.zip", new,
                                         file_limit=file_limit[0] if file_limit else None)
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


def overlapping_cases(damaged_hint):
    """Archives whose entries take the same bytes, as archive bombs make them: unzip refuses
    them as overlapped (checked here, so that each is the case it claims), and so must the
    program, at the open."""
    record, fields = member_record("m.rwx", MODEL)
    shared = hand_made_zip([record], [(fields, 0)] * 4)
    # The inner member's local header and data are the outer one's stored data.
    inner, inner_fields = member_record("n.rwx", MODEL)
    outer, outer_fields = member_record("m.rwx", inner, zipfile.ZIP_STORED)
    nested = hand_made_zip([outer], [(outer_fields, 0), (inner_fields, 30 + len("m.rwx"))])
    cases = [("four entries of one member", shared), ("a member inside another's data", nested)]
    for what, data in cases:
        with tempfile.NamedTemporaryFile(suffix=".zip") as archive:
            archive.write(data)
            archive.flush()
            passed, said = unzip_test(archive.name)
            assert not passed and "overlapped" in said, f"{what}: unzip says {said}"
    return [(what, data, "new.zip", "x.zip", "open", damaged_hint) for what, data in cases]


def split_cases(folder):
    """The first and the last part of an archive split by zip -s: each is refused as a part."""
    made = tempfile.mkdtemp(prefix="split-", dir=folder)
    info_zip(made, "chair.zip", [("chair.rwx", MODEL), ("wood.bin", os.urandom(150000))],
             ["-s", "64k"])
    hint = "It is one part of a split ZIP archive; join the parts into one archive and retry\n"
    cases = []
    for what, part in [("the last part of a split archive", "chair.zip"),
                       ("the first part of a split archive", "chair.z01")]:
        with open(os.path.join(made, part), "rb") as read:
            cases.append((what, read.read(), "new.zip", "x.zip", "open", hint))
    return cases


def found_by_end_cases(runner, folder, failures):
    """Archives with bytes before them, as self-extracting programs are: read as unzip reads
    them, whether or not zip -A corrected their offsets, into an archive without those bytes.
    The bytes here start as a Windows program does, which the archive must win over."""
    stub = b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0\0" + b"a stub program\n" * 20
    for what, options, correct in [
            ("bytes before the archive", [], False),
            ("bytes before the archive, offsets corrected by zip -A", [], True),
            ("bytes before a ZIP64 archive (zip -fz)", ["-fz"], False)]:
        made = tempfile.mkdtemp(prefix="prefixed-", dir=folder)
        plain = info_zip(made, "chair.zip", [("chair.rwx", MODEL), ("tex/wood.jpg", TEXTURE)],
                         options)
        with open(plain, "rb") as read:
            archive = read.read()
        case = tempfile.mkdtemp(prefix="case-", dir=folder)
        original = os.path.join(case, "chair.zip")
        with open(original, "wb") as out:
            out.write(stub + archive)
        if correct:
            subprocess.run(["zip", "-q", "-A", original], check=True)
        made = rescale_and_check(runner, case, "chair.zip", "big.zip", {"chair.rwx": "big.rwx"},
                                 failures, what)
        if made:
            with open(made, "rb") as made_archive:
                if made_archive.read(4) != b"PK\x03\x04":
                    failures.append(f"{what}: the new archive does not start with its member")


def extra_fields(extra):
    """The extra fields of a header, as {id: data}."""
    return {field_id: field[4:] for field_id, field in each_extra_field(extra)}


def local_extra(path, info):
    with open(path, "rb") as archive:
        archive.seek(info.header_offset)
        header = archive.read(30)
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        archive.seek(name_length, 1)
        return archive.read(extra_length)


def field_times(fields):
    """The seconds since 1970 every time field gives: the extended timestamp's and the NTFS
    field's."""
    times = []
    if 0x5455 in fields:
        data = fields[0x5455]
        times += [struct.unpack("<i", data[at:at + 4])[0] for at in range(1, len(data) - 3, 4)]
    if 0x000A in fields:
        data = fields[0x000A]
        times += [tick // 10 ** 7 - 11644473600 for tick in struct.unpack("<3Q", data[8:32])]
    return times


def name_and_time_cases(runner, folder, failures):
    """A member named with backslashes, as some Windows tools write them, is named after the
    new file on every system alike; a rescaled member's time fields carry the run's time and its
    Unicode path field names its new name; a copied member keeps its own."""
    made = tempfile.mkdtemp(prefix="named-", dir=folder)
    make_zip(os.path.join(made, "chair.zip"), [member("models\\chair.rwx", MODEL)])
    rescale_and_check(runner, made, "chair.zip", "bigchair.zip",
                      {"models\\chair.rwx": "models\\bigchair.rwx"}, failures,
                      "a backslash in a name")

    # Info-ZIP's extended timestamps on both members; an NTFS time and a Unicode path field
    # added to the model's headers by hand.
    original = info_zip(made, "table.zip", [("table.rwx", MODEL), ("wood.jpg", TEXTURE)], ["-0"])
    ntfs_ticks = (int(time.mktime(OLD_TIME + (0, 0, -1))) + 11644473600) * 10 ** 7
    ntfs = struct.pack("<HHIHH3Q", 0x000A, 32, 0, 1, 24, ntfs_ticks, ntfs_ticks, ntfs_ticks)
    unicode_path = unicode_path_field(b"table.rwx")
    with open(original, "rb") as read:
        data = read.read()
    data = add_extra(data, b"table.rwx", ntfs + unicode_path)
    with open(original, "wb") as out:
        out.write(data)
    started = time.time()
    made_archive = rescale_and_check(runner, made, "table.zip", "tall.zip",
                                     {"table.rwx": "tall.rwx"}, failures, "times after rescaling")
    ended = time.time()
    if not made_archive:
        return
    with zipfile.ZipFile(made_archive) as after:
        for info in after.infolist():
            for where, extra in [("central", info.extra),
                                 ("local", local_extra(made_archive, info))]:
                fields = extra_fields(extra)
                times = field_times(fields)
                if info.filename == "tall.rwx":
                    wanted = {0x5455, 0x000A}
                    recent = all(started - 2 <= t <= ended + 2 for t in times)
                    named = fields.get(0x7075) == unicode_path_field(b"tall.rwx")[4:]
                    if not wanted <= fields.keys() or not recent or not named:
                        failures.append(f"times after rescaling: {where} fields {fields}")
                elif not times or max(times) > started - 3600:
                    failures.append(f"times after rescaling: copied {where} times {times}")
    # What a user sees: the extracted model dated by the run.
    extracted = tempfile.mkdtemp(prefix="extracted-", dir=folder)
    done = subprocess.run(["unzip", "-q", made_archive, "-d", extracted],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    dated = os.path.getmtime(os.path.join(extracted, "tall.rwx")) if done.returncode == 0 else 0
    if not started - 2 <= dated <= ended + 2 or done.stdout:
        failures.append(f"times after rescaling: unzip says {done.stdout!r}, dated {dated}")


def unicode_path_field(name):
    """An Info-ZIP Unicode path field for a header whose name field is name, in UTF-8: version
    1, the CRC-32 of the name field, and the name."""
    return struct.pack("<HHBI", 0x7075, 5 + len(name), 1, zlib.crc32(name)) + name


def jszip_like(members):
    """An archive of stored members as jszip writes them: made on MS-DOS, each name in UTF-8
    but not marked so, and given again in a Unicode path field in both headers."""
    body = central = b""
    for name, data in members:
        name = name.encode()
        extra = unicode_path_field(name)
        fields = (zlib.crc32(data), len(data), len(data), len(name), len(extra))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0014, 10, 0, 0, 0, 0x2821,
                               *fields, 0, 0, 0, 0, len(body)) + name + extra
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x2821, *fields) + name + \
            extra + data
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members),
                                        len(members), len(central), len(body), 0)


LONG_MODEL_LINE = b"# one line of a model of 128 MiB\n"


def full_header_zip():
    """A model of 128 MiB, a length whose new local header takes a ZIP64 field for its sizes,
    deflated, with 65 516 bytes of other extra fields in its local header: 20 short of room for
    that field."""
    data = LONG_MODEL_LINE * (2 ** 27 // len(LONG_MODEL_LINE) + 1)
    record, fields = member_record("long.rwx", data)
    name_end = 30 + len("long.rwx")
    filler = struct.pack("<HH", 0xCAFE, 65512) + bytes(65512)
    record = patched(record[:name_end], 28, struct.pack("<H", len(filler))) + filler + \
        record[name_end:]
    return hand_made_zip([record], [(fields, 0)]), data


def field_cases(runner, folder, failures):
    """Extra fields kept: every central header of an archive of `zip -fz`, which gives each
    member a ZIP64 field, keeps it (check_archive compares a copied member's exactly), the
    rescaled model's too; and a renamed model's Unicode path fields, in an archive made as
    jszip makes one, name it anew in both headers, so that unzip lists it in its folder beside
    its texture, as zipfile, which reads the name field, does."""
    case = tempfile.mkdtemp(prefix="fields-", dir=folder)
    original = info_zip(case, "forced.zip", [("forced.rwx", MODEL), ("wood.jpg", TEXTURE)],
                        ["-fz"])
    with zipfile.ZipFile(original) as before:
        assert all(0x0001 in extra_fields(info.extra) for info in before.infolist())
    made = rescale_and_check(runner, case, "forced.zip", "forced2.zip",
                             {"forced.rwx": "forced2.rwx"}, failures, "zip -fz")
    if made:
        with zipfile.ZipFile(made) as after:
            info = after.getinfo("forced2.rwx")
            for where, extra in [("central", info.extra), ("local", local_extra(made, info))]:
                if 0x0001 not in extra_fields(extra):
                    failures.append(f"zip -fz: the rescaled model's {where} ZIP64 field lost")

    old_name, new_name = "m\u00f6bel/St\u00fchl.rwx", "m\u00f6bel/gro\u00dfer-stuhl.rwx"
    with open(os.path.join(case, "St\u00fchl.zip"), "wb") as out:
        out.write(jszip_like([(old_name, MODEL), ("m\u00f6bel/St\u00fchl.jpg", TEXTURE)]))
    # zipfile reads an unmarked name as code page 437, as it was written.
    made = rescale_and_check(runner, case, "St\u00fchl.zip", "gro\u00dfer-stuhl.zip",
                             {old_name.encode().decode("cp437"): new_name}, failures,
                             "a jszip archive")
    if made:
        listed = subprocess.run(["unzip", "-l", made], stdout=subprocess.PIPE).stdout
        if new_name.encode() not in listed or "m\u00f6bel/St\u00fchl.jpg".encode() not in listed:
            failures.append(f"a jszip archive: unzip lists {listed!r}")
        with zipfile.ZipFile(made) as after:
            info = after.infolist()[0]
            wanted = unicode_path_field(new_name.encode())[4:]
            for where, extra in [("central", info.extra), ("local", local_extra(made, info))]:
                if extra_fields(extra).get(0x7075) != wanted:
                    failures.append(f"a jszip archive: {where} fields {extra_fields(extra)}")

    # The model whose local header has no room for a ZIP64 field, refused into a new archive
    # (refusal_cases), comes out whole as a plain model.
    archive, data = full_header_zip()
    with open(os.path.join(case, "long.zip"), "wb") as out:
        out.write(archive)
    status, printed = runner.rescale(case, "long.zip", "long.rwx", ["1", "1", "1"])
    with open(os.path.join(case, "long.rwx"), "rb") as unpacked:
        if status != 0 or unpacked.read() != data:
            failures.append(f"a full local header unpacked: {status} {printed[-300:]!r}")


def add_extra(archive, name, fields):
    """The archive with fields added to the extra fields of the member of that name, in its
    local and central headers; the offsets after them moved on. The member must come first."""
    grow = len(fields)
    local_length = struct.unpack("<H", archive[28:30])[0]
    assert archive[30:30 + len(name)] == name
    at = 30 + len(name) + local_length
    archive = (patched(archive[:at], 28, struct.pack("<H", local_length + grow)) + fields +
               archive[at:])
    central = archive.index(b"PK\x01\x02")
    end = archive.index(b"PK\x05\x06")
    out, at = archive[:central], central
    while at < end:
        name_length, extra_length, comment_length = struct.unpack("<HHH", archive[at + 28:at + 34])
        header = archive[at:at + 46 + name_length + extra_length + comment_length]
        if header[46:46 + name_length] == name:
            header = (patched(header[:46 + name_length + extra_length], 30,
                              struct.pack("<H", extra_length + grow)) + fields +
                      header[46 + name_length + extra_length:])
        else:
            offset = struct.unpack("<I", header[42:46])[0]
            header = patched(header, 42, struct.pack("<I", offset + grow))
        out += header
        at += 46 + name_length + extra_length + comment_length
    return out + patched(archive[end:], 12, struct.pack("<II", len(out) - central, central))


def local_header_fields(path, info):
    """The version needed and flags of a member's local header, and its extra fields."""
    with open(path, "rb") as archive:
        archive.seek(info.header_offset)
        needed, flags = struct.unpack("<HH", archive.read(30)[4:8])
    return needed, flags, extra_fields(local_extra(path, info))


def piped_cases(runner, folder, failures):
    """A new archive written straight into a pipe, where no header can be filled in once its
    member is written: each rewritten member's CRC and sizes follow its data, in a data
    descriptor, and the copied members are as they were. And a plain model read from a pipe,
    whose length is not known beforehand, packed: its local header has a ZIP64 field, which
    takes the sizes once they are known."""
    case = tempfile.mkdtemp(prefix="piped-", dir=folder)
    original = os.path.join(case, "chair.zip")
    make_zip(original, [member("chair.rwx", BIG_MODEL), member("seat.rwx", MODEL, zipfile.ZIP_STORED),
                        member("note.txt", NOTE)])
    received = {}

    def take(pipe, name):
        with open(os.path.join(case, pipe), "rb") as read:
            received[name] = read.read()

    def give(pipe, data):
        with open(os.path.join(case, pipe), "wb") as write:
            write.write(data)

    os.mkfifo(os.path.join(case, "piped.zip"))
    # Daemon threads: should the program never open its end, the test fails rather than hang.
    taker = threading.Thread(target=take, args=("piped.zip", "archive"), daemon=True)
    taker.start()
    status, printed = runner.rescale(case, "chair.zip", "piped.zip")
    taker.join(60)
    made = os.path.join(case, "received.zip")
    with open(made, "wb") as out:
        out.write(received.get("archive", b""))
    if status != 0:
        failures.append(f"an archive into a pipe: status {status}, {printed[-300:]!r}")
    else:
        check_archive(runner, original, made, {}, failures, "an archive into a pipe")
        with zipfile.ZipFile(made) as written:
            flags = [(info.filename, info.flag_bits & 0x08) for info in written.infolist()]
        if flags != [("chair.rwx", 0x08), ("seat.rwx", 0x08), ("note.txt", 0)]:
            failures.append(f"an archive into a pipe: descriptor flags {flags}")

    os.mkfifo(os.path.join(case, "fed.rwx"))
    giver = threading.Thread(target=give, args=("fed.rwx", MODEL), daemon=True)
    giver.start()
    status, printed = runner.rescale(case, "fed.rwx", "fed.zip")
    giver.join(60)
    made = os.path.join(case, "fed.zip")
    if status != 0:
        failures.append(f"a model from a pipe packed: status {status}, {printed[-300:]!r}")
        return
    passed, said = unzip_test(made)
    with zipfile.ZipFile(made) as packed:
        info = packed.infolist()[0]
        model = packed.read(info)
        needed, flags, fields = local_header_fields(made, info)
    zip64 = fields.get(0x0001, b"")
    if (not passed or model != runner.plain(MODEL) or needed != 45 or flags & 0x08 or
            zip64 != struct.pack("<QQ", info.file_size, info.compress_size)):
        failures.append(f"a model from a pipe packed: {said}, local header {needed} {flags} "
                        f"{fields}")


def room_cases(runner, folder, failures):
    """The zip path needs no room but the new file's: with no file allowed to grow past the new
    file's size, found by a run without a limit, each way still comes out whole, though the
    model unpacked and rewritten is several times the size of the new archive; a byte less,
    and the run fails saying so, leaving nothing behind."""
    case = tempfile.mkdtemp(prefix="room-", dir=folder)
    original = os.path.join(case, "room.zip")
    make_zip(original, [member("room.rwx", BIG_MODEL), member("note.txt", NOTE)])
    with open(os.path.join(case, "plain.rwx"), "wb") as model:
        model.write(BIG_MODEL)
    wanted = runner.plain(BIG_MODEL)
    for what, source, new in [("zip to zip", "room.zip", "room-new.zip"),
                              ("zip to a plain model", "room.zip", "room-new.rwx"),
                              ("a plain model packed", "plain.rwx", "packed.zip")]:
        made = os.path.join(case, new)
        status, printed = runner.rescale(case, source, new)
        size = os.path.getsize(made) if status == 0 else 0
        for limit, whole in [(size, True), (size - 1, False)]:
            os.remove(made) if os.path.exists(made) else None
            status, printed = runner.rescale(case, source, new, file_limit=limit)
            left = [name for name in os.listdir(case) if name.startswith(".")]
            if not whole:
                came = status == 1 and "Unable to write " + new in printed and not \
                    os.path.exists(made)
            elif status != 0:
                came = False
            elif new.endswith(".zip"):
                with zipfile.ZipFile(made) as archive:
                    came = archive.read(archive.infolist()[0]) == wanted and unzip_test(made)[0]
            else:
                with open(made, "rb") as plain:
                    came = plain.read() == wanted
            if not came or left or size == 0:
                failures.append(f"room for {what}, files limited to {limit} bytes: status "
                                f"{status}, left {left}, printed {printed[-300:]!r}")


def padding_cases(runner, folder, failures):
    """Bytes after a deflated model's stream, inside its compressed size, are accepted whatever
    their number, as unzip accepts them: 100 bytes, 30 000 and more than a 64 KiB piece."""
    for padding in [100, 30000, 70000]:
        what = f"{padding} bytes of padding"
        case = tempfile.mkdtemp(prefix="case-", dir=folder)
        record, fields = member_record("pad.rwx", MODEL, padding=bytes(padding))
        original = os.path.join(case, "pad.zip")
        with open(original, "wb") as out:
            out.write(hand_made_zip([record], [(fields, 0)]))
        passed, said = unzip_test(original)
        assert passed, f"{what}: unzip says {said}"
        rescale_and_check(runner, case, "pad.zip", "padded.zip", {"pad.rwx": "padded.rwx"},
                          failures, what)


def main():
    args = sys.argv[1:]
    wine = None
    if args and args[0] == "--wine":
        wine = shutil.which("wine") or shutil.which("wine64")
        args = args[1:]
        if wine is None:
            print("skipped: Wine is not installed")
            return SKIPPED
    for tool in ["unzip", "zip"]:
        if shutil.which(tool) is None:
            print(f"skipped: Info-ZIP's {tool} is not installed")
            return SKIPPED
    runner = Runner(os.path.abspath(args[0]), wine)
    failures = []
    folder = tempfile.mkdtemp(prefix="quendivar-archive-")
    try:
        archive_cases(runner, folder, failures)
        found_by_end_cases(runner, folder, failures)
        name_and_time_cases(runner, folder, failures)
        field_cases(runner, folder, failures)
        padding_cases(runner, folder, failures)
        # Wine gives a Windows program no way to open a FIFO, and Windows pipes are no files
        # of a folder, so the piped cases are the Linux program's.
        if not wine:
            piped_cases(runner, folder, failures)
        room_cases(runner, folder, failures)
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
