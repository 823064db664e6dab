#pragma once

#include <string>

namespace graphd {

// A new version of the file `target`, written under a temporary name in
// target's folder and renamed over it only once it is complete and on disk:
// whoever opens `target` gets the old file or the new one, never a part of
// one. Destroyed before commit(), it removes the temporary file and leaves
// `target` as it was.
class ReplacementFile
{
public:
    // Creates the empty temporary file, mode 0644 less the umask, hidden
    // (".NAME.new-XXXXXX"). Throws StoreError naming the file and the reason.
    explicit ReplacementFile(const std::string &target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    const std::string &target() const { return m_target; }
    const std::string &temporaryPath() const { return m_temporary; }

    // Flushes the temporary file to disk, renames it to `target` and flushes
    // the folder, so that the rename survives a crash too. Throws StoreError;
    // the temporary file is then removed.
    void commit();

private:
    [[noreturn]] void fail(const std::string &what, int error);

    std::string m_target;
    std::string m_folder;
    std::string m_temporary;
    int m_fd = -1;
    bool m_committed = false;
};

} // namespace graphd
