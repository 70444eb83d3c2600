// A member's data on its way in and out of an archive: read, stored or inflated, from
// anywhere in it as the measuring pass goes back to prototypes, more places than are kept;
// damaged data told apart; and a member deflated in small blocks by one thread or several,
// which must give the same bytes, inflating to what was written.
#include "archive/archive.h"
#include "archive/member_data.h"
#include "archive/new_member_data.h"
#include "transcript.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Lines of a model, some alike and some not, so that they deflate as models do.
std::string model_lines(std::size_t length) {
    std::string text;
    unsigned long long state = 12345;
    while (text.size() < length) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        text += "Vertex " + std::to_string(state >> 50) + " 0.5 " + std::to_string(state >> 54) +
                " UV 0 1\nQuad 1 2 3 4\n";
    }
    text.resize(length);
    return text;
}

std::string deflated(const std::string &data, const std::string &padding = "") {
    z_stream stream = {};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed + padding;
}

std::string inflated(const std::string &packed) {
    z_stream stream = {};
    inflateInit2(&stream, -MAX_WBITS);
    std::string data;
    char piece[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int done = Z_OK;
    while (done == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(piece);
        stream.avail_out = sizeof piece;
        done = inflate(&stream, Z_NO_FLUSH);
        data.append(piece, sizeof piece - stream.avail_out);
    }
    EXPECT_EQ(done, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0U) << "bytes after the deflated stream";
    inflateEnd(&stream);
    return data;
}

std::uint32_t crc_of(const std::string &data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

// A member's stored bytes in a file, after bytes that are not the member's, and its entry.
struct MemberFile {
    TestFolder folder;
    std::FILE *stream = nullptr;
    ZipEntry entry = {};
    static constexpr std::uint64_t DATA_OFFSET = 100;
    MemberFile(const std::string &stored, std::uint16_t method, std::uint32_t crc,
               std::uint64_t declared) {
        stream = std::fopen((folder.work / "member.zip").string().c_str(), "w+b");
        std::string bytes = std::string(DATA_OFFSET, 'x') + stored + "PK\x01\x02 and so on";
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
        entry.method = method;
        entry.crc = crc;
        entry.compressed = stored.size();
        entry.uncompressed = declared;
    }
    ~MemberFile() {
        std::fclose(stream);
    }
};

MemberReader reader;

// Reads what input gives from where it is, length bytes of it at most, in pieces.
std::string read_from(const ModelInput &input, std::size_t length, std::size_t piece) {
    std::string got;
    std::vector<char> buffer(piece);
    while (got.size() < length) {
        std::size_t wanted = std::min(piece, length - got.size());
        std::size_t read = read_model(input, buffer.data(), wanted);
        if (read == SIZE_MAX) {
            ADD_FAILURE() << "reading failed";
            break;
        }
        got.append(buffer.data(), read);
        if (read < wanted) {
            break;
        }
    }
    return got;
}

TEST(MemberData, IsReadWholeAndAgainFromAnywhere) {
    const std::string data = model_lines(700000);
    for (std::uint16_t method : {ZIP_STORED, ZIP_DEFLATED}) {
        SCOPED_TRACE(method == ZIP_STORED ? "stored" : "deflated");
        MemberFile file(method == ZIP_STORED ? data : deflated(data), method, crc_of(data),
                        data.size());
        ModelInput input = {};
        ASSERT_EQ(
            start_member_reader(&reader, file.stream, MemberFile::DATA_OFFSET, file.entry, &input),
            MemberRead::READ);
        EXPECT_EQ(input.length, data.size());
        // Half of it first, then back and forth over more places than are kept, then the
        // whole again from its start to its end, once more where kept places are.
        EXPECT_EQ(read_from(input, data.size() / 2, 10000), data.substr(0, data.size() / 2));
        unsigned long long state = 99;
        for (int i = 0; i < 3 * static_cast<int>(SEEK_POINTS); i++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::size_t offset = (state >> 20) % data.size();
            // Some places are gone to twice.
            offset = i % 4 == 3 ? offset / 1000 * 1000 : offset;
            ASSERT_TRUE(seek_model(input, offset)) << offset;
            EXPECT_EQ(read_from(input, 5000, 777), data.substr(offset, 5000)) << offset;
        }
        ASSERT_TRUE(seek_model(input, 0));
        EXPECT_EQ(read_from(input, SIZE_MAX, 65536), data);
        EXPECT_EQ(member_reader_status(reader), MemberRead::READ);
        end_member_reader(&reader);
    }
}

struct DamagedCase {
    const char *what;
    std::uint16_t method;
    std::string stored;
    std::uint32_t crc;
    std::uint64_t declared;
    MemberRead status;
};

void PrintTo(const DamagedCase &damaged_case, std::ostream *out) {
    *out << damaged_case.what;
}

const std::string MODEL = model_lines(200000);
const std::string PACKED = deflated(MODEL);

const DamagedCase DAMAGED_CASES[] = {
    {"whole, deflated", ZIP_DEFLATED, PACKED, crc_of(MODEL), MODEL.size(), MemberRead::READ},
    {"whole, stored", ZIP_STORED, MODEL, crc_of(MODEL), MODEL.size(), MemberRead::READ},
    {"padding after the deflated stream", ZIP_DEFLATED, deflated(MODEL, std::string(70000, '\0')),
     crc_of(MODEL), MODEL.size(), MemberRead::READ},
    {"a CRC that disagrees, deflated", ZIP_DEFLATED, PACKED, crc_of(MODEL) ^ 1, MODEL.size(),
     MemberRead::DAMAGED},
    {"a CRC that disagrees, stored", ZIP_STORED, MODEL, crc_of(MODEL) ^ 1, MODEL.size(),
     MemberRead::DAMAGED},
    {"longer than declared, deflated", ZIP_DEFLATED, PACKED, crc_of(MODEL), 1000,
     MemberRead::DAMAGED},
    {"longer than declared, stored", ZIP_STORED, MODEL, crc_of(MODEL), 1000, MemberRead::DAMAGED},
    {"shorter than declared, deflated", ZIP_DEFLATED, PACKED, crc_of(MODEL), MODEL.size() + 1,
     MemberRead::DAMAGED},
    {"shorter than declared, stored", ZIP_STORED, MODEL, crc_of(MODEL), MODEL.size() + 1,
     MemberRead::DAMAGED},
    {"a deflated stream cut short", ZIP_DEFLATED, PACKED.substr(0, PACKED.size() / 2),
     crc_of(MODEL), MODEL.size(), MemberRead::DAMAGED},
    {"bytes that are no deflated stream", ZIP_DEFLATED, std::string(5000, '\xff'), crc_of(MODEL),
     MODEL.size(), MemberRead::DAMAGED},
};

class DamagedMember : public testing::TestWithParam<DamagedCase> {};

// Read to its end, a member gives no more than it declares, and is damaged when it is not
// what its entry says.
TEST_P(DamagedMember, IsToldApart) {
    const DamagedCase &c = GetParam();
    MemberFile file(c.stored, c.method, c.crc, c.declared);
    ModelInput input = {};
    ASSERT_EQ(
        start_member_reader(&reader, file.stream, MemberFile::DATA_OFFSET, file.entry, &input),
        MemberRead::READ);
    std::string got;
    std::vector<char> buffer(4096);
    std::size_t read = 0;
    while ((read = read_model(input, buffer.data(), buffer.size())) == buffer.size()) {
        got.append(buffer.data(), read);
    }
    EXPECT_LE(got.size(), c.declared);
    EXPECT_EQ(read == SIZE_MAX, c.status != MemberRead::READ);
    EXPECT_EQ(member_reader_status(reader), c.status);
    end_member_reader(&reader);
}

INSTANTIATE_TEST_SUITE_P(MemberData, DamagedMember, testing::ValuesIn(DAMAGED_CASES));

MemberWriter writer;

// What the writer makes of data written through it in pieces of the given lengths, in turn.
std::string written_through(const std::string &data, bool deflating, RewriteSettings settings,
                            PackedData *packed) {
    TestFolder folder;
    std::string path = (folder.work / "data").string();
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ModelOutput output = {};
    EXPECT_EQ(start_member_writer(&writer, out, deflating, 0, settings, &output),
              MemberWrite::WRITTEN);
    const std::size_t pieces[] = {1, 5000, 70000, 3, 262144};
    std::size_t at = 0;
    for (int i = 0; at < data.size(); i++) {
        std::size_t length = std::min(pieces[i % 5], data.size() - at);
        EXPECT_TRUE(output.write(output.sink, data.data() + at, length));
        at += length;
    }
    EXPECT_EQ(finish_member_writer(&writer, packed), MemberWrite::WRITTEN);
    end_member_writer(&writer);
    std::fclose(out);
    return read_file(path);
}

// Blocks smaller than the dictionary, whose dictionary is several blocks before them, and
// larger; members shorter than a block, of exactly two, and of many; deflated by this thread
// alone, by threads once it proves big enough, and by threads from its first block.
TEST(MemberData, DeflatesToTheSameBytesOnAnyNumberOfThreads) {
    for (std::size_t block : {std::size_t{4096}, std::size_t{40000}}) {
        for (std::size_t length :
             {std::size_t{0}, std::size_t{3000}, 2 * block, std::size_t{900000}}) {
            SCOPED_TRACE("block " + std::to_string(block) + ", length " + std::to_string(length));
            const std::string data = model_lines(length);
            std::string first;
            for (RewriteSettings settings : {RewriteSettings{block, 16384, 1, 0, false},
                                             {block, 16384, 3, 100000, false},
                                             {block, 16384, 5, 0, false}}) {
                PackedData packed = {};
                std::string made = written_through(data, true, settings, &packed);
                EXPECT_EQ(inflated(made), data);
                EXPECT_EQ(packed.crc, crc_of(data));
                EXPECT_EQ(packed.uncompressed, data.size());
                EXPECT_EQ(packed.compressed, made.size());
                if (first.empty()) {
                    first = made;
                }
                EXPECT_EQ(made, first) << settings.threads << " threads";
            }
        }
    }
    PackedData stored = {};
    const std::string data = model_lines(300000);
    EXPECT_EQ(written_through(data, false, {4096, 16384, 3, 0, false}, &stored), data);
    EXPECT_EQ(stored.crc, crc_of(data));
    EXPECT_EQ(stored.compressed, data.size());
}

} // namespace
