// Whole files in and out, for whatever path a user names: a directory, a device
// that never ends (/dev/zero), a pipe, a file far larger than anything accepted,
// a device node or a full disk as the target of a write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace vb {

// Reads `path` from its start, at most `limit` + 1 bytes: a result longer than
// `limit` means the file holds more than the caller can accept, found out without
// reading the rest. Pipes and devices are read like files. Throws vb::Error
// "'PATH': REASON" when the path cannot be opened, is a directory, or a read fails.
std::vector<std::uint8_t> read_file(const std::string& path, std::size_t limit);

// Writes `bytes` as the whole content of `path`. A regular file (or a new one) is
// written to a temporary file beside it and renamed over it, so a failed write
// leaves the old file as it was; a symbolic link keeps pointing where it did. A
// device, FIFO or socket is written in place and never removed. Throws vb::Error
// "'PATH': REASON" on failure, after removing the temporary file it made.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The stream's pending output flushed, and any error on it so far (a full disk, a
// closed descriptor, a vanished terminal) as "REASON", or "" when all was written.
std::string flush_error(std::FILE* stream);

}  // namespace vb
