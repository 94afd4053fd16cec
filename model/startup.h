#pragma once
// What the program sets for the whole process before its first window and file.

// A write past the file-size limit (RLIMIT_FSIZE) then fails with EFBIG and its save
// reports the failure, instead of SIGXFSZ ending the program with the work unsaved.
// Which thread calls this: main, once, first thing.
void prepareProcess();
