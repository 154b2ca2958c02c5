/*
 * Stream callbacks over the handles of file_open. Each save or load call checks the handle,
 * forwards to the matching file_ function and raises SaveException or LoadException when that
 * fails. FileSaveCB and FileLoadCB open the named file in their constructor and close it in their
 * destructor. When the open fails the handle stays 0, and every later call except tryRead raises
 * "file not open".
 */
#include <ioSys/ost_fileIo.h>

void FileHandleSaveCB::write(const void *ptr, int size)
{
  if (!fileHandle)
    OST_STREAM_RAISE(SaveException("file not open",0));
  // Zero-size writes skip the file. A short write is an error reported at the position from tell,
  // which can itself raise if tell fails.
  if (size != 0 && file_write(fileHandle, ptr, size) != size)
    OST_STREAM_RAISE(SaveException("write error", tell()));
}

int FileHandleSaveCB::tell()
{
  if (!fileHandle)
    OST_STREAM_RAISE(SaveException("file not open",0));
  int pos = file_tell(fileHandle);
  if (pos == -1)
    OST_STREAM_RAISE(SaveException("tell returns error",0));
  return pos;
}

void FileHandleSaveCB::seekto(int pos)
{
  if (!fileHandle)
    OST_STREAM_RAISE(SaveException("file not open", 0));
  if (file_seek_to(fileHandle, pos) != 0)
    OST_STREAM_RAISE(SaveException("seek error", tell()));
}

void FileHandleSaveCB::seektoend(int ofs)
{
  if (!fileHandle)
    OST_STREAM_RAISE(SaveException("file not open", 0));
  if (file_seek_to_end(fileHandle, ofs) != 0)
    OST_STREAM_RAISE(SaveException("seek error", tell()));
}

FileSaveCB::FileSaveCB(const char *name) : FileHandleSaveCB(file_open(name, DF_WRITE | DF_CREATE)) {}

FileSaveCB::~FileSaveCB()
{
  if (fileHandle)
    file_close(fileHandle);
  fileHandle = 0;
}

void FileHandleLoadCB::read(void *ptr, int size)
{
  if (!fileHandle)
    OST_STREAM_RAISE(LoadException("file not open",0));
  // A short read, as at end of file, raises; tryRead returns the count instead.
  if (file_read(fileHandle, ptr, size) != size)
    OST_STREAM_RAISE(LoadException("read error", tell()));
}

int FileHandleLoadCB::tryRead(void *ptr, int size)
{
  if (!fileHandle)
    return 0;
  int n = file_read(fileHandle, ptr, size);
  // A bad handle's -1 becomes 0, so callers see only byte counts.
  return n < 0 ? 0 : n;
}

int FileHandleLoadCB::tell()
{
  if (!fileHandle)
    OST_STREAM_RAISE(LoadException("file not open",0));
  int pos = file_tell(fileHandle);
  if (pos == -1)
    OST_STREAM_RAISE(LoadException("tell returns error",0));
  return pos;
}

void FileHandleLoadCB::seekto(int pos)
{
  if (!fileHandle)
    OST_STREAM_RAISE(LoadException("file not open",0));
  if (file_seek_to(fileHandle, pos) != 0)
    OST_STREAM_RAISE(LoadException("seek error", tell()));
}

void FileHandleLoadCB::seekrel(int delta)
{
  if (!fileHandle)
    OST_STREAM_RAISE(LoadException("file not open",0));
  if (file_seek_rel(fileHandle, delta) != 0)
    OST_STREAM_RAISE(LoadException("seek error",tell()));
}

FileLoadCB::FileLoadCB(const char *name) : FileHandleLoadCB(file_open(name, DF_READ)) {}

FileLoadCB::~FileLoadCB()
{
  if (fileHandle)
    file_close(fileHandle);
  fileHandle = 0;
}
