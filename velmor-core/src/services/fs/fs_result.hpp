// The result words the file-system service and its host-folder archives answer (module 17).
#pragma once

#include <expected>

#include "velmor-core/src/kernel/result_code.hpp"

namespace velmor::core::services::fs {

using kernel::GuestStatus;
using kernel::ResultCode;

template <class T>
using GuestResult = std::expected<T, ResultCode>;

// The file to create, or the rename target of a file, already exists.
inline constexpr ResultCode RESULT_FS_FILE_EXISTS{0xC82044B4};
// The directory to create, or the rename target of a directory, already exists.
inline constexpr ResultCode RESULT_FS_DIRECTORY_EXISTS{0xC82044B9};
// The file does not exist, or the path names a directory where a file is needed.
inline constexpr ResultCode RESULT_FS_FILE_NOT_FOUND{0xC8804470};
// A parent is missing or not a directory, or the directory named does not exist.
inline constexpr ResultCode RESULT_FS_PATH_NOT_FOUND{0xC8804471};
// A file could not be opened in an archive without host folder.
inline constexpr ResultCode RESULT_FS_OPEN_FAILED{0xC8804478};
// The archive handle is not open.
inline constexpr ResultCode RESULT_FS_ARCHIVE_NOT_OPEN{0xC8A0445A};
// The extra data to open or delete does not exist.
inline constexpr ResultCode RESULT_FS_ARCHIVE_NOT_FOUND{0xC8A04478};
// The archive's folder or its format record is missing.
inline constexpr ResultCode RESULT_FS_NOT_FORMATTED{0xC8A04554};
// The directory to delete (not recursively) is not empty.
inline constexpr ResultCode RESULT_FS_DIRECTORY_NOT_EMPTY{0xC92044F0};
// The host file system refused the operation.
inline constexpr ResultCode RESULT_FS_HOST_ERROR{0xD960442C};
// No host folder for a file or directory operation, or a directory opened as a file.
inline constexpr ResultCode RESULT_FS_UNSUPPORTED{0xE0C04702};
// The path was refused: a ".." piece, a piece holding ':', or a symbolic link on the way.
inline constexpr ResultCode RESULT_FS_INVALID_PATH{0xE0E046BE};

}  // namespace velmor::core::services::fs
