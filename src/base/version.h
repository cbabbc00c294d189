#pragma once
// The program's version, 1.3.6: shown by --version and given to the crash
// reporting program.

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 3;
constexpr int kVersionPatch = 6;
