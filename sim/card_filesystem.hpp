#pragma once

#include <fuse_lowlevel.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access_log.hpp"
#include "card.hpp"
#include "clock.hpp"
#include "faults.hpp"

// Everything the command can change, kept for as long as the simulation runs.
struct Simulation {
    Card card;
    FaultTable faults;
    AccessLog log;
    Clock clock;
};

// The card as a FUSE file system: the file "port", whose byte n is I/O port n, beside control
// files that show and change the state of the simulation. Serve() handles the requests one after
// the other on its thread, which is thereby the only one that touches the simulation.
class CardFilesystem {
   public:
    // The files belong to `owner` and `group`; with `allow_other`, other users may use them as
    // far as the files' modes let them. Prints why the session cannot be made.
    static std::unique_ptr<CardFilesystem> Create(Simulation& simulation, uid_t owner, gid_t group,
                                                  bool allow_other);
    ~CardFilesystem();
    CardFilesystem(const CardFilesystem&) = delete;
    CardFilesystem& operator=(const CardFilesystem&) = delete;

    bool Mount(const char* directory);
    // Returns when the file system is unmounted and nothing holds it any more, or on Stop().
    void Serve();
    // May be called from any thread.
    void Stop();

    struct ControlFile {
        std::string name;
        mode_t permissions;
        std::function<std::string()> show;
        // Takes the text written, without its newline; false refuses it. Empty for a file that
        // cannot be written.
        std::function<bool(std::string_view)> store;
    };

   private:
    struct OpenFile {
        fuse_ino_t inode;
        std::string contents;                    // a control file's text when it was opened
        std::optional<std::uint16_t> last_port;  // the port file's last access
    };

    CardFilesystem(Simulation& simulation, uid_t owner, gid_t group);

    struct stat Attributes(fuse_ino_t inode) const;
    const ControlFile* Control(fuse_ino_t inode) const;
    void LogPortEvent(SimTime time, std::string_view operation, std::uint16_t port,
                      std::string_view outcome);

    void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name);
    void GetAttributes(fuse_req_t request, fuse_ino_t inode);
    void SetAttributes(fuse_req_t request, fuse_ino_t inode, int to_set);
    void ReadDirectory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset);
    void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info);
    void Read(fuse_req_t request, std::size_t size, off_t offset, const fuse_file_info* info);
    void Write(fuse_req_t request, std::string_view data, off_t offset, const fuse_file_info* info);
    void Flush(fuse_req_t request, const fuse_file_info* info);
    void Release(fuse_req_t request, const fuse_file_info* info);

    void ReadPort(fuse_req_t request, OpenFile& file, std::size_t size, off_t offset);
    void WritePort(fuse_req_t request, OpenFile& file, std::string_view data, off_t offset);

    friend struct Requests;

    Simulation& simulation_;
    const uid_t owner_;
    const gid_t group_;
    const std::time_t created_;
    std::vector<ControlFile> control_files_;
    std::unordered_map<std::uint64_t, OpenFile> open_files_;
    std::uint64_t next_handle_ = 1;
    fuse_session* session_ = nullptr;
    int stop_event_ = -1;
};
