#pragma once
// bzip2 compression of one file, for the log files attached to alarm mails.

#include <string>

// Compresses inputPath into outputPath with ".bz2" appended (inputPath with
// ".bz2" when outputPath is empty); an existing file of that name is
// replaced. On success outputPath holds the name written. On failure the
// reason is logged, nothing is left behind, outputPath is emptied and false
// is returned.
bool qxbz2_compress_file(const std::string& inputPath, std::string& outputPath);
