// The real program on a model with lines of several gigabytes, and on a gigabyte of vertex
// lines, fed through a named pipe and written to one, so no disk holds them (or read from a
// sparse file, its long lines holes, as the threads read a plain file): the new model
// must come out exactly, and the program's peak memory must stay small, since a line is held
// only as far as its command and numbers and the chunks in flight are bounded. And on
// archives with a member of a gigabyte, stored, and of 400 MiB, deflated, which stream from
// one archive into the other, never held. Slow: it moves gigabytes. The peak is the program's
// own: it is started directly, before the threads that feed and check it take their buffers,
// and its own usage is read when it ends.
#include "transcript.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::size_t GIB = std::size_t{1} << 30;
constexpr long PEAK_LIMIT_KIB = 8 * 1024;
constexpr long CHUNKS_PEAK_LIMIT_KIB = 32 * 1024;
// Pipes as large as Linux allows by default, so gigabytes pass quickly.
constexpr int PIPE_SIZE = 1 << 20;

// A stretch of a model: text, then a unit repeated count times.
struct Piece {
    std::string text;
    std::string unit;
    std::size_t count;
};

std::size_t size_of(const std::vector<Piece> &pieces) {
    std::size_t size = 0;
    for (const Piece &piece : pieces) {
        size += piece.text.size() + piece.unit.size() * piece.count;
    }
    return size;
}

// Writes length bytes of unit repeated, starting phase bytes into it, to out.
void repeat_into(const std::string &unit, std::size_t phase, std::size_t length, char *out) {
    if (unit.size() == 1) {
        std::memset(out, unit[0], length);
        return;
    }
    while (length > 0) {
        std::size_t run = std::min(unit.size() - phase, length);
        std::memcpy(out, unit.data() + phase, run);
        out += run;
        length -= run;
        phase = 0;
    }
}

// The bytes of pieces from offset on, up to length of them, into out.
void bytes_at(const std::vector<Piece> &pieces, std::size_t offset, std::size_t length, char *out) {
    std::size_t start = 0;
    for (const Piece &piece : pieces) {
        for (std::size_t i = 0; i < piece.text.size() && length > 0; i++, start++) {
            if (start >= offset) {
                *out++ = piece.text[i];
                length--;
            }
        }
        std::size_t end = start + piece.unit.size() * piece.count;
        if (length > 0 && offset < end) {
            std::size_t from = offset > start ? offset : start;
            std::size_t run = end - from < length ? end - from : length;
            repeat_into(piece.unit, (from - start) % piece.unit.size(), run, out);
            out += run;
            length -= run;
            offset = from + run;
        }
        start = end;
    }
}

// Waits until fd is ready for events, or gives up once the run has ended and fd stays idle.
bool wait_for(int fd, short events, const std::atomic<bool> &run_ended) {
    pollfd watched = {fd, events, 0};
    while (poll(&watched, 1, 200) == 0) {
        if (run_ended) {
            return false;
        }
    }
    return true;
}

// Feeds the model into the pipe the program reads. The pipe is opened for reading too, so
// neither side waits for the other to open it.
void feed(const std::string &pipe, const std::vector<Piece> &model,
          const std::atomic<bool> &run_ended) {
    int fd = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    fcntl(fd, F_SETPIPE_SZ, PIPE_SIZE);
    std::vector<char> chunk(1 << 20);
    std::size_t size = size_of(model);
    for (std::size_t sent = 0; sent < size;) {
        std::size_t length = size - sent < chunk.size() ? size - sent : chunk.size();
        bytes_at(model, sent, length, chunk.data());
        for (std::size_t done = 0; done < length;) {
            if (!wait_for(fd, POLLOUT, run_ended)) {
                close(fd);
                return;
            }
            ssize_t wrote = write(fd, chunk.data() + done, length - done);
            if (wrote <= 0) {
                close(fd);
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
        sent += length;
    }
    close(fd);
}

// Reads what the program writes into the other pipe and compares it with expected as it
// comes; counts every byte received.
void check(const std::string &pipe, const std::vector<Piece> &expected,
           const std::atomic<bool> &run_ended, std::size_t *received, std::size_t *first_wrong) {
    int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    fcntl(fd, F_SETPIPE_SZ, PIPE_SIZE);
    std::vector<char> chunk(1 << 20);
    std::vector<char> wanted(chunk.size());
    std::size_t size = size_of(expected);
    *first_wrong = SIZE_MAX;
    while (wait_for(fd, POLLIN, run_ended)) {
        ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            continue;
        }
        auto length = static_cast<std::size_t>(got);
        std::size_t comparable = *received >= size ? 0 : std::min(length, size - *received);
        bytes_at(expected, *received, comparable, wanted.data());
        if (*first_wrong == SIZE_MAX &&
            (comparable < length || std::memcmp(chunk.data(), wanted.data(), comparable) != 0)) {
            *first_wrong = *received;
        }
        *received += length;
    }
    close(fd);
}

// Writes model as a plain file whose units, all NUL bytes, are holes, so that no disk holds
// them: each piece's text where it lies, and the file's length.
void write_sparse_file(const std::string &path, const std::vector<Piece> &model) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    off_t offset = 0;
    for (const Piece &piece : model) {
        ASSERT_TRUE(piece.count == 0 || piece.unit == std::string(1, '\0'));
        ASSERT_EQ(pwrite(fd, piece.text.data(), piece.text.size(), offset),
                  static_cast<ssize_t>(piece.text.size()));
        offset += static_cast<off_t>(piece.text.size() + piece.unit.size() * piece.count);
    }
    ASSERT_EQ(ftruncate(fd, offset), 0);
    close(fd);
}

// Runs the program on model, through a named pipe or, when in_a_file says so, from a sparse
// plain file, and checks that it writes expected into the other pipe; returns its peak memory
// in KiB.
long peak_of_run(const std::vector<Piece> &model, const std::vector<Piece> &expected,
                 const std::string &factor_answers, bool in_a_file = false) {
    TestFolder folder;
    std::string original = (folder.work / "huge.rwx").string();
    std::string copy = (folder.work / "scaled.rwx").string();
    if (in_a_file) {
        write_sparse_file(original, model);
    } else {
        EXPECT_EQ(mkfifo(original.c_str(), 0600), 0);
    }
    EXPECT_EQ(mkfifo(copy.c_str(), 0600), 0);
    std::atomic<bool> run_ended{false};
    std::size_t received = 0;
    std::size_t first_wrong = 0;
    std::thread feeder;
    std::thread checker;
    // The program waits at the opening of the pipes until the threads open them.
    auto start_threads = [&] {
        if (!in_a_file) {
            feeder = std::thread(feed, original, std::cref(model), std::cref(run_ended));
        }
        checker = std::thread(check, copy, std::cref(expected), std::cref(run_ended), &received,
                              &first_wrong);
    };
    Transcript run = run_program(QUENDIVAR_PATH, folder,
                                 "huge.rwx\ny\nscaled.rwx\ny\n" + factor_answers, start_threads);
    run_ended = true;
    for (std::thread *thread : {&feeder, &checker}) {
        if (thread->joinable()) {
            thread->join();
        }
    }

    EXPECT_EQ(run.status, 0) << run.printed;
    EXPECT_EQ(received, size_of(expected));
    EXPECT_EQ(first_wrong, SIZE_MAX) << "the new model differs from byte " << first_wrong;
    std::printf("peak memory of the run: %ld KiB\n", run.peak_kib);
    return run.peak_kib;
}

TEST(Memory, GigabyteLinesStreamInLittleMemory) {
    const std::vector<Piece> model = {{"ModelBegin\nVertex 1 2 3 ", "u", 3 * GIB},
                                      {"\n# ", "V", 3 * GIB},
                                      {"\nVertex 1 2 3\nModelEnd\n", " ", 0}};
    const std::string scaled = "2.00000000 2.00000000 3.00000000";
    const std::vector<Piece> expected = {{"ModelBegin\nVertex " + scaled + " ", "u", 3 * GIB},
                                         {"\n# ", "V", 3 * GIB},
                                         {"\nVertex " + scaled + "\nModelEnd\n", " ", 0}};
    EXPECT_LT(peak_of_run(model, expected, "2\n1\n1\n"), PEAK_LIMIT_KIB);
}

// Gigabyte lines in a plain file, which the threads read at their chunks' offsets: a line too
// long for a chunk streams through the thread that writes, and memory stays as bounded.
TEST(Memory, GigabyteLinesOfAFileReadAtOffsetsStreamInBoundedMemory) {
    const std::string nul(1, '\0');
    const std::vector<Piece> model = {{"ModelBegin\nVertex 1 2 3 ", nul, GIB + GIB / 4},
                                      {"\n# ", nul, GIB + GIB / 4},
                                      {"\nVertex 1 2 3\nModelEnd\n", " ", 0}};
    const std::string scaled = "2.00000000 2.00000000 3.00000000";
    const std::vector<Piece> expected = {{"ModelBegin\nVertex " + scaled + " ", nul, GIB + GIB / 4},
                                         {"\n# ", nul, GIB + GIB / 4},
                                         {"\nVertex " + scaled + "\nModelEnd\n", " ", 0}};
    EXPECT_LT(peak_of_run(model, expected, "2\n1\n1\n", true), CHUNKS_PEAK_LIMIT_KIB);
}

// A gigabyte of vertex and face lines, rewritten by threads in chunks: the chunks in flight
// are bounded, so memory is too.
TEST(Memory, AGigabyteModelIsRewrittenInBoundedMemory) {
    const std::string lines = "Vertex 1.5 -2.25 3 UV 0.5 0.5\nQuad 1 2 3 4\n";
    const std::string rewritten = "Vertex 3.00000000 2.25000000 3.00000000 UV 0.5 0.5\n"
                                  "Quad 1 4 3 2\n";
    const std::size_t count = GIB / lines.size();
    const std::vector<Piece> model = {{"ModelBegin\n", lines, count}, {"ModelEnd\n", " ", 0}};
    const std::vector<Piece> expected = {{"ModelBegin\n", rewritten, count},
                                         {"ModelEnd\n", " ", 0}};
    EXPECT_LT(peak_of_run(model, expected, "2\n-1\n1\n"), CHUNKS_PEAK_LIMIT_KIB);
}

// A ZIP archive holding one member of count lines, stored or deflated (at zlib's fastest
// level), written as it is made: the member's bytes first, after room for its local header,
// which goes in once its sizes are known.
void write_one_member_archive(const std::string &path, const std::string &name,
                              const std::string &line, std::size_t count, bool deflated) {
    std::vector<char> block(1 << 20);
    std::size_t lines_per_block = block.size() / line.size();
    for (std::size_t i = 0; i < lines_per_block; i++) {
        std::memcpy(block.data() + i * line.size(), line.data(), line.size());
    }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::size_t header_size = one_member_archive(name, 0, 0).local_header.size();
    ASSERT_EQ(std::fseek(out, static_cast<long>(header_size), SEEK_SET), 0);
    z_stream stream = {};
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> packed(deflateBound(&stream, block.size()));
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t stored = 0;
    for (std::size_t done = 0; done < count; done += lines_per_block) {
        std::size_t lines = std::min(lines_per_block, count - done);
        auto *bytes = reinterpret_cast<Bytef *>(block.data());
        auto length = static_cast<uInt>(lines * line.size());
        crc = crc32(crc, bytes, length);
        if (!deflated) {
            std::fwrite(bytes, 1, length, out);
            stored += length;
            continue;
        }
        stream.next_in = bytes;
        stream.avail_in = length;
        bool last = done + lines_per_block >= count;
        do {
            stream.next_out = packed.data();
            stream.avail_out = static_cast<uInt>(packed.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            std::size_t made = packed.size() - stream.avail_out;
            std::fwrite(packed.data(), 1, made, out);
            stored += made;
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    OneMemberArchive records = one_member_archive(name, static_cast<std::uint32_t>(crc),
                                                  count * line.size(), deflated, stored);
    std::fwrite(records.directory.data(), 1, records.directory.size(), out);
    ASSERT_EQ(std::fseek(out, 0, SEEK_SET), 0);
    std::fwrite(records.local_header.data(), 1, records.local_header.size(), out);
    ASSERT_EQ(std::fclose(out), 0);
}

// Runs the program on an archive of one member of count lines, named big.rwx, into bigger.zip,
// checking that its memory stays bounded; the new archive is judged by unzip. The member is
// long enough that it could grow past 4 GiB, so its local header, written before its sizes
// are known, has a ZIP64 field for them.
void run_on_one_member(const std::string &line, std::size_t count, bool deflated,
                       const std::string &rewritten) {
    TestFolder folder;
    write_one_member_archive((folder.work / "big.zip").string(), "big.rwx", line, count, deflated);
    Transcript run = run_program(QUENDIVAR_PATH, folder, "big.zip\ny\nbigger.zip\ny\n2\n-1\n1\n");
    EXPECT_EQ(run.status, 0) << run.printed;
    std::printf("peak memory of the run: %ld KiB\n", run.peak_kib);
    EXPECT_LT(run.peak_kib, CHUNKS_PEAK_LIMIT_KIB);
    std::string made = (folder.work / "bigger.zip").string();
    std::string header(30 + std::string("bigger.rwx").size() + 4, '\0');
    std::FILE *archive = std::fopen(made.c_str(), "rb");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(std::fread(header.data(), 1, header.size(), archive), header.size());
    std::fclose(archive);
    EXPECT_EQ(header.substr(18, 8), std::string(8, '\xff')) << "the sizes are in a ZIP64 field";
    EXPECT_EQ(header.substr(40, 4), std::string("\x01\x00\x10\x00", 4)) << "no ZIP64 field";
    if (std::system("command -v unzip >/dev/null") != 0) {
        GTEST_SKIP() << "no unzip to judge the new archive";
    }
    std::string test = "unzip -tq '" + made + "' >/dev/null";
    EXPECT_EQ(std::system(test.c_str()), 0) << "unzip finds the new archive damaged";
    std::string first = "unzip -p '" + made + "' bigger.rwx | head -c " +
                        std::to_string(rewritten.size()) + " > '" +
                        (folder.root / "first").string() + "'";
    EXPECT_EQ(std::system(first.c_str()), 0);
    EXPECT_EQ(read_file(folder.root / "first"), rewritten);
}

// A stored member of a gigabyte streams from the original archive through the rewriter into
// the new one, never held: memory stays as flat as for a plain model.
TEST(Memory, AGigabyteMemberOfAnArchiveStreams) {
    const std::string line = "Vertex 1.5 -2.25 3 UV 0.5 0.5\n";
    run_on_one_member(line, GIB / line.size(), false,
                      "Vertex 3.00000000 2.25000000 3.00000000 UV 0.5 0.5\n");
}

// A deflated member of 400 MiB is inflated, rewritten and deflated again by threads, in
// blocks, with memory as bounded.
TEST(Memory, ADeflatedMemberIsDeflatedByThreadsInBoundedMemory) {
    const std::string lines = "Vertex 1.5 -2.25 3 UV 0.5 0.5\nQuad 1 2 3 4\n";
    run_on_one_member(lines, 400 * (GIB / 1024) / lines.size(), true,
                      "Vertex 3.00000000 2.25000000 3.00000000 UV 0.5 0.5\nQuad 1 4 3 2\n");
}

} // namespace
