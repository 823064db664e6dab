#include "replacementfile.h"

#include "storeerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace graphd {

namespace {

constexpr int kNameAttempts = 64;

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix(std::mt19937_64 &random)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'x');
    for (char &c : suffix)
        c = kLetters[random() % (sizeof(kLetters) - 1)];
    return suffix;
}

// fsync, retried when a signal cuts it short.
int syncDescriptor(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

ReplacementFile::ReplacementFile(const std::string &target) : m_target(target), m_folder(folderOf(target))
{
    const std::string name = nameOf(target);
    if (name.empty() || name == "." || name == "..")
        throw StoreError(target + ": not a file name");
    struct stat status
    {};
    if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw StoreError(target + ": is a folder");

    // O_EXCL: a name that is taken, by another copy being written at the same
    // time, is never written into; the next random one is tried.
    std::mt19937_64 random(std::random_device{}());
    const std::string prefix = (m_folder == "/" ? "" : m_folder) + "/." + name + ".new-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = prefix + randomSuffix(random);
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd >= 0) {
            m_temporary = std::move(candidate);
            return;
        }
        if (errno != EEXIST)
            throw StoreError(target + ": cannot create " + candidate + ": " + std::strerror(errno));
    }
    throw StoreError(target + ": cannot create a temporary file beside it: " + std::to_string(kNameAttempts) +
                     " names taken");
}

ReplacementFile::~ReplacementFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void ReplacementFile::fail(const std::string &what, int error)
{
    throw StoreError(m_target + ": " + what + ": " + std::strerror(error));
}

void ReplacementFile::commit()
{
    // The data of whatever wrote the file by its own name is flushed through
    // this descriptor too: fsync works on the file, not on one descriptor.
    if (syncDescriptor(m_fd) != 0)
        fail("cannot flush " + m_temporary + " to disk", errno);
    if (::close(m_fd) != 0) {
        m_fd = -1;
        fail("cannot close " + m_temporary, errno);
    }
    m_fd = -1;
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        fail("cannot rename " + m_temporary + " over it", errno);
    m_committed = true;

    // The new name is in place; flushing the folder makes it last.
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        fail("renamed into place, but cannot open the folder " + m_folder + " to flush it", errno);
    const int synced = syncDescriptor(folder);
    const int error = errno;
    ::close(folder);
    if (synced != 0)
        fail("renamed into place, but cannot flush the folder " + m_folder, error);
}

} // namespace graphd
