// What the calls of one copy cost, replayed without the client library: new
// files of one size written into folders of many files, each by one of the
// ways a copy can take its destination's place, with or without starting
// the disk's writing as each file is done, and one syncfs at the end, as an
// export ends.
//
//   copy_calls WAY WRITEBACK FOLDER FILES SIZE
//     WAY:       unnamed (O_TMPFILE, then linkat onto the name), named (a
//                staging name made with O_EXCL, then renameat onto the
//                name) or plain (the name itself, O_EXCL: no staging, the
//                bound below the other two)
//     WRITEBACK: none, each (sync_file_range of every file once written)
//     FILES are spread over folders of 10,000 below FOLDER, which must not
//     exist yet.
// Prints the seconds of the copies, of the syncfs, and of both.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FILES_PER_FOLDER = 10000;

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_all(int file, const std::vector<char>& bytes)
{
    if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("write");
}

void set_time(int file)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {1769016366, 0}};
    if (futimens(file, times) != 0)
        fail("futimens");
}

int create(int folder, const std::string& way, const char* name, const char* staging)
{
    if (way == "unnamed")
        return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    return openat(folder, way == "named" ? staging : name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

void commit(int folder, int file, const std::string& way, const char* name, const char* staging)
{
    if (way == "unnamed" && linkat(file, "", folder, name, AT_EMPTY_PATH) != 0)
        fail("linkat");
    if (way == "named" && renameat(folder, staging, folder, name) != 0)
        fail("renameat");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: copy_calls unnamed|named|plain none|each FOLDER FILES SIZE\n");
        return 2;
    }
    std::string way = argv[1], writeback = argv[2];
    const char* root = argv[3];
    int files = std::atoi(argv[4]);
    std::vector<char> bytes(static_cast<std::size_t>(std::atol(argv[5])), 'x');
    if (mkdir(root, 0777) != 0)
        fail(root);
    int top = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        fail(root);

    auto start = std::chrono::steady_clock::now();
    int folder = -1;
    char name[32], staging[48];
    for (int index = 0; index < files; ++index) {
        if (index % FILES_PER_FOLDER == 0) {
            std::snprintf(name, sizeof name, "folder-%d", index / FILES_PER_FOLDER);
            if (folder >= 0)
                close(folder);
            if (mkdirat(top, name, 0777) != 0 || (folder = openat(top, name, O_RDONLY | O_DIRECTORY)) < 0)
                fail(name);
        }
        std::snprintf(name, sizeof name, "file_%06d.dat", index);
        std::snprintf(staging, sizeof staging, ".nimbex-%d-%d", static_cast<int>(getpid()), index);
        int file = create(folder, way, name, staging);
        if (file < 0)
            fail("open");
        write_all(file, bytes);
        set_time(file);
        if (writeback == "each" && sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
            fail("sync_file_range");
        commit(folder, file, way, name, staging);
        if (close(file) != 0)
            fail("close");
    }
    double copies = seconds_since(start);
    auto synced = std::chrono::steady_clock::now();
    if (syncfs(top) != 0)
        fail("syncfs");
    double flush = seconds_since(synced);
    std::printf("%s %s: copies %.3f s, syncfs %.3f s, both %.3f s\n", way.c_str(), writeback.c_str(), copies,
                flush, copies + flush);
    return 0;
}
