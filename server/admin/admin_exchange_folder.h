#pragma once
// The exchange folder: the one place where administration commands read and write
// server-side files ("<data folder>/exchange", created with mode 0700 on first use).
// A command names a file by a path relative to that folder; the name cannot leave it:
//
//   - an empty name, a NUL byte, an empty component ("a//b", "a/") or a name of "."
//     alone is refused with BadPathName;
//   - an absolute name and any ".." component are refused with
//     PathOutsideExchangeFolder;
//   - every component is opened without following symbolic links, relative to the
//     folder opened before it, so a link anywhere on the way (to a file or a folder,
//     inside or outside) is refused with PathOutsideExchangeFolder, and so is a file
//     with more than one hard link;
//   - the file itself must be a regular file (IsDir, NotARegularFile otherwise).
// "." components are allowed and mean nothing.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/output_file.h"
#include "base/posix.h"

namespace korvane::server::admin {

// The exchange folder of a data folder.
std::string exchangeFolderPath(std::string_view dataFolder);

// Whether `name` may name a file of the exchange folder, before anything is opened.
Result<void> checkExchangeName(std::string_view name);

// Opens an existing file of the exchange folder for reading.
Result<UniqueFd> openExchangeFileForReading(std::string_view dataFolder, std::string_view name);

// A new file of the exchange folder (mode 0600), made beside `name` and renamed over
// it by its commit (base/output_file.h), so an existing file there is replaced whole
// and only once the export is. Folders on the way must exist.
Result<OutputFile> createExchangeFile(std::string_view dataFolder, std::string_view name);

// Whether an error is one of the refusals above (as opposed to a failure of the file
// system such as FileNotFound or AccessDenied).
bool isExchangeRefusal(Error error);

}  // namespace korvane::server::admin
