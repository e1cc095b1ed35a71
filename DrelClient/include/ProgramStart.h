// The start of either program, once main has installed its edition.
#pragma once

// Makes the parents of the edition's log folder; when the folder itself
// does not exist, prints the line that asks for it and returns 0 without
// dispatching. Otherwise points the log at it and hands the command line
// to optionProcess. Always 0.
int startProgram(int argc, char** argv, void (*optionProcess)(int argc, char** argv));

// The three version lines, the edition's banner first, each ended by CR LF.
void printVersion();
