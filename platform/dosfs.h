// DOS file services on Linux: case-insensitive names, backslashes and drive letters, text and
// binary modes, directory search, shared and exclusive opens, crash-safe rewrites.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kDosPathMax = 4096; // longest host path dosfs hands back

// ---- dosfs_path.cpp: name resolution -------------------------------------------------------

// Turns a DOS-style path ("C:\DOORS\DOOR.SYS", "velmoran.ctl", "/home/bbs/DOOR.SYS") into a
// host path. Backslashes are separators; "X:" maps through HALVORIA_DRIVE_X (unset: dropped).
// Every existing component is matched case-insensitively (an exact match first); a missing
// final component is kept as written. Returns 0, or -1 when out is too small.
int dosfs_resolve(const char *dospath, char *out, size_t outlen);

// 1 when the path names an existing regular file (the DOS directory search for one name).
int dos_exists(const char *dospath);
// dos_exists for n names at once, have[i] for dospaths[i]: names in one directory that are not
// there as written share a single search of it.
void dos_exists_each(const char *const *dospaths, int n, int *have);

// ASCII case-insensitive compare of two names (DOS names fold only A-Z).
int dosfs_namecmp(const char *a, const char *b);
// Forgets the names found by case this run, for in-process tests.
void dosfs_case_cache_reset();

// The file's own name in a DOS-style path: what follows the last '\', '/' or drive colon.
const char *dos_name_part(const char *dospath);

// ---- dosfs_file.cpp: open, read, write -------------------------------------------------------

enum DosOpenMode {
    DOS_READ = 0,      // read only; the file must exist
    DOS_WRITE = 1,     // create or truncate, write only
    DOS_APPEND = 2,    // create if missing, every write at the end
    DOS_RDWR = 3,      // read and write; the file must exist
};
enum DosShare {
    DOS_DENY_NONE = 0, // shared: no lock at all
    DOS_DENY_ALL = 1,  // exclusive: an flock(LOCK_EX|LOCK_NB) held until close; refused if held
};

struct DosFile; // opaque

// Opens a file. text = 1 gives DOS text mode: writes turn "\n" into "\r\n"; reads drop the CR
// of a CR LF and stop at Ctrl-Z. Creating a name that exists in another case replaces that
// file. Returns nullptr on failure (errno set).
DosFile *dos_open(const char *dospath, DosOpenMode mode, int text, DosShare share = DOS_DENY_NONE);
int dos_close(DosFile *f); // 0, or -1 when the final write failed
// Opens a regular file of at most maxlen bytes for reading (shared). A device, FIFO or other
// non-file gives nullptr with EINVAL, without waiting for a FIFO's writer; a longer file EFBIG.
DosFile *dos_open_regular(const char *dospath, int text, long maxlen);

// Text and binary I/O. dos_gets behaves like fgets: at most n - 1 bytes, the line end kept as
// "\n", NUL-terminated; returns nullptr at end of file or on error with nothing read.
char *dos_gets(char *buf, int n, DosFile *f);
// dos_gets for files people write by hand in any editor (menu and batch files): in text mode
// a CR without an LF after it ends a line as well, as LF and CR LF do.
char *dos_getline(char *buf, int n, DosFile *f);
// dos_getline that returns how many bytes it put in buf (0 at the end of the file), for
// readers that must keep a NUL byte inside a line rather than cut the line there.
long dos_getline_len(char *buf, int n, DosFile *f);
int dos_puts(const char *s, DosFile *f);                   // 0 or -1
long dos_read(DosFile *f, void *buf, size_t n);            // bytes read, 0 at end, -1 on error
long dos_write(DosFile *f, const void *buf, size_t n);     // bytes written or -1
int dos_seek(DosFile *f, long offset, int whence);         // SEEK_SET/CUR/END; 0 or -1
long dos_tell(DosFile *f);
long dos_length(DosFile *f);
int dos_eof(DosFile *f);
int dos_fd(DosFile *f);
// Blocking exclusive fcntl record lock (needs a handle opened for writing); the kernel drops it
// when the process closes any handle of that file, so keep one handle per file per process.
int dos_lock_range(DosFile *f, long offset, long len);     // 0 or -1
int dos_unlock_range(DosFile *f, long offset, long len);
// The same lock, waiting at most ms milliseconds: 0, or -1 (errno EAGAIN when time ran out).
int dos_lock_range_within(DosFile *f, long offset, long len, int ms);
// Blocking shared fcntl record lock (a handle opened for reading is enough): it waits while
// another process holds dos_lock_range on the range and keeps a writer waiting until released.
int dos_lock_range_shared(DosFile *f, long offset, long len); // 0 or -1

// ---- dosfs_dir.cpp: directory operations ----------------------------------------------------

int dos_remove(const char *dospath);                       // 0 or -1
int dos_rename(const char *from, const char *to);          // 0 or -1 (replaces an existing 'to')
int dos_chdir(const char *dospath);                        // 0 or -1
int dos_chdrive(char letter);                              // make drive current: 0 or -1
// Byte for byte through a temporary renamed into place, so a failed copy leaves the target as
// it was; a directory as target gets the file under its own name. 0 or -1.
int dos_copy(const char *from, const char *to);
// The same without putting the copy on the disk: for a backup that is removed again once the
// rewrite it guards is done, and that nothing reads after a power cut.
int dos_copy_scratch(const char *from, const char *to);
// Flushes what was written through f to the disk (fsync): 0 or -1.
int dos_fsync(DosFile *f);

// Directory search for a DOS wildcard pattern ("*.MEN", "DORINFO?.DEF"), case-insensitively.
// Calls fn for each matching regular file with its name as found on disk; stops when fn
// returns nonzero. Returns the number of names passed to fn. Names come in byte order (fn may
// delete or create files meanwhile); names starting with '.' (our temporaries among them) are
// never reported. "*.*" and "NAME.*" also match a name without an extension, "*." only those.
using dos_find_fn = int (*)(const char *name, void *ctx);
int dos_find(const char *dospattern, dos_find_fn fn, void *ctx);

// ---- dosfs_replace.cpp: crash-safe rewrites -------------------------------------------------

// A rewrite that keeps the system's backup names and is safe against a kill at any instant:
// the target always exists with either its old or its new content. Usage:
//   DosReplace r; dos_replace_begin(&r, "DOOR.SYS", "doorsys.old", 1);
//   ... read r.old (the old file, may be nullptr), write r.out ...
//   dos_replace_commit(&r);   // or dos_replace_abort(&r)
// begin copies the target to the backup name (through its own temporary file and a rename),
// opens the old content for reading and a temporary file beside the target for writing;
// commit flushes, fsyncs and renames the temporary file over the target; abort leaves the
// target as it was. backup may be nullptr (no backup kept).
struct DosReplace {
    DosFile *old;   // the previous content, opened for reading (nullptr when there was none)
    DosFile *out;   // the new content is written here
    char target[kDosPathMax];
    char temp[kDosPathMax];
    int flags;      // DOS_REPLACE_* as begun
};
int dos_replace_begin(DosReplace *r, const char *target, const char *backup, int text);
// What a rewrite may leave unsynced. Either way a reader (or a killed writer) only ever finds
// the old or the new content; the syncs are what a power cut needs. SCRATCH: a file written
// afresh before every use (DORTORUN.BAT, SFDOORS.DAT), so after a power cut nothing reads what
// it held. SCRATCH_BACKUP: the backup is removed again when the rewrite is done, or nothing
// reads it (doorsys.old, SECTIME.OLD). LINK_BACKUP: the backup is the old file itself under its
// second name (a hard link put in place by a rename), not a copy: no new file is made, and the
// target's rename then leaves the old content to the backup alone. Only for a target that is
// always rewritten by rename, never in place; where the file system has no hard links the
// backup is copied as without it.
enum { DOS_REPLACE_SCRATCH = 1, DOS_REPLACE_SCRATCH_BACKUP = 2, DOS_REPLACE_LINK_BACKUP = 4 };
int dos_replace_begin_flags(DosReplace *r, const char *target, const char *backup, int text,
                            int flags);
int dos_replace_commit(DosReplace *r);                     // 0 or -1 (target unchanged on -1)
void dos_replace_abort(DosReplace *r);
// Called first by every program that rewrites files: a file-size limit then fails writes
// (EFBIG) instead of killing the process mid-rewrite (SIGXFSZ is caught by a handler that does
// nothing, so the programs it starts have it at the default), and temporaries left in the
// current directory by processes that are gone are removed. Every directory a temporary is
// made in is swept the same way, once per process; a program that must reach its caller first
// (the menu) passes sweep 0 and leaves the current directory to that.
void dos_program_start(int sweep = 1);

// ---- shared by the dosfs files (not for callers outside platform/dosfs_*) -------------------

// Wraps an open descriptor in a DosFile; takes ownership of fd. nullptr (fd closed) on failure.
DosFile *dosfs_wrap_fd(int fd, DosOpenMode mode, int text);
// 1 when a write through f has failed since it was opened.
int dosfs_write_failed(DosFile *f);
// Creates a fresh temporary file beside the host path (same directory, pid and a counter in the
// name, O_EXCL) with the given permission bits. Returns its fd and the name in out, or -1.
int dosfs_temp_beside(const char *hostpath, char *out, size_t outlen, unsigned mode);
// fsyncs the directory holding the host path: 0 or -1.
int dosfs_fsync_dir(const char *hostpath);
// 1 when a directory entry is one of our temporaries (hidden from directory searches).
int dosfs_is_temp_name(const char *name);
// Removes the temporaries in a host directory ("" for the current one) whose process is gone
// (the pid in the name runs no more); never this process's own or a live one's. The count.
int dosfs_sweep_dir(const char *hostdir);
// Forgets the directories swept, for in-process tests.
void dosfs_sweep_reset();

// ---- dosfs_fault.cpp: fault injection for tests -----------------------------------------------

// Called by dosfs right before each mutating operation: op is "create", "write", "fsync",
// "rename" or "remove" (the removal of our own temporaries after a failure is not counted).
// HALVORIA_FAULT_AT=N hits the Nth operation of the process: HALVORIA_FAULT_MODE=fail (the
// default) makes it fail with ENOSPC, full makes it and every later create, write and fsync fail
// (a disk that filled up), kill sends the process SIGKILL right before it.
// HALVORIA_FAULT_LOG=path appends "N op path" for every operation (a clean run's count).
// The environment is read once; without it this costs one test. 0 to go on, or -1 (errno set).
int dosfs_fault(const char *op, const char *path);
// The same for an operation on an open descriptor (the log names the file it holds).
int dosfs_fault_fd(const char *op, int fd);
// Forgets the environment read and the count, for in-process tests.
void dosfs_fault_reset();
