#pragma once
// The program's entry point: sets the verbosity, parses the command line,
// carries out a one-shot command or a service operation, or runs the server.
// Returns the process exit code.

int VigiluxMain(int argc, char** argv);
