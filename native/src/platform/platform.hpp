// The platform seam: everything the launcher does differently on Linux and on Windows, behind
// one small interface with one implementation per system (posix/, win/; CMake compiles one of
// them). Everything above it is portable C++ that includes no system header of either.
//
// Text is UTF-8 everywhere above the seam: paths from the server, from the command line and
// from disk are converted to the native form here (UTF-16 on Windows, never through the ANSI
// code page; the bytes as they are on Linux). Files are always binary. Every function is safe
// to call from any thread; File and FolderLock objects belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrin::platform {

namespace fs = std::filesystem;
using NativeChar = fs::path::value_type;
using NativeString = fs::path::string_type;

// ---- Paths

// The path named by UTF-8 `text` ('/' and, on Windows, '\\' separate folders).
fs::path path_from_utf8(std::string_view text);
// The path as UTF-8 text. On Linux the bytes as they are (possibly not UTF-8); on Windows a lone
// surrogate becomes U+FFFD.
std::string path_to_utf8(const fs::path& path);
// Appends UTF-8 `text` to a native path string: the per-file path building of the checks.
void append_utf8(NativeString& out, std::string_view text);
// The running executable's own full path, from the system.
Result<fs::path> current_executable();

// Whether this system's names follow Windows' rules: some names cannot be stored at all (see
// base/windows_names.hpp), and names that differ in case, in trailing dots and spaces or as an
// 8.3 short name and its long name are one file.
bool names_are_windows_like();
// The key under which this system's files know `relative` (a normalised "/"-separated UTF-8
// path below `dir`): two paths with one key name one file. On Linux the bytes as they are. On
// Windows: each segment without its trailing dots and spaces, 8.3 short names replaced by the
// long names of what exists below `dir` (nothing is looked up when `dir` is empty), upper-cased
// by the system's own simple case mapping.
std::string path_identity(std::string_view relative, const fs::path& dir = {});

// ---- Files

enum class FileType { Missing, Regular, Directory, Pipe, Socket, Device, Other };

struct FileStatus {
  FileType type = FileType::Missing;
  std::uint64_t size = 0;  // regular files only
};

// What is at `path`, links followed; Missing when nothing can be seen there.
FileStatus status(const NativeChar* path);
inline FileStatus status(const fs::path& path) { return status(path.c_str()); }

// "a named pipe", "a socket", "a device", "a folder", "not a file": what stands where a regular
// file was expected.
std::string_view describe(FileType type);

// Every mode that writes opens only a regular file of one name, never through a link: whoever
// can write into a shared game folder must not steer the launcher's writes to a file elsewhere.
enum class OpenMode {
  Read,       // an existing file, links followed
  Replace,    // a new, empty file of its own at the path: a link or a file already there is
              // removed first (never truncated: its other names keep their bytes) and the new one
              // created exclusively; a folder, pipe, socket or device there is refused
  CreateNew,  // created; fails with `exists` when anything is at the path already
  Append,     // an existing regular file of one name, written at its end; a link at the path, or a
              // file that has another name, is refused (a partial download is resumed only in the
              // launcher's own file)
};

// Who may read what the launcher creates. On Windows both are the folder's inherited access.
enum class Sharing {
  Everyone,    // readable and writable as the process's defaults allow
  ReadByOthers,  // others may read, only the owner writes
};

struct OpenFailure {
  std::string text;                       // the system's own text
  std::optional<FileType> not_regular;    // set when something else than a regular file is there
  bool exists = false;                    // CreateNew only: something is at the path
};

// A file's identity on its disk: the device and inode (the volume's serial number and the file
// index on Windows).
struct FileId {
  std::uint64_t disk = 0;
  std::uint64_t number = 0;
  bool operator==(const FileId&) const = default;
};

// An open regular file, binary, closed on destruction (without a sync). Opening never waits: a
// pipe, socket or device at the path is refused (`not_regular`) without blocking on it.
class File {
 public:
  static std::expected<File, OpenFailure> open(const NativeChar* path, OpenMode mode,
                                               Sharing sharing = Sharing::Everyone);
  static std::expected<File, OpenFailure> open(const fs::path& path, OpenMode mode,
                                               Sharing sharing = Sharing::Everyone) {
    return open(path.c_str(), mode, sharing);
  }

  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to `size` bytes; 0 at the end. The system's text on failure.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Every byte, going on after partial writes.
  Result<void> write_all(const char* data, std::size_t size);
  // The bytes written so far are on the disk (fsync; FlushFileBuffers).
  Result<void> sync();
  // Tells the system the file will be read once, front to back.
  void advise_sequential();
  // Which file this is (its disk and its number there): compared with own_file_at before a
  // written file is renamed into place. None when the system cannot tell.
  std::optional<FileId> id() const;
  Result<void> close();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

// Whether `path` itself (not what a link there points at) is the regular file `id`, with no
// other name: a file the launcher wrote is checked again just before it is renamed into place,
// so that nothing swapped in meanwhile takes its place.
bool own_file_at(const fs::path& path, const FileId& id);

// Creates `folder` and the folders above it; the system's text on failure.
Result<void> create_folders(const fs::path& folder);
// Creates `folder` alone (its parent must exist); a folder already there is success.
Result<void> create_folder(const fs::path& folder);

// Puts the file `from` in place of `to` in one step: whoever looks at `to` sees its old file or
// the new one, never a part. `to` itself is replaced, never what it points at (a link, a name that
// shares its file with another). Both must be in one folder. The system's text on failure (a file
// held open by a running program on Windows).
Result<void> replace_file(const fs::path& from, const fs::path& to);

// Swaps what two names of one folder stand for, in one step: whoever looks at either sees the
// one entry or the other, never nothing. The publisher turns a published folder into a link to a
// release folder with it, so that the site is never without a whole release. Fails with kNoExchange
// where the system or its file system cannot (Windows, some network file systems), else the
// system's text.
inline constexpr std::string_view kNoExchange = "the file system cannot swap two names in one step";
Result<void> exchange_names(const fs::path& a, const fs::path& b);

// Makes the folder's entries (a file just renamed into it) durable: fsync of the folder on Linux;
// on Windows the replace itself writes through, so nothing is left to do.
Result<void> sync_folder(const fs::path& folder);

// Bytes free for this user on the disk holding `path` (at most 2^64 - 1).
Result<std::uint64_t> free_disk_space(const fs::path& path);
// Which file system holds `path`, links followed: equal for two paths exactly when they are on
// one (the device number; the volume's serial number on Windows).
Result<std::uint64_t> file_system_id(const fs::path& path);

// An advisory lock on a file of a folder, held while the object lives and released when the
// process ends however it ends: another process (or another FolderLock in this one) trying the
// same file is refused at once, never made to wait.
class FolderLock {
 public:
  // The lock on `lock_file` (created when missing; a link there, or a file with another name, is
  // removed and a file of the launcher's own made instead), or why it cannot be had: kHeld when someone else has it, "not a regular file" when something else
  // stands there (never waited on), else the system's text.
  static Result<FolderLock> try_acquire(const fs::path& lock_file);
  FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();
  static constexpr std::string_view kHeld = "held";

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// ---- Processes

// Starts `program` with `arguments` (UTF-8) and no wait: working folder `working_dir`, the
// launcher's environment, standard input from the null device, standard output and error to the
// launcher's standard error (the null device when it has none), and no other descriptor or
// handle of the launcher's. The new process is not the launcher's child in any way the launcher
// must look after. The system's text on failure.
Result<void> start_detached(const fs::path& program, const std::vector<std::string>& arguments,
                            const fs::path& working_dir);

// Whether a Windows executable starts by itself here (else it goes through wine).
bool runs_windows_programs();
// Where programs are looked for (PATH, or the system's default), and its separator.
std::string program_search_path();
char search_path_separator();
// A regular file this process may execute.
bool is_executable_file(const fs::path& file);

// Runs `fn` on a new thread whose stack holds `stack_bytes`, and waits for it to end. False when
// no such thread could be made (`fn` did not run).
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Puts the calling thread behind the process's others for the processor: for work that may lag
// and catch up when they wait. Nothing happens when the system refuses.
void yield_processor_to_others();

// Whether the standard error stream is a terminal (a person watching), not a file or a pipe.
bool standard_error_is_terminal();

// Standard streams in binary mode (no CRLF), once at start-up.
void use_binary_standard_streams();
// The command line's arguments as UTF-8 (argv[0] included).
std::vector<std::string> arguments_utf8(int argc, char** argv);

// ---- Time

// The calendar time of `t` in UTC; none when it has none.
std::optional<std::tm> utc_calendar(std::time_t t);

// ---- Cipher

// AES-256-CBC without padding, in place; `size` a multiple of 16. False when the system refuses.
bool aes256_cbc_decrypt(const unsigned char (&key)[32], const unsigned char (&iv)[16],
                        unsigned char* data, std::size_t size);
bool aes256_cbc_encrypt(const unsigned char (&key)[32], const unsigned char (&iv)[16],
                        unsigned char* data, std::size_t size);

// ---- Digest

// SHA-256, fed in pieces: the publisher binds a version label to the exact bytes of its manifest
// with it, and the checks compare what they fetched. OpenSSL on Linux, the system's CNG on
// Windows. One thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest of every byte fed, as 64 lower-case hex digits; none when the system refused
  // any step. Feed nothing after it.
  std::optional<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes` in one piece.
std::optional<std::string> sha256_hex(std::string_view bytes);

// ---- Signatures

// ECDSA over NIST P-256 with SHA-256: the scheme of the operator's release key, the one that
// both OpenSSL and Windows' own CNG verify, so neither system ships crypto code of ours. Keys and
// signatures cross the seam as raw bytes: the public key as the uncompressed point
// (0x04 || X || Y), the signature as r || s, each big-endian and zero-padded to 32 bytes.
inline constexpr std::size_t kP256PublicKeySize = 65;
inline constexpr std::size_t kP256SignatureSize = 64;

// Whether `signature` is `public_key`'s signature over SHA-256 of `message`. False, never a
// crash, for a key that is not a point of the curve, a signature of another size or out of
// range, and whenever the system refuses a step. Any thread.
bool ecdsa_p256_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace tavrin::platform
