// A member's data as it passes between an archive and the files the rewriter reads and
// writes: as it is stored, or through zlib's inflating or deflating, its CRC and lengths
// counted on the way. Members pass a piece at a time, so memory stays flat whatever their
// sizes.
#pragma once

#include "archive/zip_format.h"

#include <cstdint>
#include <cstdio>

// What a member's data became: the CRC and length of its bytes, and the length stored.
struct PackedData {
    std::uint32_t crc;
    std::uint64_t uncompressed;
    std::uint64_t compressed;
};

// Unpacks the member's data, which starts where archive is, into out: inflated, or as
// stored. Bytes after the end of a deflated stream, within its compressed size, are padding.
// Returns a status of rewrite_model, or ARCHIVE_MEMBER_DAMAGED when its CRC, its length or
// its deflated data disagree with the entry; data that comes out longer than the entry says
// is refused before more than that is written.
int unpack_member_data(std::FILE *archive, const ZipEntry &entry, std::FILE *out);

// Reads model from its start to its end: its CRC and length, and, when packed is not
// nullptr, its deflated form into packed. Stored (packed nullptr), the compressed length is
// the length. Returns a status of rewrite_model.
int pack_member_data(std::FILE *model, std::FILE *packed, PackedData *data);
