#pragma once

#include <stdexcept>
#include <string>

namespace ravix::platform {

// Why a file or folder operation failed: the step, the path, and the errno and/or the check that failed.
// what() reads "<operation> <path>[ <detail>][: <errno text>]", e.g. "open folder /x is a link: Too many
// levels of symbolic links". It never holds file content.
class FileError : public std::runtime_error
{
public:
    FileError(std::string operation, std::string path, int errnoValue, std::string detail = {});

    const std::string& operation() const { return m_operation; }
    const std::string& path() const { return m_path; }
    int errnoValue() const { return m_errno; }             // 0 when only a check failed
    const std::string& detail() const { return m_detail; } // the failed check; empty for a plain errno

private:
    std::string m_operation;
    std::string m_path;
    int m_errno;
    std::string m_detail;
};

} // namespace ravix::platform
