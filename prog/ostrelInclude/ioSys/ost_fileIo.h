#pragma once
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>

// Streams over engine file handles (disk files and files of the packed image).

class FileHandleSaveCB : public IBaseSave
{
public:
  explicit FileHandleSaveCB(file_ptr_t h = 0) : fileHandle(h) {}

  void write(const void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seektoend(int ofs = 0) override;

  file_ptr_t fileHandle; // the caller's
};

// Opens the named file for writing ("wb") and closes it when destroyed.
class FileSaveCB : public FileHandleSaveCB
{
public:
  explicit FileSaveCB(const char *name);
  ~FileSaveCB() override;
};

class FileHandleLoadCB : public IBaseLoad
{
public:
  explicit FileHandleLoadCB(file_ptr_t h = 0) : fileHandle(h) {}

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekto(int pos) override;
  void seekrel(int delta) override;

  file_ptr_t fileHandle; // the caller's
};

// Opens the named file for plain reading (the packed image first) and closes it when
// destroyed. A failed open leaves fileHandle 0.
class FileLoadCB : public FileHandleLoadCB
{
public:
  explicit FileLoadCB(const char *name);
  ~FileLoadCB() override;
};
