// The VFS the store's own connection opens its file with: the system's
// default VFS, except that the write-ahead log's writes are gathered.
//
// SQLite writes each log frame as two writes, its header and its page, so a
// save of a hundred pages makes two hundred system calls. Here the frames a
// transaction appends to the log are kept in memory and handed to the file
// in one write once the transaction's commit frame is complete, inside the
// write call of that frame, so that a failed write fails the commit. Every
// other operation on the log (a read, a sync, a truncation, a size, a lock,
// a write anywhere else) first writes out what is gathered, and so does the
// database's shared-memory barrier, which SQLite passes before it makes the
// new frames visible to readers: nothing a reader can see is still in memory.
// A process that dies with frames gathered loses only a transaction that had
// not committed, as if it had died before writing them.
#pragma once

namespace platform::objectstore::detail {

// The registered name of the VFS (registered on first use, not as the
// default); nullptr when SQLite has no default VFS to build it on.
const char* gatheringVfsName();

}  // namespace platform::objectstore::detail
