// Writing to an open file descriptor, shared by the file layers of platform/.
#pragma once

// Writes all `length` bytes to `fd`, retrying short and interrupted writes.
// Returns false on the first error, with errno set; some bytes may be written.
bool writeAllToDescriptor(int fd, const char* bytes, long length);
