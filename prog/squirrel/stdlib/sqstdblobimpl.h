// The growable memory stream behind `blob`.
#pragma once
#include "sqstdstream.h"

struct SQBlob : SQStream {
	explicit SQBlob(SQInteger size);
	~SQBlob() override;
	// False when `size` could not be allocated.
	bool IsAllocated() const { return !_failed; }
	SQInteger Read(void *buffer, SQInteger size) override;
	SQInteger Write(const void *buffer, SQInteger size) override;
	// Sets the capacity; a smaller one truncates the data and clamps the position.
	bool Resize(SQInteger n);
	void Swap2();
	void Swap4();
	SQInteger Seek(SQInteger offset, SQInteger origin) override;
	SQInteger Flush() override { return 0; }
	SQInteger Tell() override { return _ptr; }
	SQInteger Len() override { return _size; }
	bool IsValid() override { return true; }
	bool EOS() override { return _ptr >= _size; }
	unsigned char *GetBuf() { return _buf; }

private:
	bool Reserve(SQInteger capacity);

	unsigned char *_buf = nullptr;
	SQInteger _size = 0;
	SQInteger _allocated = 0;
	SQInteger _ptr = 0;
	bool _failed = false;
};
