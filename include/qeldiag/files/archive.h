// Zip archives: walking them, loading members, and adding files and folders.
//
// Members are stored or deflated and may carry the traditional zip encryption, which keeps out only
// the casual reader. Zip64 and leading data (a self-extractor's stub) are understood, and so is a
// variant whose signatures begin with "pk" in place of "PK".
//
// An archive is read through the handle API, so its name may be any that kQelOpenU8 takes: a memory
// file, a provider's stream, a member of another archive (to a depth of 64). That includes
// "*<address>,<length>", which must never come from outside the program. A member's name is
// whatever the archive says: check it before making a path of it.
//
// Any thread may use a search, but only one at a time. Each holds one handle of the handle API.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

template <class T>
class buff_of;

// Modes of kQelZipZipW. Without the first, members are added to the archive if it exists.
inline constexpr uint32_t QELZIP_REPLACE = 1;
inline constexpr uint32_t QELZIP_LOWER_CASE = 2;  // "pk" signatures; other programs refuse them.

extern "C" {

// These three go to a member. `*ppFile` becomes a name by which kQelOpenU8 opens it,
// "zip:<offset>#<length>:<archive>/:/<member>", valid until the next step or the close; after a
// failure it is null. They give FILE_OPEN_ERR for what is no archive, FILE_READ_ERR for damage and
// FILE_NOMORE_WARN past the last member. Unless `*phFind` is null, close it, also after a failure.
QEL_API QELERR kQelZipFindFirst(const char* zipname, void** phFind, const char** ppFile);
QEL_API QELERR kQelZipFindNext(void* hFind, const char** ppFile);
// Ignores the case of ASCII letters; FILE_READ_ERR when there is no such member. kQelZipFindNext
// goes on with the archive's first member.
QEL_API QELERR kQelZipFindThis(const char* zipname, const char* filename, void** phFind,
                               const char** ppFile);

// The <member> part of the current name.
QEL_API const char* kQelZipFindFound(void* hFind);

// FILE_NOMORE_WARN for null.
QEL_API QELERR kQelZipFindClose(void* hFind);

// Adds a file (any name that kQelOpenU8 reads) or all files below a folder to an archive on disk.
// A file is named `interName`, or as it is called if that is null or empty; a folder's files are
// named by their paths within it, below `interName`. Links to folders, devices and the archive
// itself are passed over. `level` 0 stores, 1 to 9 deflate, -1 and higher ones deflate at zlib's
// default. `pWd` may be null. A member must be smaller than 4 GiB. A file is taken with the size
// that it has when its turn comes, so one that grows meanwhile, such as the log of this very
// process, gets a member of that size. One that tells 0, as the kernel's own files do, is read to
// its end.
//
// The result is recorded for the thread: FILE_CREATE_ERR when the archive cannot be opened or its
// central directory is damaged (the file is then left as it was), FILE_WRITE_ERR when it cannot be
// written, FILE_ACCESS_ERR when another writer holds it, or the code of opening or reading a file,
// whose member then holds what could be read. The first failure ends the work. Members that were
// in the archive before stay readable whatever happens, unless it is replaced. One writer at a
// time.
//
// Room on the disk: new members are written where the old central directory was, so an add first
// puts a spare copy of that directory further out, and the archive stays whole if the disk fills or
// the process dies. Adding even a few bytes therefore needs free space about the size of the old
// directory, besides that of the new members; the spare is cut off when the add ends.
//
// With QELZIP_REPLACE any failure, a file that cannot be opened or read as well as a failed write,
// leaves the old archive byte for byte (without an old one, an archive of what could be read is
// made, as an add does). The new archive is written as a draft beside the old one and takes its
// place by a rename once it is whole and synced, so there must be room for both: the whole new
// archive besides the old one. A process killed meanwhile leaves the old archive or the new one,
// and perhaps the draft, a hidden ".qel....tmp" file beside it, which the next replacement removes.
// Where no draft can be made beside it (a folder that may not be changed), the new archive is
// written into the temporary folder first, and from there over the old one's bytes: that needs the
// new archive's size in the temporary folder, and beside the archive only what the new one is
// longer than the old (3 MB over 2 MB took 1 MB), and that no other handle has the archive open,
// since its reader would meet a mix: else FILE_ACCESS_ERR. After a kill at any moment, the
// library's next open of the archive finds the old one or the new one whole; other programs may
// meet a mix until then. A file system that cannot reserve room unseen or bear the mark of such a
// copy (an extended attribute) refuses the replacement, and the old archive stays; so does a
// temporary folder in memory (tmpfs), which a restart empties: TMPDIR may name one on a disk. A
// write or read that fails once that copy has begun (the room is reserved by then, so an
// input/output error, or a full disk where the file system copies on write) fails the call, and the
// next open finishes the copy.
QEL_API QELERR kQelZipZipW(const char16_t* zipName, uint32_t mode, const char16_t* fileName,
                           const char16_t* interName, int level, const char* pWd);
QEL_API QELERR kQelZipZipU8(const char* zipName, uint32_t mode, const char* fileName,
                            const char* interName, int level, const char* pWd);

}  // extern "C"

// Appends the current member to `contents`; `pWd` is null unless the member is encrypted. A wrong
// checksum, the usual sign of a wrong password, gives IMF_PASSWORD_ERR; other damage and methods
// that are not decoded give FILE_READ_ERR; MEM_NOTENOUGH_ERR when `contents` cannot grow. After a
// failure a part of the member may have been appended.
QEL_API QELERR kQelZipLoadActFile(void* hFind, buff_of<char>& contents, const char* pWd = nullptr);
