#include "card_filesystem.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "messages.hpp"
#include "numbers.hpp"

namespace {

enum Inode : fuse_ino_t {
    kRootInode = FUSE_ROOT_ID,
    kPortInode,
    kFirstControlInode,
};

constexpr const char* kPortFileName = "port";
constexpr off_t kPortCount = 65536;
constexpr mode_t kPortPermissions = 0660;
// Nothing about the files ever changes, so the kernel may keep what it was told.
constexpr double kAttributesTimeout = 86400.0;

// A 64-bit kernel adds O_LARGEFILE (this value on x86-64 and arm64, where the C library defines
// the name as 0) to every open; it says nothing about what the program asked for.
constexpr int kKernelLargeFileFlag = 0100000;

// The flags that can reach a FUSE open: the kernel does not pass on O_CREAT, O_EXCL, O_NOCTTY
// and O_CLOEXEC.
constexpr std::array<std::pair<int, const char*>, 9> kOpenFlagNames{{
    {O_APPEND, "O_APPEND"},
    {O_TRUNC, "O_TRUNC"},
    {O_NONBLOCK, "O_NONBLOCK"},
    {O_SYNC, "O_SYNC"},  // before O_DSYNC, whose bit it contains
    {O_DSYNC, "O_DSYNC"},
    {O_DIRECT, "O_DIRECT"},
    {O_NOATIME, "O_NOATIME"},
    {O_NOFOLLOW, "O_NOFOLLOW"},
    {O_ASYNC, "O_ASYNC"},
}};

std::string OpenFlagNames(int flags) {
    std::string names;
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            names = "O_RDONLY";
            break;
        case O_WRONLY:
            names = "O_WRONLY";
            break;
        case O_RDWR:
            names = "O_RDWR";
            break;
        default:
            names = "O_ACCMODE";
            break;
    }
    flags &= ~(O_ACCMODE | kKernelLargeFileFlag);
    for (const auto& [flag, name] : kOpenFlagNames) {
        if ((flags & flag) == flag) {
            names += '|';
            names += name;
            flags &= ~flag;
        }
    }
    if (flags != 0) {
        char unnamed[16];
        std::snprintf(unnamed, sizeof unnamed, "|0x%X", static_cast<unsigned>(flags));
        names += unnamed;
    }
    return names;
}

std::string ErrorOutcome(int result) {
    return result == kNoTransfer ? "none" : "error " + std::to_string(result);
}

// The text written to a control file, without the newline that ends a line.
std::string_view ControlValue(std::string_view data) {
    if (data.ends_with('\n')) data.remove_suffix(1);
    return data;
}

std::string Formatted(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A control file that shows a number in `format` and takes one up to `max`.
CardFilesystem::ControlFile NumberFile(std::string name, const char* format,
                                       std::function<unsigned()> show, std::uint32_t max,
                                       std::function<void(std::uint32_t)> store) {
    return {
        std::move(name),
        0644,
        [format, show = std::move(show)] { return Formatted(format, show()); },
        [max, store = std::move(store)](std::string_view text) {
            const auto number = ParseNumber(text, max);
            if (number) store(*number);
            return number.has_value();
        },
    };
}

// A control file that shows `value` in `format` and sets it to a number up to `max`.
template <typename Value>
CardFilesystem::ControlFile NumberFile(std::string name, const char* format, Value& value,
                                       std::uint32_t max) {
    return NumberFile(
        std::move(name), format, [&value] { return unsigned{value}; }, max,
        [&value](std::uint32_t number) { value = static_cast<Value>(number); });
}

void AddDirectoryEntry(fuse_req_t request, std::string& entries, const char* name,
                       fuse_ino_t inode) {
    struct stat status {};
    status.st_ino = inode;
    const std::size_t start = entries.size();
    const std::size_t size = fuse_add_direntry(request, nullptr, 0, name, nullptr, 0);
    entries.resize(start + size);
    fuse_add_direntry(request, entries.data() + start, size, name, &status,
                      static_cast<off_t>(entries.size()));
}

}  // namespace

// The libfuse callbacks, which find the file system in the request's user data.
struct Requests {
    static CardFilesystem& Of(fuse_req_t request) {
        return *static_cast<CardFilesystem*>(fuse_req_userdata(request));
    }

    static void Init(void*, fuse_conn_info* connection) {
        // Then the O_TRUNC of an open reaches the open request, and shows in the log.
        if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) {
            connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
        }
    }
    static void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        Of(request).Lookup(request, parent, name);
    }
    static void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
        Of(request).GetAttributes(request, inode);
    }
    static void SetAttributes(fuse_req_t request, fuse_ino_t inode, struct stat*, int to_set,
                              fuse_file_info*) {
        Of(request).SetAttributes(request, inode, to_set);
    }
    static void ReadDirectory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                              fuse_file_info*) {
        Of(request).ReadDirectory(request, inode, size, offset);
    }
    static void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
        Of(request).Open(request, inode, info);
    }
    static void Read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset,
                     fuse_file_info* info) {
        Of(request).Read(request, size, offset, info);
    }
    static void Write(fuse_req_t request, fuse_ino_t, const char* data, std::size_t size,
                      off_t offset, fuse_file_info* info) {
        Of(request).Write(request, std::string_view(data, size), offset, info);
    }
    static void Flush(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        Of(request).Flush(request, info);
    }
    static void Release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
        Of(request).Release(request, info);
    }

    static fuse_lowlevel_ops Operations() {
        fuse_lowlevel_ops operations{};
        operations.init = Init;
        operations.lookup = Lookup;
        operations.getattr = GetAttributes;
        operations.setattr = SetAttributes;
        operations.readdir = ReadDirectory;
        operations.open = Open;
        operations.read = Read;
        operations.write = Write;
        operations.flush = Flush;
        operations.release = Release;
        return operations;
    }
};

CardFilesystem::CardFilesystem(Simulation& simulation, uid_t owner, gid_t group)
    : simulation_(simulation), owner_(owner), group_(group), created_(std::time(nullptr)) {
    Card& card = simulation_.card;
    // An input shows what it reads now, whatever drives it; a count written to it replaces the
    // wire or signal with that count, as a fixed voltage plugged in instead would.
    for (unsigned channel = 0; channel < kAnalogChannels; ++channel) {
        AnalogInput& input = card.analog_inputs[channel];
        control_files_.push_back(NumberFile(
            "analog" + std::to_string(channel), "%u\n",
            [this, &input] {
                return input.CountAt(simulation_.clock.Now(), simulation_.card.Outputs());
            },
            kMaxCount,
            [this, &input, channel](std::uint32_t count) {
                input.source = ConstantCount{static_cast<std::uint16_t>(count)};
                // A count set while its channel is selected reads at once, without a new select.
                if (channel == simulation_.card.selected_channel) {
                    simulation_.card.Convert(simulation_.clock.Now());
                }
            }));
    }
    // A wired digital input goes on following its output, and a light gate its times: the value
    // written sets the others.
    control_files_.push_back(NumberFile(
        "digital_inputs", "0x%04X\n",
        [this, &card] { return unsigned{card.DigitalInputs(simulation_.clock.Now())}; }, 0xFFFF,
        [&card](std::uint32_t inputs) {
            card.digital_input_levels = static_cast<std::uint16_t>(inputs);
        }));
    // Set here as by a program, the outputs switch what they drive.
    control_files_.push_back(NumberFile(
        "digital_outputs", "0x%02X\n", [&card] { return unsigned{card.digital_outputs}; }, 0xFF,
        [this, &card](std::uint32_t outputs) {
            card.WriteDigitalOutputs(static_cast<std::uint8_t>(outputs), simulation_.clock.Now());
        }));
    control_files_.push_back(NumberFile("analog_output", "0x%02X\n", card.analog_output, 0xFF));
    control_files_.push_back({
        "log",
        0444,
        [this] { return simulation_.log.Text(); },
        {},
    });
    control_files_.push_back({
        "faults",
        0644,
        [this] { return simulation_.faults.List(); },
        [this](std::string_view text) {
            if (text.empty()) {
                simulation_.faults.Clear();
                return true;
            }
            const ParsedFault parsed = ParseFault(text);
            if (parsed.fault) simulation_.faults.Add(*parsed.fault);
            return parsed.fault.has_value();
        },
    });
}

std::unique_ptr<CardFilesystem> CardFilesystem::Create(Simulation& simulation, uid_t owner,
                                                       gid_t group, bool allow_other) {
    std::unique_ptr<CardFilesystem> filesystem(new CardFilesystem(simulation, owner, group));
    filesystem->stop_event_ = eventfd(0, EFD_CLOEXEC);
    if (filesystem->stop_event_ < 0) {
        std::fprintf(
            stderr, "esao3-sim: %s\n",
            esao3::Translated(N_("cannot create an event: %s"), {std::strerror(errno)}).c_str());
        return nullptr;
    }

    // default_permissions: the kernel checks the files' modes itself, as for a device node.
    std::string mount_options = "default_permissions,fsname=esao3-sim,subtype=esao3-sim";
    if (allow_other) mount_options += ",allow_other";
    std::array<std::string, 3> words{"esao3-sim", "-o", mount_options};
    std::array<char*, 3> argv{words[0].data(), words[1].data(), words[2].data()};
    fuse_args arguments = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    static const fuse_lowlevel_ops operations = Requests::Operations();
    filesystem->session_ =
        fuse_session_new(&arguments, &operations, sizeof operations, filesystem.get());
    fuse_opt_free_args(&arguments);
    if (filesystem->session_ == nullptr) {
        std::fprintf(stderr, "esao3-sim: %s\n",
                     esao3::Translated(N_("cannot create the FUSE session")).c_str());
        return nullptr;
    }
    return filesystem;
}

// libfuse frees its copy of the mount point only in fuse_session_unmount,
// which would run fusermount3 inside a user namespace; the simulator unmounts
// by itself instead, so a leak checker is told to expect those few bytes.
// The command's standard error is the simulator's too, so the checker stays silent about it.
extern "C" const char* __lsan_default_suppressions() { return "leak:fuse_session_mount\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

CardFilesystem::~CardFilesystem() {
    // Closing the session's device also cuts off anyone who still has a file open.
    if (session_ != nullptr) fuse_session_destroy(session_);
    if (stop_event_ >= 0) close(stop_event_);
}

bool CardFilesystem::Mount(const char* directory) {
    if (fuse_session_mount(session_, directory) != 0) {
        std::fprintf(stderr, "esao3-sim: %s\n",
                     esao3::Translated(N_("cannot mount the card's file system on %s"), {directory})
                         .c_str());
        return false;
    }
    return true;
}

void CardFilesystem::Serve() {
    std::array<pollfd, 2> waited{
        {{fuse_session_fd(session_), POLLIN, 0}, {stop_event_, POLLIN, 0}}};
    fuse_buf request_buffer{};
    while (!fuse_session_exited(session_)) {
        if (poll(waited.data(), waited.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(
                stderr, "esao3-sim: %s\n",
                esao3::Translated(N_("cannot wait for requests: %s"), {std::strerror(errno)})
                    .c_str());
            break;
        }
        if (waited[1].revents != 0) break;
        const int received = fuse_session_receive_buf(session_, &request_buffer);
        if (received == -EINTR) continue;
        // 0 once the file system has gone.
        if (received <= 0) break;
        fuse_session_process_buf(session_, &request_buffer);
    }
    std::free(request_buffer.mem);
}

void CardFilesystem::Stop() {
    const std::uint64_t one = 1;
    if (write(stop_event_, &one, sizeof one) != sizeof one) {
        std::fprintf(
            stderr, "esao3-sim: %s\n",
            esao3::Translated(N_("cannot stop the file system: %s"), {std::strerror(errno)})
                .c_str());
    }
}

struct stat CardFilesystem::Attributes(fuse_ino_t inode) const {
    struct stat status {};
    status.st_ino = inode;
    status.st_uid = owner_;
    status.st_gid = group_;
    status.st_nlink = 1;
    status.st_atime = status.st_mtime = status.st_ctime = created_;
    if (inode == kRootInode) {
        status.st_mode = S_IFDIR | 0755;
        status.st_nlink = 2;
    } else if (inode == kPortInode) {
        status.st_mode = S_IFREG | kPortPermissions;
        status.st_size = kPortCount;
    } else {
        status.st_mode = S_IFREG | Control(inode)->permissions;
    }
    return status;
}

const CardFilesystem::ControlFile* CardFilesystem::Control(fuse_ino_t inode) const {
    if (inode < kFirstControlInode || inode - kFirstControlInode >= control_files_.size()) {
        return nullptr;
    }
    return &control_files_[inode - kFirstControlInode];
}

void CardFilesystem::LogPortEvent(SimTime time, std::string_view operation, std::uint16_t port,
                                  std::string_view outcome) {
    char event[32];
    std::snprintf(event, sizeof event, "%.*s 0x%04X ", static_cast<int>(operation.size()),
                  operation.data(), port);
    simulation_.log.Add(time, std::string(event) + std::string(outcome));
}

void CardFilesystem::Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    std::optional<fuse_ino_t> found;
    if (parent == kRootInode) {
        if (std::string_view(name) == kPortFileName) found = kPortInode;
        for (std::size_t index = 0; index < control_files_.size(); ++index) {
            if (control_files_[index].name == name) found = kFirstControlInode + index;
        }
    }
    if (!found) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = *found;
    entry.attr = Attributes(*found);
    entry.attr_timeout = kAttributesTimeout;
    entry.entry_timeout = kAttributesTimeout;
    fuse_reply_entry(request, &entry);
}

void CardFilesystem::GetAttributes(fuse_req_t request, fuse_ino_t inode) {
    const struct stat status = Attributes(inode);
    fuse_reply_attr(request, &status, kAttributesTimeout);
}

void CardFilesystem::SetAttributes(fuse_req_t request, fuse_ino_t inode, int to_set) {
    // A change of size (the O_TRUNC of a shell's '>') or of times leaves the files as they are,
    // as it leaves a device node; owner and mode are fixed.
    if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        fuse_reply_err(request, EPERM);
        return;
    }
    GetAttributes(request, inode);
}

void CardFilesystem::ReadDirectory(fuse_req_t request, fuse_ino_t inode, std::size_t size,
                                   off_t offset) {
    if (inode != kRootInode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    std::string entries;
    AddDirectoryEntry(request, entries, ".", kRootInode);
    AddDirectoryEntry(request, entries, "..", kRootInode);
    AddDirectoryEntry(request, entries, kPortFileName, kPortInode);
    for (std::size_t index = 0; index < control_files_.size(); ++index) {
        AddDirectoryEntry(request, entries, control_files_[index].name.c_str(),
                          kFirstControlInode + index);
    }
    const std::size_t start = std::min(static_cast<std::size_t>(offset), entries.size());
    fuse_reply_buf(request, entries.data() + start, std::min(size, entries.size() - start));
}

void CardFilesystem::Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    OpenFile file{inode, {}, std::nullopt};
    if (inode == kPortInode) {
        const SimTime time = simulation_.clock.Access();
        const std::string flags = OpenFlagNames(info->flags);
        if (const auto fault = simulation_.faults.Inject(Operation::kOpen, std::nullopt)) {
            simulation_.log.Add(time, "open " + flags + ' ' + ErrorOutcome(*fault));
            fuse_reply_err(request, *fault);
            return;
        }
        simulation_.log.Add(time, "open " + flags);
    } else if (const ControlFile* control = Control(inode)) {
        file.contents = control->show();
    } else {
        fuse_reply_err(request, EISDIR);
        return;
    }
    const std::uint64_t handle = next_handle_++;
    open_files_.emplace(handle, std::move(file));
    info->fh = handle;
    // Every read and write comes here as it is made: no page cache, no read-ahead.
    info->direct_io = 1;
    fuse_reply_open(request, info);
}

void CardFilesystem::Read(fuse_req_t request, std::size_t size, off_t offset,
                          const fuse_file_info* info) {
    OpenFile& file = open_files_.at(info->fh);
    if (file.inode == kPortInode) {
        ReadPort(request, file, size, offset);
        return;
    }
    const std::string& contents = file.contents;
    const std::size_t start = std::min(static_cast<std::size_t>(offset), contents.size());
    fuse_reply_buf(request, contents.data() + start, std::min(size, contents.size() - start));
}

void CardFilesystem::Write(fuse_req_t request, std::string_view data, off_t offset,
                           const fuse_file_info* info) {
    OpenFile& file = open_files_.at(info->fh);
    if (file.inode == kPortInode) {
        WritePort(request, file, data, offset);
        return;
    }
    // Like a sysfs attribute: each write is one whole value, taken or refused at once.
    const ControlFile* control = Control(file.inode);
    if (!control->store || !control->store(ControlValue(data))) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    fuse_reply_write(request, data.size());
}

void CardFilesystem::Flush(fuse_req_t request, const fuse_file_info* info) {
    const OpenFile& file = open_files_.at(info->fh);
    if (file.inode != kPortInode) {
        fuse_reply_err(request, 0);
        return;
    }
    // Each close(2) of a descriptor flushes, and gets the flush's result.
    const auto fault = simulation_.faults.Inject(Operation::kClose, file.last_port);
    simulation_.log.Add(simulation_.clock.Access(),
                        fault ? "close " + ErrorOutcome(*fault) : "close");
    fuse_reply_err(request, fault.value_or(0));
}

void CardFilesystem::Release(fuse_req_t request, const fuse_file_info* info) {
    open_files_.erase(info->fh);
    fuse_reply_err(request, 0);
}

// One access per byte, as the port device makes one in or out per byte. The transfer stops at the
// first faulted access; its error is the call's only when no byte was moved before it.
void CardFilesystem::ReadPort(fuse_req_t request, OpenFile& file, std::size_t size, off_t offset) {
    std::string bytes;
    int error = 0;
    for (off_t position = offset; position < kPortCount && bytes.size() < size; ++position) {
        const auto port = static_cast<std::uint16_t>(position);
        const SimTime time = simulation_.clock.Access(Transfer{false, port, std::nullopt});
        file.last_port = port;
        if (const auto fault = simulation_.faults.Inject(Operation::kRead, port)) {
            LogPortEvent(time, "read", port, ErrorOutcome(*fault));
            if (bytes.empty()) error = *fault;
            break;
        }
        const std::uint8_t byte = simulation_.card.Read(port, time);
        LogPortEvent(time, "read", port, Formatted("0x%02X", byte));
        bytes.push_back(static_cast<char>(byte));
    }
    if (error != 0) {
        fuse_reply_err(request, error);
    } else {
        fuse_reply_buf(request, bytes.data(), bytes.size());
    }
}

void CardFilesystem::WritePort(fuse_req_t request, OpenFile& file, std::string_view data,
                               off_t offset) {
    std::size_t written = 0;
    int error = 0;
    for (off_t position = offset; position < kPortCount && written < data.size(); ++position) {
        const auto port = static_cast<std::uint16_t>(position);
        const auto byte = static_cast<std::uint8_t>(data[written]);
        const SimTime time =
            simulation_.clock.Access(Transfer{true, port, SelectedChannel(port, byte)});
        file.last_port = port;
        if (const auto fault = simulation_.faults.Inject(Operation::kWrite, port)) {
            LogPortEvent(time, "write", port, ErrorOutcome(*fault));
            if (written == 0) error = *fault;
            break;
        }
        simulation_.card.Write(port, byte, time);
        LogPortEvent(time, "write", port, Formatted("0x%02X", byte));
        ++written;
    }
    if (error != 0) {
        fuse_reply_err(request, error);
    } else {
        fuse_reply_write(request, written);
    }
}
