#include "client/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "platform/descriptors.h"

namespace kestrova {

namespace {

// One read and one write at a time. Writes larger than a Unix socket's buffer cost the
// kernel far more per byte (measured: twice the system time at 256 KiB), and this keeps
// an upload's memory flat.
constexpr std::size_t kChunkSize = 64 * 1024;

ClientError couldNotRead(const std::string& shownAs) {
    return ClientError(ClientError::Kind::File, "Could not read " + shownAs);
}

}  // namespace

DiskFile::DiskFile(int fd, std::uint64_t offset, std::uint64_t size, std::string shownAs)
    : fd_(fd), offset_(offset), size_(size), shownAs_(std::move(shownAs)) {}

DiskFile::~DiskFile() {
    ::close(fd_);
}

void DiskFile::send(const ControlClient::BodySink& sink) const {
    const std::uint64_t sent = sink.sendFile(fd_, offset_, size_);
    if (sent < size_) throw couldNotRead(shownAs_);  // a read failed, or the file got shorter
    // The announced length is already on the wire: a file that grew cannot be sent whole.
    char probe = 0;
    ssize_t more = 0;
    do {
        more = ::pread(fd_, &probe, 1, static_cast<off_t>(offset_ + sent));
    } while (more < 0 && errno == EINTR);
    if (more != 0) throw couldNotRead(shownAs_);
}

namespace {

constexpr const char* kInputName = "standard input";

ClientError couldNotSpool(const std::string& shownAs, int error) {
    return ClientError(ClientError::Kind::File,
                       "Could not spool " + shownAs + ": " + std::strerror(error));
}

// Up to `size` bytes of the input, 0 at its end. A read that fails is no end: what was
// read would go out as if it were all.
std::size_t readPiece(int fd, char* buffer, std::size_t size, const std::string& shownAs) {
    const ssize_t n = readSome(fd, buffer, size);
    if (n < 0)
        throw ClientError(ClientError::Kind::File,
                          "Could not read " + shownAs + ": " + std::strerror(errno));
    return static_cast<std::size_t>(n);
}

// Closes a descriptor on every way out but the one that hands it on.
struct OwnedDescriptor {
    int fd;
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// "1 GiB", for a reserve of whole GiB.
std::string reserveText() {
    static_assert(kSpoolReserve % (std::uint64_t{1} << 30) == 0, "the reserve is named in GiB");
    return std::to_string(kSpoolReserve >> 30) + " GiB";
}

// Moves what was read so far (`held`, then the byte `next`) and the rest of `fd` into an
// unlinked file in `directory`. What it may take is measured once, as it starts: what is
// free on the disk then, less the reserve. A stop asked for ends it between pieces.
std::unique_ptr<DiskFile> spool(FileSystem& files, StopRequests& stops, int fd, std::string& held,
                                char next, const std::string& directory,
                                const std::string& shownAs) {
    // Unlinked already: gone when the upload is over, however it ends.
    OwnedDescriptor spoolFile{files.createSpoolFile(directory)};
    if (spoolFile.fd < 0) throw couldNotSpool(shownAs, errno);
    // A disk that does not say what is free is filled until a write fails.
    const std::optional<std::uint64_t> available = files.availableBytes(directory);
    const std::uint64_t room = !available                   ? UINT64_MAX
                               : *available > kSpoolReserve ? *available - kSpoolReserve
                                                            : 0;
    std::uint64_t size = 0;
    auto append = [&](std::string_view piece) {
        if (const int signal = stops.requested()) throw StoppedBySignal(signal);
        if (piece.size() > room - size)
            throw ClientError(ClientError::Kind::File,
                              "Stopped spooling " + shownAs + ": the disk under TMPDIR (" +
                                  directory + ") would have less than " + reserveText() + " free");
        if (!writeFully(spoolFile.fd, piece)) throw couldNotSpool(shownAs, errno);
        size += piece.size();
    };
    append(held);
    append(std::string_view(&next, 1));
    std::string().swap(held);
    auto buffer = std::make_unique<char[]>(kChunkSize);
    while (std::size_t n = readPiece(fd, buffer.get(), kChunkSize, shownAs))
        append(std::string_view(buffer.get(), n));
    return std::make_unique<DiskFile>(spoolFile.release(), 0, size, shownAs);
}

// A pipe or a device: its length is known only at its end, and the request announces it
// first. It is read into memory up to `memoryLimit` bytes, and beyond that spooled.
void takeStream(FileSystem& files, StopRequests& stops, int fd, MultipartFile& file,
                const std::string& spoolDirectory, std::size_t memoryLimit,
                const std::string& shownAs) {
    file.data.reserve(memoryLimit);  // pages never written cost no memory
    for (;;) {
        const std::size_t used = file.data.size();
        if (used == memoryLimit) {
            char probe = 0;
            if (readPiece(fd, &probe, 1, shownAs) == 0) return;
            file.disk = spool(files, stops, fd, file.data, probe, spoolDirectory, shownAs);
            return;
        }
        const std::size_t want = std::min(kChunkSize, memoryLimit - used);
        file.data.resize(used + want);
        const std::size_t n = readPiece(fd, file.data.data() + used, want, shownAs);
        file.data.resize(used + n);
        if (n == 0) return;
    }
}

}  // namespace

MultipartFile openUploadFile(FileSystem& files, StopRequests& stops, const std::string& path,
                             std::string filename, const std::string& shownAs,
                             const std::string& spoolDirectory, std::size_t memoryLimit) {
    OwnedDescriptor fd{files.openForReading(path)};
    if (fd.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw ClientError(ClientError::Kind::File, "No such file: " + shownAs);
        throw couldNotRead(shownAs);
    }
    MultipartFile file{std::move(filename), {}, nullptr};
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0 || S_ISDIR(info.st_mode)) throw couldNotRead(shownAs);
    if (S_ISREG(info.st_mode)) {
        file.disk = std::make_unique<DiskFile>(fd.release(), 0,
                                               static_cast<std::uint64_t>(info.st_size), shownAs);
        return file;
    }
    // A named pipe, process substitution or a device, read as standard input is.
    takeStream(files, stops, fd.fd, file, spoolDirectory, memoryLimit, shownAs);
    return file;
}

MultipartFile openUploadInput(FileSystem& files, StopRequests& stops, int fd, std::string filename,
                              const std::string& spoolDirectory, std::size_t memoryLimit) {
    MultipartFile file{std::move(filename), {}, nullptr};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        const auto start = static_cast<std::uint64_t>(std::max<off_t>(offset, 0));
        const auto end = static_cast<std::uint64_t>(info.st_size);
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) throw couldNotRead(kInputName);
        file.disk =
            std::make_unique<DiskFile>(own, start, end > start ? end - start : 0, kInputName);
        return file;
    }
    takeStream(files, stops, fd, file, spoolDirectory, memoryLimit, kInputName);
    return file;
}

std::string randomUUID() {
    std::random_device source;  // the system's random source, not a seeded generator
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        auto word = static_cast<std::uint32_t>(source());
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string formFilename(std::string_view filename) {
    std::string out;
    out.reserve(filename.size());
    for (char c : filename) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string multipartHead(std::string_view boundary, const FormFields& fields,
                          std::string_view filename) {
    std::string head;
    for (const auto& [name, value] : fields) {
        head.append("--").append(boundary).append("\r\n");
        head.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
        head.append(value).append("\r\n");
    }
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
        .append(formFilename(filename))
        .append("\"\r\n");
    head.append("Content-Type: application/octet-stream\r\n\r\n");
    return head;
}

std::string multipartTail(std::string_view boundary) {
    return "\r\n--" + std::string(boundary) + "--\r\n";
}

MultipartFrame multipartFrame(const FormFields& fields, std::string_view filename) {
    const std::string boundary = "----kestrova-" + randomUUID();
    return {"multipart/form-data; boundary=" + boundary, multipartHead(boundary, fields, filename),
            multipartTail(boundary)};
}

HTTPResult postMultipart(const ControlClient& client, std::string_view path,
                         const FormFields& fields, const MultipartFile& file) {
    const MultipartFrame frame = multipartFrame(fields, file.filename);
    const std::uint64_t length = frame.head.size() + file.size() + frame.tail.size();
    return client.httpResult("POST", path, frame.contentType, length,
                             [&](const ControlClient::BodySink& sink) {
                                 sink(frame.head);
                                 if (file.disk)
                                     file.disk->send(sink);
                                 else
                                     sink(file.data);
                                 sink(frame.tail);
                             });
}

std::string upload(const ControlClient& client,
                   const ControlAPI::Endpoint<ControlAPI::UploadForm, ControlAPI::Unread>& endpoint,
                   const FormFields& fields, const MultipartFile& file) {
    HTTPResult reply = postMultipart(client.forEndpoint(endpoint), endpoint.path, fields, file);
    return acceptedBody(endpoint.accepts, std::move(reply));
}

}  // namespace kestrova
