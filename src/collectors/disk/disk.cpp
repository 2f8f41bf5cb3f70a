#include "collectors/disk/disk.hpp"
#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"

#include <string>

namespace sagrin::collectors::disk {

namespace {

constexpr const char* NAME = "disk";

}  // namespace

std::vector<std::string> run_df(const std::vector<std::string>& args, double timeout) {
    std::vector<std::string> argv{"df"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Mount points and sources are file names, raw bytes that need not be UTF-8.
    return listing_lines(run_command(argv, timeout, InvalidUtf8::replace).out);
}

json get_space_usage() {
    return parse_space_listing(run_df({"-B1", "--output=source,fstype,size,used,avail,pcent,target"}));
}

// GNU df refuses -i together with --output; the column list alone asks for the inode counts.
// -B1 keeps them whole numbers whatever BLOCK_SIZE, DF_BLOCK_SIZE or BLOCKSIZE say.
json get_inode_usage() {
    return parse_inode_listing(run_df({"-B1", "--output=source,fstype,itotal,iused,iavail,ipcent,target"}));
}

json get_top_directories(const std::string& path, std::size_t n, double timeout) {
    CommandResult result;
    try {
        result = run_command({"du", "-h", "--max-depth=1", "-x", path}, timeout, InvalidUtf8::replace);
    } catch (const CommandTimeout&) {
        // A slow scan of a large tree is no failure of the collector; any other is.
        return du_timeout_breakdown(path, timeout);
    }
    return parse_du_listing(result.out, path, n, result.returncode);
}

json collect() {
    if (auto refused = linux_gate(NAME, "uses GNU coreutils' `df --output`")) return *refused;
    return guarded_block(NAME, [] {
        json space = get_space_usage();
        json inodes = get_inode_usage();
        json data = json::object();
        data["filesystems"] = merge_usage(space, inodes);
        data["root_directory_breakdown"] = get_top_directories("/", 8);
        return data;
    });
}

}  // namespace sagrin::collectors::disk

SAGRIN_EXPORT_COLLECTOR(disk, sagrin::collectors::disk::collect)
