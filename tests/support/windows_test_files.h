#pragma once
// Files as a Windows test running under Wine sees them.

#include <string>

// The build names its files as the build machine sees them ("/work/..."); Wine
// sees that root as drive Z:, with backslashes. Other paths are kept.
std::string WineVisiblePath(std::string path);

// The whole content of a file, read as bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
