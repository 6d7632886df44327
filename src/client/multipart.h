// Uploading one file plus a few text fields as a multipart/form-data POST. A file on disk
// is streamed to the socket in pieces, so the upload costs the same memory at any size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/control_client.h"
#include "platform/context.h"
#include "protocol/speech.h"

namespace kestrova {

// An open regular file, read while it is being sent.
class DiskFile {
public:
    // Takes ownership of `fd`, whose `size` bytes from `offset` are sent; `shownAs` names
    // the file in messages (the path as typed).
    DiskFile(int fd, std::uint64_t offset, std::uint64_t size, std::string shownAs);
    ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    std::uint64_t size() const { return size_; }
    int descriptor() const { return fd_; }
    // Hands the whole content to `sink` piece by piece. Fails with "Could not read " +
    // the name when a read fails or the file no longer has the size it had when opened.
    void send(const ControlClient::BodySink& sink) const;

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t size_;
    std::string shownAs_;
};

struct MultipartFile {
    std::string filename;            // announced to the app; its extension picks the decoder
    std::string data;                // the content, when it is held in memory
    std::unique_ptr<DiskFile> disk;  // otherwise the file it is streamed from

    std::uint64_t size() const { return disk ? disk->size() : data.size(); }
};

using ControlAPI::FormFields;

// A pipe is held in memory up to this size; past it, it is spooled to a file.
inline constexpr std::size_t kInputMemoryLimit = 16 * 1024 * 1024;
// What a spool leaves free on its disk: it stops short of taking more.
inline constexpr std::uint64_t kSpoolReserve = std::uint64_t{1} << 30;

// Opens the file at `path` (through `files`) for upload under the name `filename`. A regular file
// stays on disk until it is sent; anything else (a named pipe, a device) is read now as a pipe on
// standard input is (see openUploadInput). Fails with "No such file: " + `shownAs` when
// nothing is at the path, and "Could not read " + `shownAs` when it cannot be read as a
// file.
MultipartFile openUploadFile(FileSystem& files, StopRequests& stops, const std::string& path,
                             std::string filename, const std::string& shownAs,
                             const std::string& spoolDirectory,
                             std::size_t memoryLimit = kInputMemoryLimit);

// The upload of what the open descriptor `fd` (standard input) holds, under the name
// `filename`; `fd` stays open and owned by the caller. A regular file is sent as a named
// one is, from its current offset to its end. Anything else (a pipe) is read into memory
// up to `memoryLimit` bytes; beyond that it goes to a spool file of `files` (unlinked, mode
// 0600) in `spoolDirectory` and is sent from there. Fails with "Could not spool standard input: "
// and the reason when the spool cannot be made or written, and with "Could not read
// standard input" when a read fails. A spool stops before its disk would have less than
// kSpoolReserve free ("Stopped spooling standard input: the disk under TMPDIR (" + the
// directory + ") would have less than 1 GiB free"), and at a stop asked for through
// `stops` (StoppedBySignal).
MultipartFile openUploadInput(FileSystem& files, StopRequests& stops, int fd, std::string filename,
                              const std::string& spoolDirectory,
                              std::size_t memoryLimit = kInputMemoryLimit);

// A random UUID (version 4) in canonical upper-case form, from the system's random source.
std::string randomUUID();

// The file name as it goes into the filename parameter: a double quote, CR and LF become
// %22, %0D and %0A, so no name can end the parameter or start a header or a part.
std::string formFilename(std::string_view filename);

// Everything before the file's bytes: each field in order, then the file part's header.
std::string multipartHead(std::string_view boundary, const FormFields& fields,
                          std::string_view filename);
// Everything after them: the line break and the closing delimiter.
std::string multipartTail(std::string_view boundary);

// The framing of one upload under a fresh boundary: the body is `head`, the file's bytes,
// then `tail`, and `contentType` names the boundary.
struct MultipartFrame {
    std::string contentType;
    std::string head;
    std::string tail;
};
MultipartFrame multipartFrame(const FormFields& fields, std::string_view filename);

// POSTs `fields` and `file` as a form with a fresh boundary. The reply comes back whatever
// its status; failures are those of the client.
HTTPResult postMultipart(const ControlClient& client, std::string_view path,
                         const FormFields& fields, const MultipartFile& file);

// The same upload to an endpoint of the table, within its time-out; returns the body of an
// accepted reply, and fails with the app's refusal otherwise.
std::string upload(const ControlClient& client,
                   const ControlAPI::Endpoint<ControlAPI::UploadForm, ControlAPI::Unread>& endpoint,
                   const FormFields& fields, const MultipartFile& file);

}  // namespace kestrova
