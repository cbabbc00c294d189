#pragma once
// Numbers in reported values and in the catalogue, read as a "%f" scan reads
// them (strtof): the longest prefix that is a number. Every reported value
// of every alarm goes through here, so the plain decimals that devices
// report ("-23.5") take a short path that gives exactly strtof's result.

// True when a number was converted. Out-of-range texts give infinities and
// "nan" gives NaN.
bool ScanFloat(const char* text, float& value);
